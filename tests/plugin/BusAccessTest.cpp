// The bus side: connect through the host's application procedure, the
// 8-byte exchange at 0xF123 and the programming-mode byte at 0x0060.
#include "tests/plugin/PluginRig.h"

namespace plugin_test {
namespace {

using pipe_msg::Code;
using Bus = ServerRig;

// The first Connect gets the object from the host's procedure, asks its state and opens it. The
// second goes straight to "open" on the same object, so the procedure count stays at 1.
TEST_F(Bus, ConnectTwiceReusesTheConnectionObject)
{
    EXPECT_EQ(bus->Connect(host.dialog()), 0);
    ASSERT_NE(HostWindow::connection, nullptr);
    ScriptedConnection* first = HostWindow::connection;
    EXPECT_EQ(bus->Connect(host.dialog()), 0);
    EXPECT_EQ(HostWindow::procedureCalls, 1);
    EXPECT_EQ(HostWindow::connection, first);
    const std::vector<std::string> expected = {"state", "open", "open"};
    EXPECT_EQ(first->calls, expected);
    EXPECT_TRUE(connection.open);

    bus->Disconnect();
    EXPECT_FALSE(connection.open);
    EXPECT_EQ(first->calls.back(), "close");
}

TEST_F(Bus, ConnectThroughThePipeAnswersTheResult)
{
    Bytes request = Message(Code::Connect);
    // A marker outside the result, which is expected in byte 4; finding it in the answer shows
    // that this byte of the request is carried over.
    request[20] = 0x42;
    const Bytes answer = Exchange(request, 30);
    ASSERT_EQ(answer.size(), 30u);
    EXPECT_EQ(answer[0], 1);
    EXPECT_EQ(answer[4], 0);
    EXPECT_EQ(answer[20], 0x42);
}

// A result of 2 is kept for a procedure that ran but delivered no object; a missing device, a
// missing procedure and a failing open all give 1. In each case the connection must not be marked
// open.
TEST_F(Bus, FailedConnectsAnswerOneOrTwo)
{
    struct Case {
        const char* what;
        HostWindow::Procedure procedure;
        bool device;
        HRESULT open;
        std::uint8_t result;
    };
    const Case cases[] = {
        {"no device", HostWindow::Procedure::Delivers, false, S_OK, 1},
        {"no procedure", HostWindow::Procedure::None, true, S_OK, 1},
        {"open fails", HostWindow::Procedure::Delivers, true, E_FAIL, 1},
        {"nothing delivered", HostWindow::Procedure::DeliversNothing, true, S_OK, 2},
    };
    for (const Case& c : cases) {
        // Window, connection and access are new for each case, so no object obtained in an earlier
        // case can be reused.
        HostWindow window(c.procedure);
        norvex::Connection fresh;
        deviceAvailable = c.device;
        norvex::BusAccess access([&] { return c.device ? device : ComPtr<ets3::IDevice>(); }, fresh);
        // The failure can be scripted only on an object that exists. A first Connect obtains it,
        // and the Connect checked below then reuses it and meets the failing open.
        if (c.open != S_OK) {
            access.Connect(window.dialog());  // obtains the object
            access.Disconnect();
            HostWindow::connection->openResult = c.open;
        }
        EXPECT_EQ(access.Connect(window.dialog()), c.result) << c.what;
        EXPECT_FALSE(fresh.open) << c.what;
    }
}

TEST_F(Bus, DaliFrameBeforeAnyConnectAnswersTheRequestUnchanged)
{
    Bytes request = Message(Code::DaliFrame);
    const std::uint8_t block[8] = {0x00, 0xFF, 0xFF, 0xFE, 0xAA, 0x0B, 0xA0, 0x00};
    std::copy(block, block + 8, request.begin() + 6);
    // Gives a byte ahead of the block a distinct value, so the comparison covers more than the
    // block.
    request[2] = 7;
    const Bytes answer = Exchange(request, 13);
    EXPECT_EQ(answer, Bytes(request.begin(), request.begin() + 13));
}

// The 8-byte block sits at bytes 6 to 13 of the request, but the 13-byte answer ends at byte 12,
// so only the first seven bytes read come back. Calls 0 and 1 are the "state" and "open" of
// Connect, which puts the write at 2 and the read at 3.
TEST_F(Bus, DaliFrameWritesTheBlockAndReadsTheAnswerBack)
{
    ASSERT_EQ(bus->Connect(host.dialog()), 0);
    ScriptedConnection* c = HostWindow::connection;
    c->answer = {0x00, 0xFF, 0xFF, 0xFE, 0xAA, 0xFF, 0x06, 0x00};
    Bytes request = Message(Code::DaliFrame);
    const std::uint8_t block[8] = {0x00, 0xFF, 0xFF, 0xFE, 0xAA, 0x0B, 0x99, 0x00};
    std::copy(block, block + 8, request.begin() + 6);
    const Bytes answer = Exchange(request, 13);
    ASSERT_EQ(answer.size(), 13u);
    EXPECT_EQ(answer[0], 0);
    EXPECT_EQ(Bytes(answer.begin() + 6, answer.end()), Bytes(c->answer.begin(), c->answer.begin() + 7));
    EXPECT_EQ(c->calls.at(2), "write 2 f123 8 00 ff ff fe aa 0b 99 00");
    EXPECT_EQ(c->calls.at(3), "read 2 f123 8");

    // A failed read leaves the request's bytes: D1 reads as the address.
    c->readResult = E_FAIL;
    const Bytes unanswered = Exchange(request, 13);
    // Byte 11 is block byte 5 (6 + 5): 0x0B in the request, 0xFF in the scripted answer. Seeing
    // 0x0B proves that nothing from the earlier read is left over.
    EXPECT_EQ(unanswered[11], 0x0B);
}

// The hold of a quick answer is counted on the clock the test installs: the
// answer of an exchange that reached the gateway goes out on the first poll
// 150 ms after its request, as the test moves the clock; one whose write the
// connection refused goes out at once.
TEST_F(Bus, AQuickAnswerIsHeldFor150MsOfTheTestsClock)
{
    struct Case {
        const char* what;
        HRESULT write;
        std::uint64_t heldMs;
    };
    ASSERT_EQ(bus->Connect(host.dialog()), 0);
    Bytes request = Message(Code::DaliFrame);
    const std::uint8_t block[8] = {0x00, 0xFF, 0xFF, 0xFE, 0xAA, 0x0B, 0x90, 0x00};
    std::copy(block, block + 8, request.begin() + 6);
    for (const Case& c : {Case{"reached the gateway", S_OK, norvex::AnswerHoldMs}, Case{"refused", E_FAIL, 0}}) {
        SCOPED_TRACE(c.what);
        HostWindow::connection->writeResult = c.write;
        const std::uint64_t sent = clock.nowMs();
        pipe->Send(request);
        // The request counts as served even while its answer is still held back.
        EXPECT_EQ(server->Poll(pipe->server()), norvex::PollOutcome::Served);
        while (server->HoldsAnswer()) {
            EXPECT_EQ(pipe->DrainClient(), 0u) << "held at " << clock.nowMs() - sent << " ms";
            // Steps of 1 ms make the loop stop exactly when the hold ends; larger steps could
            // overshoot the expected time. For the refused write the loop body never runs, giving
            // 0.
            clock.advance(1);
            server->Poll(pipe->server());
        }
        EXPECT_EQ(clock.nowMs() - sent, c.heldMs);
        EXPECT_EQ(pipe->Receive(13).size(), 13u);
    }
}

// Byte 6 of the request is the data: 0x9F there becomes a one-byte write of 9f.
TEST_F(Bus, ProgModeWriteWritesOneByteAt0060)
{
    ASSERT_EQ(bus->Connect(host.dialog()), 0);
    Bytes request = Message(Code::ProgModeWrite);
    request[6] = 0x9F;
    Request(request);
    EXPECT_EQ(HostWindow::connection->calls.back(), "write 2 0060 1 9f");
}

}  // namespace
}  // namespace plugin_test
