// Memory and descriptor services of both ends over a transport connection,
// telegram by telegram against telegrams written by hand.
#include "tests/knx/Golden.h"
#include "knx/MemoryClient.h"
#include "knx/MemoryServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace knx {
namespace {

using golden::Hex;
using golden::Text;

// Runs a MemoryClient and a MemoryServer apart from each other, with the test playing the opposite
// end. hear() decodes hex text and hands it in with a time, the send callback appends outgoing
// telegrams to sent as text, and take() returns and clears them. Timeouts run through tick(). The
// first octet holds the transport control: 80 connects, 81 disconnects, C2 plus four times the
// sequence number is a T_ACK, and 40 plus the same is data, with the top two bits of the service
// code lowest. Adding or removing a data telegram therefore renumbers those after it in that
// connection.
constexpr IndividualAddress Device = 0x1105;
constexpr IndividualAddress Client = 0x0002;

std::optional<Tpdu> Telegram(const std::string& bytes) { return DecodeTpdu(Hex(bytes)); }

class ClientEnd : public ::testing::Test {
protected:
    // The callback writes to sent, which is declared below and so constructed after client. A
    // telegram may go out only once the fixture is complete.
    MemoryClient client{Device, [this](IndividualAddress to, const Tpdu& t) {
                            sent.push_back(FormatIndividualAddress(to) + ": " + Text(EncodeTpdu(t)));
                        }};
    std::vector<std::string> sent;

    // An ASSERT in a helper returns from the helper alone: a telegram that does not decode marks
    // the test as failed, but the test goes on without it.
    void hear(const std::string& bytes, std::uint64_t now)
    {
        const auto tpdu = Telegram(bytes);
        ASSERT_TRUE(tpdu) << bytes;
        client.received(Device, *tpdu, now);
    }
    // Empties sent as well, so that the next call shows just what went out in between.
    std::vector<std::string> take() { return std::exchange(sent, {}); }

    // Connected, the descriptor read and answered (client seq 1, device seq 1).
    void connect()
    {
        // Leaves both sequence numbers at 1, which is why the requests after it start with 46 or
        // 47, and the last traffic at 20 ms, from which the idle time runs.
        client.connect(0);
        hear("C2", 10);
        hear("43 40 07 05", 20);
        ASSERT_EQ(client.status(), MemoryClient::Status::Done);
        take();
    }
};

TEST_F(ClientEnd, ConnectAsksForTheDescriptorAndTheAnswerShowsTheDevice)
{
    client.connect(0);
    // T_Connect has no acknowledgement to wait for, so the descriptor read follows at once, with
    // sequence number 0.
    EXPECT_EQ(take(), (std::vector<std::string>{"1.1.5: 80", "1.1.5: 43 00"}));
    EXPECT_TRUE(client.busy());
    hear("C2", 10);
    EXPECT_TRUE(client.busy()) << "acknowledged, but the response is still due";
    hear("43 40 07 05", 20);
    EXPECT_EQ(take(), (std::vector<std::string>{"1.1.5: C2"}));
    EXPECT_EQ(client.status(), MemoryClient::Status::Done);
    EXPECT_EQ(Text(client.answer()), "07 05");
}

TEST_F(ClientEnd, WriteIsDoneAtTheAcknowledgementAndReadAtTheMatchingResponse)
{
    connect();
    // 46 is sequence number 1 with the upper bits of a memory service, and 88 is a write of 8
    // bytes; the address and the bytes follow.
    client.write(0xF123, {0x00, 0x0A, 0xFF, 0xFE, 0xAA, 0x0B, 0x90, 0x00}, 100);
    EXPECT_EQ(take(), (std::vector<std::string>{"1.1.5: 46 88 F1 23 00 0A FF FE AA 0B 90 00"}));
    hear("C6", 150);
    // A write brings no response, so the T_ACK for its number finishes it. Done means that the
    // device got the telegram, not that its memory took the bytes.
    EXPECT_EQ(client.status(), MemoryClient::Status::Done);

    client.read(0xF123, 8, 200);
    EXPECT_EQ(take(), (std::vector<std::string>{"1.1.5: 4A 08 F1 23"}));
    // The response may come before the acknowledgement.
    hear("46 48 F1 23 00 0A FF FE AA FF 06 00", 300);
    // A read needs both parts, in either order: the response is kept while the T_ACK for sequence
    // number 2, CA, is still due.
    EXPECT_TRUE(client.busy());
    hear("CA", 310);
    EXPECT_EQ(client.status(), MemoryClient::Status::Done);
    EXPECT_EQ(Text(client.answer()), "00 0A FF FE AA FF 06 00");
    EXPECT_EQ(take(), (std::vector<std::string>{"1.1.5: C6"}));
}

TEST_F(ClientEnd, AResponseThatDoesNotAnswerTheReadFailsIt)
{
    struct Case {
        const char* response;
        const char* failure;
    };
    // The low four bits of the second octet are the byte count. The first response is for another
    // address, the second is too short, and count 0 is how a device refuses a read.
    const Case cases[] = {
        {"46 41 00 60 9F", "a memory response of 0x0060, 1 bytes to a read of 0xF123, 8 bytes"},
        {"46 44 F1 23 00 0A FF FE", "a memory response of 0xF123, 4 bytes to a read of 0xF123, 8 bytes"},
        {"46 40 F1 23", "the device refused to read 0xF123, 8 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.response);
        sent.clear();
        // Gives each row a new connection, so that the written sequence numbers fit again. If this
        // sends a T_Disconnect, connect() drops it from sent.
        client.disconnect(0);
        connect();
        client.read(0xF123, 8, 100);
        hear("C6", 110);
        hear(c.response, 120);
        EXPECT_EQ(client.status(), MemoryClient::Status::Failed);
        EXPECT_EQ(client.failure(), c.failure);
    }
}

TEST_F(ClientEnd, ADeviceThatNeverAcknowledgesFailsTheConnectAfterThreeRepetitions)
{
    client.connect(0);
    // The acknowledgement time is 3000 ms. The ticks at 3000, 6000 and 9000 repeat the telegram
    // and the one at 12000 gives up, which makes four copies and then a T_Disconnect.
    for (std::uint64_t at : {3000u, 6000u, 9000u, 12000u}) {
        EXPECT_TRUE(client.busy());
        EXPECT_EQ(client.nextDeadline(), at);
        client.tick(at);
    }
    EXPECT_EQ(take(), (std::vector<std::string>{"1.1.5: 80", "1.1.5: 43 00", "1.1.5: 43 00", "1.1.5: 43 00",
                                                "1.1.5: 43 00", "1.1.5: 81"}));
    EXPECT_EQ(client.status(), MemoryClient::Status::Failed);
    EXPECT_EQ(client.failure(), "no T_ACK after the repetitions");
    EXPECT_FALSE(client.connected());
}

TEST_F(ClientEnd, AMissingResponseFailsTheReadInTime)
{
    connect();
    client.read(0xF123, 8, 100);
    hear("C6", 200);
    // The wait for the response starts at the acknowledgement: 200 + 3000, not 100 + 3000.
    EXPECT_EQ(client.nextDeadline(), 3200u);
    client.tick(3199);
    EXPECT_TRUE(client.busy());
    client.tick(3200);
    EXPECT_EQ(client.status(), MemoryClient::Status::Failed);
    EXPECT_EQ(client.failure(), "no A_Memory_Response in time");
}

TEST_F(ClientEnd, ADisconnectFromTheDeviceFailsTheServiceAndTheNextOneConnectsAgain)
{
    connect();
    client.write(0x0060, {0x9F}, 100);
    hear("81", 150);
    EXPECT_EQ(client.status(), MemoryClient::Status::Failed);
    EXPECT_EQ(client.failure(), "the other end closed the connection (T_Disconnect)");
    take();
    client.write(0x0060, {0x9F}, 200);
    // A service on a closed connection opens a new one by itself, without the descriptor read that
    // connect() adds. The write now has sequence number 0, hence 42 instead of 46.
    EXPECT_EQ(take(), (std::vector<std::string>{"1.1.5: 80", "1.1.5: 42 81 00 60 9F"}));
}

TEST_F(ClientEnd, AfterTheIdleTimeOutTheNextServiceReconnects)
{
    connect();
    // The last traffic was at 20 ms, and 6000 ms of silence close the connection.
    client.tick(6020);
    EXPECT_EQ(take(), (std::vector<std::string>{"1.1.5: 81"}));
    EXPECT_EQ(client.status(), MemoryClient::Status::Done) << "nothing was running";
    client.read(0x0060, 1, 7000);
    EXPECT_EQ(take(), (std::vector<std::string>{"1.1.5: 80", "1.1.5: 42 01 00 60"}));
}

// The link under the connection went away (knxd ended) while a service
// waited for the device: that service has failed, and nothing of the
// connection is left to refuse or to close over the next link.
TEST_F(ClientEnd, AServiceAbandonedWithItsLinkLeavesTheNextConnectFree)
{
    connect();
    client.write(0xF123, {0x00, 0x0A, 0xFF, 0xFE, 0xAA, 0x0B, 0x90, 0x00}, 100);
    // Takes the write out of sent, so that the check further down sees what abandon() itself sent.
    take();
    client.abandon("knxd ended");
    EXPECT_EQ(client.status(), MemoryClient::Status::Failed);
    EXPECT_EQ(client.failure(), "knxd ended");
    EXPECT_FALSE(client.connected());
    EXPECT_EQ(client.nextDeadline(), std::nullopt) << "no repetition is due on a link that is gone";
    EXPECT_TRUE(take().empty()) << "nothing can carry a telegram";

    client.connect(300);
    EXPECT_TRUE(client.busy());
    EXPECT_EQ(take(), (std::vector<std::string>{"1.1.5: 80", "1.1.5: 43 00"})) << "numbered from 0 again";
    hear("C2", 310);
    hear("43 40 07 05", 320);
    EXPECT_EQ(client.status(), MemoryClient::Status::Done);

    client.abandon("knxd ended");
    EXPECT_EQ(client.status(), MemoryClient::Status::Done) << "nothing was running: nothing failed";
    EXPECT_FALSE(client.connected());
}

// The device end: a memory of two places, as the gateway has, a programming
// button and a restart the test can see.
DeviceIdentity TestIdentity(std::optional<std::uint32_t> key = std::nullopt)
{
    DeviceIdentity identity;
    identity.maskVersion = 0x0705;
    identity.manufacturerId = 0x0083;
    // The first two bytes repeat the manufacturer identifier. The tests by serial number use a
    // neighbour that differs in the last byte, 79 for 78.
    identity.serialNumber = {0x00, 0x83, 0x12, 0x34, 0x56, 0x78};
    identity.hardwareType = {0x00, 0x00, 0x00, 0x00, 0x02, 0x01};
    identity.maxApduLength = 15;
    // Without a value the device is unprotected and a connection starts at KeyAccessLevel; with
    // one it starts at FreeAccessLevel until the key comes.
    identity.key = key;
    return identity;
}

class ServerEnd : public ::testing::Test {
protected:
    // The device gets callbacks for write, read, programming mode and restart, then the one that
    // sends. They reach the fixture through this, and sent and logged are constructed after
    // server, so the server may not call out while it is being constructed. The broadcast and log
    // callbacks are set in the body, when the members exist.
    explicit ServerEnd(std::optional<std::uint32_t> key = std::nullopt)
        : server{Device,
                 TestIdentity(key),
                 {[this](std::uint16_t address, const std::uint8_t* bytes, std::size_t length) {
                      // Recorded before the place is looked up, so writes also lists a call that
                      // the memory then refuses. An empty list proves that the server itself held
                      // the write back.
                      writes.push_back(Text(Bytes(bytes, bytes + length)));
                      auto place = memory.find(address);
                      // A place is taken whole or not at all: 8 bytes at 0xF123 or 1 byte at
                      // 0x0060.
                      if (place == memory.end() || place->second.size() != length)
                          return false;
                      place->second.assign(bytes, bytes + length);
                      return true;
                  },
                  [this](std::uint16_t address, std::uint8_t* bytes, std::size_t length) {
                      // Time passes while the read runs. The server can notice this once
                      // setClock() has given it the counter.
                      deviceNowMs += readTakesMs;
                      auto place = memory.find(address);
                      if (place == memory.end() || place->second.size() != length)
                          return false;
                      std::copy(place->second.begin(), place->second.end(), bytes);
                      return true;
                  },
                  [this] { return programmingMode; }, [this] { ++restarts; }},
                 [this](IndividualAddress to, const Tpdu& t) {
                     sent.push_back(FormatIndividualAddress(to) + ": " + Text(EncodeTpdu(t)));
                 }}
    {
        server.setBroadcast([this](const Tpdu& t) { sent.push_back("broadcast: " + Text(EncodeTpdu(t))); });
        server.setLog([this](const std::string& line) { logged.push_back(line); });
    }

    std::map<std::uint16_t, Bytes> memory{{0xF123, Bytes(8, 0)}, {0x0060, Bytes(1, 0)}};
    std::vector<std::string> writes;
    std::uint64_t deviceNowMs = 0;  // moved on by a read, as a slow line would
    std::uint64_t readTakesMs = 0;
    bool programmingMode = false;
    int restarts = 0;
    MemoryServer server;
    std::vector<std::string> sent;
    std::vector<std::string> logged;

    void hear(const std::string& bytes, std::uint64_t now, IndividualAddress to = Device)
    {
        const auto tpdu = Telegram(bytes);
        ASSERT_TRUE(tpdu) << bytes;
        server.received(Client, to, *tpdu, now);
    }
    // A broadcast belongs to no connection, so there is neither a destination nor a time to pass.
    void hearBroadcast(const std::string& bytes)
    {
        const auto tpdu = Telegram(bytes);
        ASSERT_TRUE(tpdu) << bytes;
        server.receivedBroadcast(Client, *tpdu);
    }
    std::vector<std::string> take() { return std::exchange(sent, {}); }
    // Counts lines instead of answering yes or no, so a test can demand that something was logged
    // exactly once, or not at all.
    std::size_t loggedWith(const std::string& part) const
    {
        return static_cast<std::size_t>(std::count_if(logged.begin(), logged.end(), [&](const std::string& line) {
            return line.find(part) != std::string::npos;
        }));
    }
};

TEST_F(ServerEnd, AnswersTheDescriptorTheBlockAndTheProgrammingByte)
{
    hear("80", 0);
    hear("43 00", 10);
    // The T_ACK comes before the response. The response is a data telegram of the device's own,
    // with a sequence number counted apart from the client's.
    EXPECT_EQ(take(), (std::vector<std::string>{"0.0.2: C2", "0.0.2: 43 40 07 05"}));
    // Without this acknowledgement the response to the later read would be held back.
    hear("C2", 20);
    hear("46 88 F1 23 00 0A FF FE AA 0B 90 00", 30);
    EXPECT_EQ(take(), (std::vector<std::string>{"0.0.2: C6"}));
    EXPECT_EQ(writes, (std::vector<std::string>{"00 0A FF FE AA 0B 90 00"}));
    hear("4A 08 F1 23", 40);
    EXPECT_EQ(take(), (std::vector<std::string>{"0.0.2: CA", "0.0.2: 46 48 F1 23 00 0A FF FE AA 0B 90 00"}));
    hear("C6", 50);
    hear("4E 81 00 60 9F", 60);
    EXPECT_EQ(take(), (std::vector<std::string>{"0.0.2: CE"}));
    EXPECT_EQ(Text(memory[0x0060]), "9F");
}

TEST_F(ServerEnd, ARefusedReadAnswersNoBytesAndAnUnknownDescriptorTypeSaysSo)
{
    hear("80", 0);
    // Asks for two bytes at 0x1234, where the memory has no place. The response repeats the
    // address with count 0.
    hear("42 02 12 34", 10);
    EXPECT_EQ(take(), (std::vector<std::string>{"0.0.2: C2", "0.0.2: 42 40 12 34"}));
    hear("C2", 20);
    hear("47 01", 30);  // descriptor type 1
    // The low six bits of 7F are descriptor type 63, the reply for a type the device does not
    // have.
    EXPECT_EQ(take(), (std::vector<std::string>{"0.0.2: C6", "0.0.2: 47 7F"}));
}

TEST_F(ServerEnd, AResponseWaitsForTheAcknowledgementOfTheOneBefore)
{
    hear("80", 0);
    hear("42 01 00 60", 10);
    hear("46 01 00 60", 20);  // the client did not wait
    // Both requests are acknowledged at once, but the second response is held while the first is
    // unconfirmed. It leaves with sequence number 1 as soon as C2 arrives.
    EXPECT_EQ(take(), (std::vector<std::string>{"0.0.2: C2", "0.0.2: 42 41 00 60 00", "0.0.2: C6"}));
    hear("C2", 30);
    EXPECT_EQ(take(), (std::vector<std::string>{"0.0.2: 46 41 00 60 00"}));
}

// A read that takes the line 5 s: its response goes out then, and the
// client has the whole acknowledgement time from then on.
TEST_F(ServerEnd, AResponseThatTookItsTimeWaitsForItsAcknowledgementFromWhenItWentOut)
{
    // With a clock the server can ask for the time after the read, instead of relying on the 10
    // that came with the request.
    server.setClock([this] { return deviceNowMs; });
    hear("80", 0);
    deviceNowMs = 10;
    readTakesMs = 5000;
    hear("42 08 F1 23", 10);
    EXPECT_EQ(take(), (std::vector<std::string>{"0.0.2: C2", "0.0.2: 42 48 F1 23 00 00 00 00 00 00 00 00"}));
    // Counted from the request the deadline would be 3010, already past when the response left at
    // 5010, and the next tick would repeat it needlessly.
    EXPECT_EQ(server.nextDeadline(), 5010u + 3000u);
    server.tick(5010 + 2999);
    EXPECT_TRUE(take().empty()) << "not repeated before its time";
    server.tick(5010 + 3000);
    EXPECT_EQ(take(), (std::vector<std::string>{"0.0.2: 42 48 F1 23 00 00 00 00 00 00 00 00"}));
}

TEST_F(ServerEnd, TelegramsForAnotherDeviceAreNotItsBusiness)
{
    hear("80", 0, 0x1106);
    hear("43 00", 10, 0x1106);
    EXPECT_TRUE(take().empty());
    EXPECT_FALSE(server.connection().open());
}

// One request at a time on a fresh connection (client seq 0, device seq 0),
// with the device's acknowledgement and response.
TEST_F(ServerEnd, AnswersTheDeviceObjectsPropertiesAsAMask0705DeviceDoes)
{
    // Read back by the PID_PROGMODE row as 01.
    programmingMode = true;
    struct Case {
        const char* name;
        const char* request;
        const char* response;
    };
    // After the service code come the object, the property, a count in four bits and a start in
    // twelve, then the data: 00 0C 10 01 asks object 0, property 12, for 1 element from element 1.
    // A request that fails gets its header back with count 0 and no data, so 10 01 becomes 00 01.
    // Start 0 asks for the number of elements.
    const Case cases[] = {
        {"PID_MANUFACTURER_ID", "43 D5 00 0C 10 01", "43 D6 00 0C 10 01 00 83"},
        {"PID_SERIAL_NUMBER", "43 D5 00 0B 10 01", "43 D6 00 0B 10 01 00 83 12 34 56 78"},
        {"PID_MAX_APDULENGTH", "43 D5 00 38 10 01", "43 D6 00 38 10 01 00 0F"},
        {"PID_PROGMODE", "43 D5 00 36 10 01", "43 D6 00 36 10 01 01"},
        {"PID_HARDWARE_TYPE", "43 D5 00 4E 10 01", "43 D6 00 4E 10 01 00 00 00 00 02 01"},
        {"PID_OBJECT_TYPE: the device object", "43 D5 00 01 10 01", "43 D6 00 01 10 01 00 00"},
        {"element 0: how many elements", "43 D5 00 0B 10 00", "43 D6 00 0B 10 00 00 01"},
        {"a property the device does not have", "43 D5 00 63 10 01", "43 D6 00 63 00 01"},
        {"an object the device does not have", "43 D5 05 0C 10 01", "43 D6 05 0C 00 01"},
        {"an element beyond the one there is", "43 D5 00 0C 10 02", "43 D6 00 0C 00 02"},
        {"two elements of a property of one", "43 D5 00 0C 20 01", "43 D6 00 0C 00 01"},
        {"a write: nothing here can be written", "43 D7 00 0C 10 01 12 34", "43 D6 00 0C 00 01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Connecting anew puts both ends back to sequence number 0, so rows can be added or moved
        // without renumbering.
        hear("80", 0);
        take();
        hear(c.request, 10);
        EXPECT_EQ(take(), (std::vector<std::string>{"0.0.2: C2", std::string("0.0.2: ") + c.response}));
        hear("81", 20);
    }
    // The other rows for property 12 ask for start 2 or count 2, or write, so one line matches.
    EXPECT_EQ(loggedWith("A_PropertyValue_Read object 0 PID 12 count 1 start 1"), 1u);
    EXPECT_EQ(loggedWith("PID 99 count 1 start 1: not there, answered with count 0"), 1u);
}

TEST_F(ServerEnd, AnUnprotectedDeviceGrantsLevel0ToTheDefaultKeyAndWritesOnlyAtThatLevel)
{
    hear("80", 0);
    EXPECT_EQ(server.accessLevel(), KeyAccessLevel) << "an unprotected device needs no key";
    hear("43 D1 00 FF FF FF FF", 10);
    // D1 carries a reserved octet and the key. D2 answers with the level reached: 0 with the key,
    // 3 without.
    EXPECT_EQ(take(), (std::vector<std::string>{"0.0.2: C2", "0.0.2: 43 D2 00"}));
    hear("C2", 20);
    hear("46 81 00 60 9F", 30);
    EXPECT_EQ(writes, (std::vector<std::string>{"9F"}));

    // A wrong key takes the connection down to the free level: no writes.
    hear("4B D1 00 12 34 56 78", 40);
    EXPECT_EQ(take(), (std::vector<std::string>{"0.0.2: C6", "0.0.2: CA", "0.0.2: 47 D2 03"}));
    hear("C6", 50);
    hear("4E 81 00 60 1E", 60);
    // The T_ACK belongs to the transport layer and goes out whatever the access level, so a client
    // cannot learn from it that the write was refused.
    EXPECT_EQ(take(), (std::vector<std::string>{"0.0.2: CE"})) << "acknowledged, and nothing more";
    EXPECT_EQ(writes, (std::vector<std::string>{"9F"})) << "not written";
    EXPECT_EQ(Text(memory[0x0060]), "9F");
    EXPECT_EQ(loggedWith("A_Memory_Write 0x0060 1 bytes: refused at access level 3"), 1u);
    // Both spellings are looked for: with blanks, as telegrams are printed, and without, as a
    // number would be.
    EXPECT_EQ(loggedWith("12 34 56 78"), 0u) << "no key in the log";
    EXPECT_EQ(loggedWith("12345678"), 0u) << "no key in the log";
}

// The same device with a key set, so that connections start at the free level.
class ProtectedServerEnd : public ServerEnd {
protected:
    ProtectedServerEnd() : ServerEnd(0x12345678) {}
};

TEST_F(ProtectedServerEnd, OnlyTheKeyOpensTheMemoryAndEachConnectionStartsWithout)
{
    hear("80", 0);
    EXPECT_EQ(server.accessLevel(), FreeAccessLevel);
    hear("42 81 00 60 9F", 10);
    EXPECT_TRUE(writes.empty()) << "no key yet";
    // A wrong key does not close the connection, so the right one can follow on it.
    hear("47 D1 00 FF FF FF FF", 20);
    EXPECT_EQ(take(), (std::vector<std::string>{"0.0.2: C2", "0.0.2: C6", "0.0.2: 43 D2 03"}))
        << "the default key is not this device's";
    hear("C2", 30);
    hear("4B D1 00 12 34 56 78", 40);
    EXPECT_EQ(take(), (std::vector<std::string>{"0.0.2: CA", "0.0.2: 47 D2 00"}));
    hear("C6", 50);
    hear("4E 81 00 60 9F", 60);
    EXPECT_EQ(writes, (std::vector<std::string>{"9F"}));
    // Reads are free at every level; the key is for writing.
    hear("52 01 00 60", 70);
    EXPECT_EQ(take(), (std::vector<std::string>{"0.0.2: CE", "0.0.2: D2", "0.0.2: 4A 41 00 60 9F"}));

    // The level is the connection's: a new one starts without the key.
    hear("81", 80);
    hear("80", 90);
    EXPECT_EQ(server.accessLevel(), FreeAccessLevel);
    hear("42 81 00 60 1E", 100);
    EXPECT_EQ(writes, (std::vector<std::string>{"9F"}));
}

TEST_F(ServerEnd, ARestartEndsTheConnectionWithoutATelegramAndItsNextDataIsTurnedAway)
{
    hear("80", 0);
    hear("43 80", 10);
    EXPECT_EQ(take(), (std::vector<std::string>{"0.0.2: C2"})) << "acknowledged, then the device starts again";
    EXPECT_EQ(restarts, 1);
    EXPECT_FALSE(server.connection().open());
    EXPECT_EQ(loggedWith("A_Restart: the device starts again"), 1u);
    // The client does not know yet: its next data is answered T_Disconnect.
    hear("46 01 00 60", 20);
    EXPECT_EQ(take(), (std::vector<std::string>{"0.0.2: 81"}));
    EXPECT_FALSE(server.connection().open());

    // A master reset is not done: the response says so.
    hear("80", 30);
    hear("43 81 01 00", 40);
    // 81 with erase code 01 and channel 00 asks for a master reset; A1 answers with error code 02
    // and a process time of 0. The restart callback is not called, and the connection stays open.
    EXPECT_EQ(take(), (std::vector<std::string>{"0.0.2: C2", "0.0.2: 43 A1 02 00 00"}));
    EXPECT_EQ(restarts, 1);
    EXPECT_TRUE(server.connection().open());
}

TEST_F(ServerEnd, OnlyInProgrammingModeTheDeviceAnswersTheBroadcastAddressRead)
{
    hearBroadcast("01 00");
    EXPECT_TRUE(take().empty()) << "not in programming mode";
    programmingMode = true;
    hearBroadcast("01 00");
    // The response carries no address in its data: a listener takes it from the source address of
    // the telegram.
    EXPECT_EQ(take(), (std::vector<std::string>{"broadcast: 01 40"}));
    EXPECT_EQ(loggedWith("A_IndividualAddress_Read from 0.0.2: in programming mode, answered"), 1u);
    hearBroadcast("00 80");  // A_GroupValue_Write to group 0: not its business
    EXPECT_TRUE(take().empty());
}

// The engineering tool's first step: the device whose button was pressed
// gets its address; by serial number a tool reaches one without the button.
TEST_F(ServerEnd, TheDeviceTakesANewAddressInProgrammingModeOrByItsSerialNumber)
{
    std::vector<IndividualAddress> kept;
    server.setReaddressed([&](IndividualAddress address) { kept.push_back(address); });
    struct Case {
        const char* name;
        bool programmingMode;
        const char* broadcast;
        IndividualAddress after;
        std::vector<std::string> answer;
    };
    // One server runs through the rows in order, so the address expected in a row is the result of
    // those before it. 11 14 is 1.1.20, and 12 00 is 1.2.0, whose device part 0 belongs to a
    // coupler. DE carries the serial number, the new address and four reserved octets.
    const Case cases[] = {
        {"A_IndividualAddress_Write outside programming mode", false, "00 C0 11 14", 0x1105, {}},
        {"A_IndividualAddress_Write in programming mode", true, "00 C0 11 14", 0x1114, {}},
        {"no coupler's address, x.y.0", true, "00 C0 12 00", 0x1114, {}},
        {"another device's serial number", false, "03 DE 00 83 12 34 56 79 11 20 00 00 00 00", 0x1114, {}},
        {"by serial number, without the button", false, "03 DE 00 83 12 34 56 78 11 20 00 00 00 00", 0x1120, {}},
        {"another serial number is not answered", false, "03 DC 00 83 12 34 56 79", 0x1120, {}},
        {"its serial number is answered from its address",
         false,
         "03 DC 00 83 12 34 56 78",
         0x1120,
         {"broadcast: 03 DD 00 83 12 34 56 78 00 00 00 00"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        programmingMode = c.programmingMode;
        hearBroadcast(c.broadcast);
        EXPECT_EQ(take(), c.answer);
        EXPECT_EQ(server.address(), c.after);
    }
    // Two of the seven broadcasts changed the address. The refused ones must not reach the
    // callback.
    EXPECT_EQ(kept, (std::vector<IndividualAddress>{0x1114, 0x1120}));
    EXPECT_EQ(loggedWith("A_IndividualAddress_Write 1.1.20 from 0.0.2: in programming mode: the device is now 1.1.20"),
              1u);
    EXPECT_EQ(loggedWith("1.2.0 is no device's address, not taken"), 1u);

    hear("80", 0, 0x1120);  // now it is reached at its new address only
    hear("43 00", 10, 0x1120);
    // The old address falls silent at once: this telegram must leave no trace in the check below.
    hear("43 00", 20, 0x1105);
    EXPECT_EQ(take(), (std::vector<std::string>{"0.0.2: C2", "0.0.2: 43 40 07 05"}));
}

// What a tool asks before it reads a property: its type, how many elements,
// who may read and write it.
TEST_F(ServerEnd, DescribesTheDeviceObjectsPropertiesByIdentifierOrIndex)
{
    struct Case {
        const char* name;
        const char* request;
        const char* response;
    };
    // A request names object, property and index, and the index counts only when the property is
    // 0: property 12 with index 7 is answered with its real index 2. The response adds the type,
    // the maximum of 1 element as 00 01 and the access levels as 30, read at 3 and write at 0.
    // What is not there comes back as the request followed by four zero octets.
    const Case cases[] = {
        {"PID_OBJECT_TYPE", "43 D8 00 01 00", "43 D9 00 01 00 04 00 01 30"},
        {"PID_SERIAL_NUMBER", "43 D8 00 0B 00", "43 D9 00 0B 01 16 00 01 30"},
        {"PID_MANUFACTURER_ID", "43 D8 00 0C 07", "43 D9 00 0C 02 04 00 01 30"},
        {"PID_PROGMODE", "43 D8 00 36 00", "43 D9 00 36 03 33 00 01 30"},
        {"PID_MAX_APDULENGTH", "43 D8 00 38 00", "43 D9 00 38 04 04 00 01 30"},
        {"PID_HARDWARE_TYPE", "43 D8 00 4E 00", "43 D9 00 4E 05 16 00 01 30"},
        {"by index: the second", "43 D8 00 00 01", "43 D9 00 0B 01 16 00 01 30"},
        {"an index beyond the last", "43 D8 00 00 06", "43 D9 00 00 06 00 00 00 00"},
        {"a property the device does not have", "43 D8 00 63 00", "43 D9 00 63 00 00 00 00 00"},
        {"an object the device does not have", "43 D8 05 0B 00", "43 D9 05 0B 00 00 00 00 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hear("80", 0);
        take();
        hear(c.request, 10);
        EXPECT_EQ(take(), (std::vector<std::string>{"0.0.2: C2", std::string("0.0.2: ") + c.response}));
        hear("81", 20);
    }
    // 03 marks data without a connection: it has no sequence number, and the reply comes without a
    // T_ACK.
    hear("03 D8 00 0C 00", 30);  // without a connection too
    EXPECT_EQ(take(), (std::vector<std::string>{"0.0.2: 03 D9 00 0C 02 04 00 01 30"}));
    EXPECT_EQ(loggedWith("A_PropertyDescription_Read object 0 PID 99 index 0: not there"), 1u);
}

TEST_F(ServerEnd, AServiceItDoesNotOfferIsAcknowledgedAndLoggedOnceWithItsName)
{
    hear("80", 0);
    hear("42 C0 04 00 10", 10);        // A_UserMemory_Read
    hear("46 C0 04 00 10", 20);        // the same service again
    hear("4B F0", 30);                 // an APCI no service has
    hear("4F D3 00 12 34 56 78", 40);  // A_Key_Write
    // Four requests get four T_ACKs but one response: the key write is answered with level FF,
    // which refuses it.
    EXPECT_EQ(take(),
              (std::vector<std::string>{"0.0.2: C2", "0.0.2: C6", "0.0.2: CA", "0.0.2: CE", "0.0.2: 43 D4 FF"}));
    EXPECT_EQ(loggedWith("A_UserMemory_Read (APCI 0x2C0) is not supported: acknowledged, not answered"), 1u);
    EXPECT_EQ(loggedWith("APCI 0x3F0 is not supported"), 1u);
    EXPECT_EQ(loggedWith("A_Key_Write (APCI 0x3D3) is not supported: answered: key not written"), 1u);
    EXPECT_EQ(loggedWith("12 34 56 78"), 0u);
}

TEST_F(ServerEnd, WithoutAConnectionItTellsWhoItIsAndNothingMore)
{
    hear("03 00", 0);
    hear("03 D5 00 0C 10 01", 10);
    hear("03 D5 00 63 10 01", 20);
    // The low bits of the service code hold the byte count, so 02 01 and 02 02 are the same
    // service 0x200 to the log, which names it once.
    hear("02 01 00 60", 30);  // a memory read wants a connection
    hear("02 02 F1 23", 40);  // the same service again
    EXPECT_EQ(take(), (std::vector<std::string>{"0.0.2: 03 40 07 05", "0.0.2: 03 D6 00 0C 10 01 00 83",
                                                "0.0.2: 03 D6 00 63 00 01"}));
    EXPECT_FALSE(server.connection().open());
    EXPECT_EQ(loggedWith("A_Memory_Read without a connection (APCI 0x200) is not supported: ignored"), 1u);
    EXPECT_TRUE(writes.empty());
}

TEST_F(ClientEnd, AuthorizeAndPropertyReadsAnswerWithTheLevelAndTheValue)
{
    connect();
    client.authorize(0x12345678, 100);
    EXPECT_EQ(take(), (std::vector<std::string>{"1.1.5: 47 D1 00 12 34 56 78"}));
    hear("C6", 110);
    hear("47 D2 00", 120);
    EXPECT_EQ(client.status(), MemoryClient::Status::Done);
    EXPECT_EQ(Text(client.answer()), "00");

    client.readProperty(0, 12, 200);
    // C6 acknowledges the authorize response; it is still in sent because nothing was taken since.
    EXPECT_EQ(take(), (std::vector<std::string>{"1.1.5: C6", "1.1.5: 4B D5 00 0C 10 01"}));
    hear("CA", 210);
    // Unlike a memory response that does not fit, a response for another property leaves the
    // request running. It still uses up the device's sequence number 2, so the right one comes as
    // 4F.
    hear("4B D6 00 0B 10 01 00 83 00 00 00 01", 220);  // another property: not the answer
    EXPECT_TRUE(client.busy());
    hear("4F D6 00 0C 10 01 00 83", 230);
    EXPECT_EQ(client.status(), MemoryClient::Status::Done);
    EXPECT_EQ(Text(client.answer()), "00 83");

    client.readProperty(0, 78, 300);
    hear("CE", 310);
    // Count 0 in 00 01 says that the property, 0x4E or 78, does not exist, which fails the
    // service.
    hear("53 D6 00 4E 00 01", 320);
    EXPECT_EQ(client.status(), MemoryClient::Status::Failed);
    EXPECT_EQ(client.failure(), "the device has no property 78 in object 0");
}

TEST_F(ClientEnd, EveryNewConnectionIsCounted)
{
    connect();
    EXPECT_EQ(client.connections(), 1u);
    // Closing does not change the count; the connection that read() then opens by itself does.
    client.tick(6020);  // idle: closed
    client.read(0x0060, 1, 7000);
    EXPECT_EQ(client.connections(), 2u);
}

}  // namespace
}  // namespace knx
