// The gateway's memory through the device connection, as the plug-in and
// lumar both reach it: the calls checked against the bytes of the memory
// services, written out by hand (space 2, address, length, data).
#include "plugin/GatewayBlock.h"
#include "tests/plugin/PluginRig.h"

#include <gtest/gtest.h>

namespace plugin_test {
namespace {

using Block = std::array<std::uint8_t, 8>;

TEST(GatewayBlock, TheBlockIsWrittenAtF123AndReadBackInPlace)
{
    ComPtr<ScriptedConnection> connection = MakeCom<ScriptedConnection>();
    // QUERY STATUS (0x90) of short address 5, sent once (0xAA): D, the
    // markers FF FF FE, C, D1, D2, and the unused last byte.
    const Block request = {0x00, 0xFF, 0xFF, 0xFE, 0xAA, 0x0B, 0x90, 0x00};
    connection->answer = {0x00, 0xFF, 0xFF, 0xFE, 0xAA, 0xFF, 0x04, 0x00};
    Block block = request;
    EXPECT_EQ(norvex::WriteTransactionBlock(*connection.Get(), block), S_OK);
    EXPECT_EQ(norvex::ReadTransactionBlock(*connection.Get(), block), S_OK);
    const std::vector<std::string> calls = {"write 2 f123 8 00 ff ff fe aa 0b 90 00", "read 2 f123 8"};
    EXPECT_EQ(connection->calls, calls);
    EXPECT_EQ(block, connection->answer);

    EXPECT_EQ(norvex::WriteProgrammingMode(*connection.Get(), 0x9F), S_OK);
    EXPECT_EQ(connection->calls.back(), "write 2 0060 1 9f");
}

TEST(GatewayBlock, AFailedCallAnswersItsStatusAndAFailedReadLeavesTheRequest)
{
    struct Case {
        const char* what;
        LONG writtenBeforeFailing;
    };
    const Block request = {0x00, 0xFF, 0xFF, 0xFE, 0xAA, 0x0B, 0x90, 0x00};
    for (const Case c : {Case{"a plain failure", 0}, Case{"a failure halfway", 6}}) {
        SCOPED_TRACE(c.what);
        ComPtr<ScriptedConnection> connection = MakeCom<ScriptedConnection>();
        connection->answer = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
        connection->writeResult = E_FAIL;
        connection->readResult = E_FAIL;
        connection->failedReadWrites = c.writtenBeforeFailing;
        Block block = request;
        EXPECT_EQ(norvex::WriteTransactionBlock(*connection.Get(), block), E_FAIL);
        EXPECT_EQ(norvex::ReadTransactionBlock(*connection.Get(), block), E_FAIL);
        EXPECT_EQ(block, request);
    }
}

}  // namespace
}  // namespace plugin_test
