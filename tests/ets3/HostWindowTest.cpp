// The host window's answer to "ETS3:GETAPPPROC" and the device connection
// its procedure delivers, over a fake bus that records what it is asked.
#include "ets3/ComObject.h"
#include "ets3/DeviceConnection.h"
#include "ets3/DeviceObjects.h"
#include "ets3/HostWindow.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

using namespace ets3host;
using ets3::IEts3DeviceConnection;

// Gateway memory as a map of bytes; it can refuse calls and be unreachable.
class FakeBus final : public knxbus::DeviceBus {
public:
    // Notes the call before it can refuse it. An empty writes therefore proves that the connection
    // did not pass a call on, and not just that the bus turned it down.
    bool writeMemory(std::uint16_t address, const std::uint8_t* bytes, std::size_t length) override
    {
        writes.push_back({address, std::vector<std::uint8_t>(bytes, bytes + length)});
        if (refuse)
            return false;
        // The cast wraps the sum to 16 bits, so the byte after 0xFFFF goes to address 0.
        for (std::size_t i = 0; i < length; ++i)
            memory[static_cast<std::uint16_t>(address + i)] = bytes[i];
        return true;
    }
    // An address that was not written before reads as 0, since the map makes the missing entry. A
    // refused read leaves the caller's bytes untouched.
    bool readMemory(std::uint16_t address, std::uint8_t* bytes, std::size_t length) override
    {
        if (refuse)
            return false;
        for (std::size_t i = 0; i < length; ++i)
            bytes[i] = memory[static_cast<std::uint16_t>(address + i)];
        return true;
    }
    // Does not look at openable, so a test can have a bus that seems reachable and still fails to
    // open.
    bool reachable() const override { return isReachable; }
    // Counts failed attempts too; a test below relies on that for its total.
    bool open() override
    {
        ++opens;
        return isReachable && openable;
    }
    void close() override { ++closes; }

    struct Write {
        std::uint16_t address;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Write> writes;
    std::map<std::uint16_t, std::uint8_t> memory;
    bool refuse = false;
    bool isReachable = true;
    bool openable = true;  // a bus that must connect first (knxd) and cannot
    int opens = 0;
    int closes = 0;
};

class HostWindowTest : public ::testing::Test {
protected:
    // Returns the window's answer, 0 or the address of a procedure. SendMessageA returns after the
    // window has dealt with the message, so name has to live no longer than this call.
    LRESULT AskForProcedure(const char* name)
    {
        return SendMessageA(window.handle(), RegisterWindowMessageA("ETS3:GETAPPPROC"), 0,
                            reinterpret_cast<LPARAM>(name));
    }

    // The plug-in's way: ask the window, call the procedure with the device.
    ComPtr<IEts3DeviceConnection> Connect()
    {
        auto procedure =
            reinterpret_cast<ets3::GetLifeDeviceConnectionProc>(AskForProcedure("GetLifeDeviceConnection"));
        EXPECT_NE(procedure, nullptr);
        ComPtr<IEts3DeviceConnection> connection;
        // The EXPECT above does not stop the test, so a null procedure must be kept from being
        // called. The caller then gets an empty pointer.
        if (procedure) {
            // S_OK does not prove that there is a connection: for a bus that cannot be reached or
            // opened the procedure returns it as well and delivers null. Callers have to look at
            // the pointer.
            EXPECT_EQ(
                procedure(device.Get(), 0, 0, -1, IEts3DeviceConnection::Iid, connection.ReleaseAndGetVoidAddressOf()),
                S_OK);
        }
        return connection;
    }

    HostWindow window;
    // Not yet known to the window. Each test that needs the bus hands it over with setBus, and the
    // first one below relies on its absence.
    std::shared_ptr<FakeBus> bus = std::make_shared<FakeBus>();
    ComPtr<ets3::IDevice> device = MakeDevice(std::make_shared<DeviceModel>());
};

TEST_F(HostWindowTest, WithoutABusTheWindowOffersNoProcedure)
{
    EXPECT_EQ(AskForProcedure("GetLifeDeviceConnection"), 0);
}

TEST_F(HostWindowTest, OnlyTheConnectionProcedureIsOffered)
{
    window.setBus(bus);
    EXPECT_NE(AskForProcedure("GetLifeDeviceConnection"), 0);
    EXPECT_EQ(AskForProcedure("GetSomethingElse"), 0);
    EXPECT_EQ(AskForProcedure(nullptr), 0);
    EXPECT_EQ(SendMessageA(window.handle(), RegisterWindowMessageA("ETS3:GETAPPPROC"), 1,
                           reinterpret_cast<LPARAM>("GetLifeDeviceConnection")),
              0)
        << "wParam must be 0";
    // An unreachable gateway: the procedure is there but delivers nothing.
    bus->isReachable = false;
    const LRESULT procedure = AskForProcedure("GetLifeDeviceConnection");
    ASSERT_NE(procedure, 0);
    ComPtr<ets3::IDevice> freshDevice = MakeDevice(std::make_shared<DeviceModel>());
    // Starts as a value that is not null, so null afterwards proves that the procedure itself
    // cleared it.
    void* connection = reinterpret_cast<void*>(1);
    EXPECT_EQ(reinterpret_cast<ets3::GetLifeDeviceConnectionProc>(procedure)(
                  freshDevice.Get(), 0, 0, -1, ets3::IEts3DeviceConnection::Iid, &connection),
              S_OK);
    EXPECT_EQ(connection, nullptr);
}

TEST_F(HostWindowTest, TheConnectionMovesBytesToAndFromTheBusOnceOpen)
{
    window.setBus(bus);
    auto connection = Connect();
    ASSERT_TRUE(connection);
    // Not a value left to chance: if get_State wrote nothing, the comparison would see -1.
    LONG state = -1;
    ASSERT_EQ(connection->get_State(&state), S_OK);
    EXPECT_EQ(state, ConnectionClosed);

    const BYTE block[8] = {0x00, 0x05, 0xFF, 0xFE, 0xAA, 0x0A, 0xFE, 0x00};
    // The connection turns this down by itself, as the empty list of writes shows next.
    EXPECT_EQ(connection->WriteMemory(2, 0xF123, 8, block, 0, 0), E_UNEXPECTED) << "not open yet";
    EXPECT_TRUE(bus->writes.empty());

    ASSERT_EQ(connection->Open(), S_OK);
    ASSERT_EQ(connection->get_State(&state), S_OK);
    EXPECT_EQ(state, ConnectionOpen);
    ASSERT_EQ(connection->WriteMemory(2, 0xF123, 8, block, 0, 0), S_OK);
    ASSERT_EQ(bus->writes.size(), 1u);
    EXPECT_EQ(bus->writes[0].address, 0xF123);
    EXPECT_EQ(bus->writes[0].bytes, std::vector<std::uint8_t>(block, block + 8));

    // Set after the write, which had put 0x0A from the block here. 0xF128 is 0xF123 + 5, so the
    // mark comes back as answer[5], while answer[4] is still the block's own 0xAA.
    bus->memory[0xF128] = 0xFF;  // the gateway's answer mark
    BYTE answer[8] = {};
    ASSERT_EQ(connection->ReadMemory(2, 0xF123, 8, answer), S_OK);
    EXPECT_EQ(answer[5], 0xFF);
    EXPECT_EQ(answer[4], 0xAA);

    EXPECT_EQ(connection->WriteMemory(1, 0x0060, 1, block, 0, 0), E_INVALIDARG) << "only memory space 2";
    ASSERT_EQ(connection->Close(), S_OK);
    // Closing brings back the state before Open, with the same error for a call.
    EXPECT_EQ(connection->ReadMemory(2, 0xF123, 8, answer), E_UNEXPECTED);
}

TEST_F(HostWindowTest, ABusThatCannotBeOpenedDeliversNoConnectionAndFailsTheOpen)
{
    window.setBus(bus);
    // The bus still says that it is reachable. The procedure finds out by trying to open it, and
    // delivers nothing when that fails.
    bus->openable = false;
    const auto procedure =
        reinterpret_cast<ets3::GetLifeDeviceConnectionProc>(AskForProcedure("GetLifeDeviceConnection"));
    ASSERT_NE(procedure, nullptr);
    void* nothing = reinterpret_cast<void*>(1);
    EXPECT_EQ(procedure(device.Get(), 0, 0, -1, IEts3DeviceConnection::Iid, &nothing), S_OK);
    EXPECT_EQ(nothing, nullptr) << "as for a device that does not answer";

    bus->openable = true;
    auto connection = Connect();
    ASSERT_TRUE(connection);
    EXPECT_EQ(connection->Open(), S_OK);
    EXPECT_EQ(connection->Close(), S_OK);
    EXPECT_EQ(bus->closes, 1);
    bus->openable = false;  // the link went away meanwhile
    EXPECT_EQ(connection->Open(), E_FAIL);
    LONG state = -1;
    connection->get_State(&state);
    EXPECT_EQ(state, ConnectionClosed);
    // The four attempts are the procedure's failed one, the one inside Connect, the first Open and
    // the failed second Open.
    EXPECT_EQ(bus->opens, 4);
}

TEST_F(HostWindowTest, AFailedReadLeavesTheCallersBytesAlone)
{
    window.setBus(bus);
    auto connection = Connect();
    connection->Open();
    // Refused from here on, after Open has succeeded. The errors below are therefore E_FAIL from
    // the bus and not E_UNEXPECTED for a closed connection.
    bus->refuse = true;
    BYTE bytes[4] = {1, 2, 3, 4};
    EXPECT_EQ(connection->ReadMemory(2, 0x0060, 4, bytes), E_FAIL);
    EXPECT_EQ(std::vector<BYTE>(bytes, bytes + 4), (std::vector<BYTE>{1, 2, 3, 4}));
    EXPECT_EQ(connection->WriteMemory(2, 0x0060, 1, bytes, 0, 0), E_FAIL);
}

TEST_F(HostWindowTest, AConnectionKeptLongerThanTheBusFailsInsteadOfReachingIt)
{
    window.setBus(bus);
    auto connection = Connect();
    connection->Open();
    // The window and the fixture each hold the bus, so both have to let go before it is destroyed.
    // A connection that owned it as well would keep it alive, and the write would succeed.
    window.setBus(nullptr);
    bus.reset();
    BYTE byte = 0x9F;
    EXPECT_EQ(connection->WriteMemory(2, 0x0060, 1, &byte, 0, 0), E_FAIL);
}

TEST_F(HostWindowTest, TheProcedureChecksItsArguments)
{
    window.setBus(bus);
    auto procedure = reinterpret_cast<ets3::GetLifeDeviceConnectionProc>(AskForProcedure("GetLifeDeviceConnection"));
    ASSERT_NE(procedure, nullptr);
    void* connection = reinterpret_cast<void*>(1);
    // Even a call refused for its arguments has to clear the result, so that the caller is not
    // left with a stale pointer.
    EXPECT_EQ(procedure(nullptr, 0, 0, -1, IEts3DeviceConnection::Iid, &connection), E_INVALIDARG);
    EXPECT_EQ(connection, nullptr);
    // A valid interface id, but of the device and not of the connection.
    EXPECT_EQ(procedure(device.Get(), 0, 0, -1, ets3::IDevice::Iid, &connection), E_NOINTERFACE);
    EXPECT_EQ(procedure(device.Get(), 0, 0, -1, IEts3DeviceConnection::Iid, nullptr), E_POINTER);
}

// The fixture's own window exists already, so the constructor of a second one has to throw.
TEST_F(HostWindowTest, ThereIsOneHostWindowAtATime) { EXPECT_THROW(HostWindow second, std::logic_error); }

}  // namespace
