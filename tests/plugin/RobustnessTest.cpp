// The server takes whatever arrives on the pipe: random requests of random
// lengths, every code 0..255, must never bring it down, and every answer it
// writes has the size its command promises.
#include "PluginRig.h"

#include <map>
#include <random>

namespace plugin_test {
namespace {

using Robustness = ServerRig;

TEST_F(Robustness, RandomRequestsAreServedOrIgnoredAndAnswersKeepTheirSize)
{
    const std::map<std::uint8_t, std::size_t> answerSize = {
        {0, 13},      {2, 30},      {9, 30},      {12, 30},     {14, 30},     {18, 65006},
        {20, 65006},  {24, 65006},  {26, 65006},  {33, 2058},
    };
    SetMessageBoxHandler([](HWND, std::string_view, std::string_view, UINT) { return IDOK; });
    std::mt19937 random(20261214);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> shortLength(1, 40);
    std::uniform_int_distribution<int> longLength(41, 65006);
    for (int i = 0; i < 1500; ++i) {
        Bytes request(static_cast<std::size_t>(i % 10 == 0 ? longLength(random) : shortLength(random)));
        for (auto& b : request)
            b = static_cast<std::uint8_t>(byte(random));
        // Mostly known commands, so that their handlers see odd fields.
        if (i % 3 != 0)
            request[0] = static_cast<std::uint8_t>(byte(random) % 37);
        pipe->Send(request);
        const norvex::PollOutcome outcome = server->Poll(pipe->server());
        ASSERT_NE(outcome, norvex::PollOutcome::ClientGone) << "request " << i;
        const auto expected = answerSize.find(request[0]);
        if (expected == answerSize.end())
            continue;
        const Bytes answer = pipe->Receive(expected->second);
        ASSERT_EQ(answer.size(), expected->second) << "request " << i << " code " << int(request[0]);
    }
    SetMessageBoxHandler(nullptr);
    // Still serving.
    EXPECT_EQ(Exchange(Message(pipe_msg::Code::ParamTextRead), 30)[0], 12);
}

}  // namespace
}  // namespace plugin_test
