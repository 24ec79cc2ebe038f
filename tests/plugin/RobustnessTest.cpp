// The server takes whatever arrives on the pipe: random requests of random
// lengths, every code 0..255, from a fixed seed, must never bring it down;
// every answer it writes has the size its command promises and is the answer
// to that request (its code, and the request's own bytes where the command
// keeps them), so no stray answer is ever written for a request without one.
#include "tests/plugin/PluginRig.h"

#include <algorithm>
#include <random>

namespace plugin_test {
namespace {

using Robustness = ServerRig;

struct AnswerShape {
    std::uint8_t request;
    std::size_t size;
    std::uint8_t code;
    // Bytes 1..echoedTo-1 and echoedFrom..size-1 come back as sent (where the
    // request reached them): the fields the command writes lie between.
    std::size_t echoedTo;
    std::size_t echoedFrom;
};

// Answers built on the request, and those built in the separate answer buffer
// (nothing echoed: only their code is fixed).
constexpr AnswerShape answerShapes[] = {
    {0, 13, 0, 6, 14},        {2, 30, 1, 4, 5},         {9, 30, 1, 8, 10},        {12, 30, 12, 8, 30},
    {14, 30, 14, 8, 30},      {33, 2058, 1, 6, 2058},   {18, 65006, 1, 1, 65006}, {20, 65006, 1, 1, 65006},
    {24, 65006, 1, 1, 65006}, {26, 65006, 1, 1, 65006},
};

const AnswerShape* shapeOf(std::uint8_t code)
{
    const auto* it = std::find_if(std::begin(answerShapes), std::end(answerShapes),
                                  [code](const AnswerShape& s) { return s.request == code; });
    return it == std::end(answerShapes) ? nullptr : it;
}

TEST_F(Robustness, RandomRequestsAreServedOrIgnoredAndEachAnswerBelongsToItsRequest)
{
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
        AwaitHeldAnswer();
        const AnswerShape* shape = shapeOf(request[0]);
        if (!shape)
            continue;
        const Bytes answer = pipe->Receive(shape->size);
        ASSERT_EQ(answer.size(), shape->size) << "request " << i << " code " << int(request[0]);
        ASSERT_EQ(answer[0], shape->code) << "request " << i << " code " << int(request[0]);
        for (std::size_t at = 1; at < std::min(request.size(), answer.size()); ++at) {
            if (at >= shape->echoedTo && at < shape->echoedFrom)
                continue;
            ASSERT_EQ(answer[at], request[at]) << "request " << i << " code " << int(request[0]) << " byte " << at;
        }
    }
    SetMessageBoxHandler(nullptr);
    // Still serving, and nothing left unread before this answer.
    EXPECT_EQ(Exchange(Message(pipe_msg::Code::ParamTextRead), 30)[0], 12);
}

}  // namespace
}  // namespace plugin_test
