// lumar-gateway as a process, through real sockets: discovery by raw
// datagrams (unicast, and multicast where the kernel lets us), tunnels for
// several knxd at once, a knxd restarted on its port, a hostile local
// sender, a client that leaves the source open or never acknowledges, the
// line file after kill -9, and a gateway that cannot start. Every process is
// the test's own and ends with it; ports are free ones, files temporary.
#include "gateway/LineFile.h"
#include "rig/Rig.h"
#include "knx/Cemi.h"
#include "knx/KnxNetIp.h"

#include <gtest/gtest.h>

#include <eibclient.h>
#include <eibtypes.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <regex>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using knx::Bytes;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t Loopback = 0x7F000001;

using rig::ReadAll;
using rig::WaitFor;

// Counts how often an event was logged. The search resumes one character after each hit, so
// overlapping matches count too.
std::size_t Count(const std::string& text, const std::string& what)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// Owns a directory of its own under /tmp and removes it with its content at the end. Whatever
// holds a path in it, or runs a process writing there, must be declared after it, so that it is
// destroyed first.
class TempFolder {
public:
    TempFolder()
    {
        // mkdtemp replaces the X's in place, so the name has to be a writable array and not a
        // pointer to a literal.
        char name[] = "/tmp/lumar-gateway-test-XXXXXX";
        if (!mkdtemp(name))
            throw std::runtime_error("mkdtemp failed");
        path_ = name;
    }
    ~TempFolder()
    {
        // The overload with an error code does not report failures by exception; one leaving a
        // destructor would end the whole test program.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// A program of the test, its output and errors added to one log; killed at
// the end, with all it started, if it still runs.
class Child {
public:
    Child(std::vector<std::string> args, const std::string& outFile)
        : process_({std::move(args), {}, {}, outFile, outFile, true})
    {}

    bool Running() { return process_.Running(); }
    std::optional<int> Wait(std::chrono::milliseconds limit) { return process_.Wait(limit); }
    // Sends the signal and hands back what Wait gives. The tests below expect 0 after a SIGTERM
    // the gateway handles, and 128 plus the signal number after a kill: 137 for SIGKILL.
    std::optional<int> Stop(int signal, std::chrono::milliseconds limit)
    {
        process_.Send(signal);
        return process_.Wait(limit);
    }

private:
    rig::Process process_;
};

// Two LED gears with short addresses 0 and 1 and random addresses 0x100000 and 0x100001. The
// device address stays at its default, 1.1.5, which the Gateway class below waits for in the log.
gateway::LineFile TwoGears()
{
    gateway::LineFile line;
    line.seed = 7;
    for (std::uint8_t address : {0, 1}) {
        gateway::GearState gear;
        gear.deviceType = 6;
        gear.shortAddress = address;
        gear.randomAddress = 0x100000u + address;
        line.gears.push_back(gear);
    }
    return line;
}

// lumar-gateway on a free port of `host`, serving a line file of two gears.
class Gateway {
public:
    // Writes the line file, starts the program on it and waits until the log names the port. If
    // that does not come within 10 s, port_ stays 0; the tests check for this first and print the
    // log. Creating a second one in the same folder would overwrite the line file of the first.
    Gateway(const TempFolder& folder, std::vector<std::string> extra = {}, const std::string& host = "127.0.0.1",
            const gateway::LineFile& lineFile = TwoGears())
        : folder_(folder)
    {
        gateway::saveLineFile(line(), lineFile);
        // Port 0 lets the kernel choose a free one, so tests running side by side do not collide.
        // The real number is known only from the log.
        std::vector<std::string> args{LUMAR_GATEWAY_PATH, "--line", line(), "--listen", host + ":0"};
        args.insert(args.end(), extra.begin(), extra.end());
        child_.emplace(args, log());
        // The address is part of the pattern: with a line file for a device other than 1.1.5 the
        // search would find nothing and the port would stay 0.
        const std::regex listening("listening on [0-9.]+:([0-9]+) as 1\\.1\\.5");
        std::smatch found;
        // The match results point into the searched string, so the log text is kept here, outside
        // the lambda, for as long as `found` is read.
        std::string text;
        if (WaitFor([&] { return std::regex_search(text = Log(), found, listening); }, 10s))
            port_ = static_cast<std::uint16_t>(std::stoi(found[1]));
    }
    std::uint16_t port() const { return port_; }
    std::string line() const { return folder_.file("line.json"); }
    std::string log() const { return folder_.file("gateway.log"); }
    std::string Log() const { return ReadAll(log()); }
    Child& process() { return *child_; }

private:
    // A reference, so the folder has to outlive the gateway.
    const TempFolder& folder_;
    // Optional because the process may start only after the constructor's body has written the
    // line file.
    std::optional<Child> child_;
    std::uint16_t port_ = 0;
};

// A raw UDP socket on 127.0.0.1.
class Udp {
public:
    // With port 0 the kernel picks one, and getsockname reads back which. Datagrams sent to the
    // port are queued from the bind on, so an answer that comes before receive() is called is not
    // lost.
    explicit Udp(std::uint16_t port = 0)
    {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(Loopback);
        bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t size = sizeof address;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
    }
    ~Udp() { close(fd_); }
    // A copy would close the same descriptor a second time, perhaps after it was given to another
    // socket.
    Udp(const Udp&) = delete;
    Udp& operator=(const Udp&) = delete;

    int fd() const { return fd_; }
    std::uint16_t port() const { return port_; }
    knx::ip::Endpoint endpoint() const { return {Loopback, port_}; }

    // True if the kernel took the whole datagram, which says nothing of its arrival. The default
    // goes to this machine; the multicast search passes the group instead.
    bool send(const Bytes& datagram, std::uint16_t port, std::uint32_t to = Loopback) const
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(to);
        return sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&address),
                      sizeof address) == static_cast<ssize_t>(datagram.size());
    }
    std::optional<Bytes> receive(std::chrono::milliseconds limit) const
    {
        // Waiting in poll bounds the time; recv alone would block for as long as nothing comes. A
        // timeout and an error both end as no datagram.
        pollfd wait{fd_, POLLIN, 0};
        if (poll(&wait, 1, static_cast<int>(limit.count())) <= 0)
            return std::nullopt;
        // Room for any frame these tests expect; a longer datagram would be cut to this size.
        Bytes buffer(1024);
        const ssize_t got = recv(fd_, buffer.data(), buffer.size(), 0);
        if (got < 0)
            return std::nullopt;
        buffer.resize(static_cast<std::size_t>(got));
        return buffer;
    }
    // The next datagram of `service`, others passed over.
    std::optional<knx::ip::Packet> receive(knx::ip::Service service, std::chrono::milliseconds limit) const
    {
        // One deadline for the whole call, so a stream of other services cannot extend the wait.
        // Each round waits for what is left.
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            // The remaining time is rounded down to whole milliseconds and may be 0 just before
            // the end; at least 1 ms keeps poll from returning without waiting.
            const std::optional<Bytes> datagram = receive(std::max(left, 1ms));
            if (!datagram)
                return std::nullopt;
            std::optional<knx::ip::Packet> packet = knx::ip::DecodePacket(*datagram);
            if (packet && packet->service == service)
                return packet;
        }
        return std::nullopt;
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

Bytes Hpai(const knx::ip::Endpoint& endpoint)
{
    return {8,
            1,
            static_cast<std::uint8_t>(endpoint.address >> 24),
            static_cast<std::uint8_t>(endpoint.address >> 16),
            static_cast<std::uint8_t>(endpoint.address >> 8),
            static_cast<std::uint8_t>(endpoint.address),
            static_cast<std::uint8_t>(endpoint.port >> 8),
            static_cast<std::uint8_t>(endpoint.port)};
}

Bytes Concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The same end point serves for control and data, as RawClient has one socket. The last four bytes
// ask for a tunnel: length 4, connection type 4, link layer 2 and a reserved 0.
Bytes ConnectRequest(const knx::ip::Endpoint& control)
{
    return knx::ip::EncodePacket(knx::ip::Service::CONNECT_REQUEST,
                                 Concat(Concat(Hpai(control), Hpai(control)), {4, 4, 2, 0}));
}

// A raw tunnelling client: connects, sends L_Data.req frames in order.
struct RawClient {
    Udp socket;
    // Given by the gateway in its CONNECT_RESPONSE and repeated in each request and
    // acknowledgement.
    std::uint8_t channel = 0;
    knx::IndividualAddress address = 0;
    // Number of the next request. It starts at 0 with the tunnel and wraps from 255 to 0 by its
    // type.
    std::uint8_t sequence = 0;

    // A granted response has 14 bytes: channel, status, 8 bytes of data end point and 4 bytes of
    // connection data that end with the tunnel's address. A refusal has two, such as 00 24, and
    // fails the length check, so the later bytes are read only when they are there.
    bool connect(std::uint16_t port)
    {
        socket.send(ConnectRequest(socket.endpoint()), port);
        const auto response = socket.receive(knx::ip::Service::CONNECT_RESPONSE, 3s);
        if (!response || response->body.size() != 14 || response->body[1] != 0)
            return false;
        channel = response->body[0];
        // Bytes 0x11 and 0xFC give 0x11FC, which is 1.1.252.
        address = static_cast<knx::IndividualAddress>(response->body[12] << 8 | response->body[13]);
        return true;
    }
    // Returns without waiting for the TUNNELLING_ACK, so two calls in a row put two requests under
    // way. The number moves on even if the request is lost.
    void send(std::uint16_t port, const knx::LData& frame)
    {
        socket.send(knx::ip::EncodePacket(knx::ip::Service::TUNNELLING_REQUEST,
                                          knx::ip::TunnellingRequestBody(channel, sequence++, knx::EncodeCemi(frame))),
                    port);
    }
    void ack(std::uint16_t port, std::uint8_t theirSequence)
    {
        socket.send(
            knx::ip::EncodePacket(knx::ip::Service::TUNNELLING_ACK,
                                  knx::ip::TunnellingAckBody(channel, theirSequence, knx::ip::Status::E_NO_ERROR)),
            port);
    }
    // Waits for a datagram of `service`, acknowledging the gateway's
    // TUNNELLING_REQUESTs meanwhile (their frames kept in `frames`), as a
    // client that keeps its tunnel does.
    std::optional<knx::ip::Packet> await(std::uint16_t port, knx::ip::Service service, std::chrono::milliseconds limit)
    {
        // A fixed deadline, so the gateway's own requests, answered along the way, do not prolong
        // the wait.
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            const std::optional<Bytes> datagram = socket.receive(std::max(left, 1ms));
            std::optional<knx::ip::Packet> packet = datagram ? knx::ip::DecodePacket(*datagram) : std::nullopt;
            // No datagram, or one that does not decode, leads back to the check of the deadline
            // instead of ending the wait.
            if (!packet)
                continue;
            if (packet->service == knx::ip::Service::TUNNELLING_REQUEST) {
                const auto request = knx::ip::DecodeTunnellingRequest(packet->body);
                // The acknowledgement goes out before the frame is looked at. Without it the
                // gateway would repeat the request and then close the tunnel, even while the test
                // waits for something else.
                ack(port, request->sequence);
                if (const auto frame = knx::DecodeCemi(request->cemi))
                    frames.push_back(*frame);
            }
            if (packet->service == service)
                return packet;
        }
        return std::nullopt;
    }
    // Frames pile up over several calls of await(). A test that looks for a new one clears the
    // list before it asks.
    std::vector<knx::LData> frames;
};

// A link layer request as a client hands it to the tunnel. With source 0 the gateway puts in the
// tunnel's own address, so most callers leave it open.
knx::LData Request(knx::IndividualAddress source, knx::IndividualAddress destination, Bytes tpdu)
{
    return {knx::CemiCode::L_Data_req, 0xBC, 0x60, source, destination, std::move(tpdu)};
}

// knxd as a tunnelling client of the gateway, with its client socket.
class Knxd {
public:
    // The gateway's port goes into the bus URL; ownPort, if given, fixes the UDP port knxd sends
    // from, which matters when it has to come back as the same client. Otherwise knxd's port is
    // left open. Each name gets its own socket and log in the folder.
    Knxd(const TempFolder& folder, const std::string& name, std::uint16_t gatewayPort, std::uint16_t ownPort = 0)
        : socket_(folder.file(name + ".sock"))
    {
        std::string bus = "ipt:127.0.0.1:" + std::to_string(gatewayPort);
        if (ownPort)
            bus += ":" + std::to_string(ownPort);
        child_.emplace(std::vector<std::string>{"knxd", "-e", "0.0.1", "-E", "0.0.2:8", "-u", socket_, "-b", bus},
                       folder.file(name + ".log"));
    }
    std::string url() const { return "local:" + socket_; }
    // Shows only that knxd has created its client socket. Whether its tunnel is up is read from
    // the gateway's log, and the tests wait for both.
    bool ready() const { return std::filesystem::exists(socket_); }
    Child& process() { return *child_; }

private:
    std::string socket_;
    std::optional<Child> child_;
};

// Looks in the two usual places. Tests that need knxd skip themselves when it is in neither.
bool KnxdInstalled() { return access("/usr/bin/knxd", X_OK) == 0 || access("/usr/local/bin/knxd", X_OK) == 0; }

// A transport connection to the device through knxd's client socket,
// telegrams as bytes: what a tool does to read or write the device.
class DeviceThroughKnxd {
public:
    // 0x1105 is 1.1.5: four bits of area, four of line, eight of device. If knxd cannot be reached
    // or refuses the transport connection, connection_ is null, and the public methods report
    // failure without sending.
    explicit DeviceThroughKnxd(const std::string& url, knx::IndividualAddress device = 0x1105) : device_(device)
    {
        connection_ = EIBSocketURL(url.c_str());
        if (connection_ && EIBOpenT_TPDU(connection_, 0) == -1) {
            EIBClose(connection_);
            connection_ = nullptr;
        }
    }
    ~DeviceThroughKnxd()
    {
        if (connection_)
            EIBClose(connection_);
    }
    DeviceThroughKnxd(const DeviceThroughKnxd&) = delete;
    DeviceThroughKnxd& operator=(const DeviceThroughKnxd&) = delete;

    // A_DeviceDescriptor_Read in a connection of its own.
    std::optional<std::uint16_t> maskVersion()
    {
        if (!connection_)
            return std::nullopt;
        // The device takes numbered data only within a connection, so this comes first, and a new
        // connection starts counting at 0. That is why the frames below can use fixed bytes.
        send({0x80});        // T_Connect
        send({0x43, 0x00});  // T_Data_Connected 0, A_DeviceDescriptor_Read 0
        // 0x43 0x40 is the response with sequence number 0, followed by two bytes of mask version.
        // The device's T_ACK arrives before it and is passed over, being one byte long.
        const std::optional<Bytes> answer =
            await([](const Bytes& t) { return t.size() == 4 && t[0] == 0x43 && t[1] == 0x40; });
        // Both are sent even without an answer, so the device is not left with an open connection
        // that would stand in the way of the next one.
        send({0xC2});  // T_ACK 0
        send({0x81});  // T_Disconnect
        if (!answer)
            return std::nullopt;
        return static_cast<std::uint16_t>((*answer)[2] << 8 | (*answer)[3]);
    }

    // A_Memory_Write of the transaction block: one DALI exchange.
    bool writeBlock(const Bytes& block) { return writeMemory(0xF123, block); }

    // A_Memory_Write in a connection of its own, acknowledged.
    bool writeMemory(std::uint16_t address, const Bytes& bytes)
    {
        if (!connection_)
            return false;
        send({0x80});
        // The number of bytes shares the octet with the service code: a block of 8 for 0xF123
        // starts 42 88 F1 23. It has the low four bits, so one call can carry at most 15 bytes.
        send(Concat({0x42, static_cast<std::uint8_t>(0x80 | bytes.size()), static_cast<std::uint8_t>(address >> 8),
                     static_cast<std::uint8_t>(address)},
                    bytes));
        // 0xC2 is the T_ACK for number 0: the device received the telegram. What the write did has
        // to be checked elsewhere, in the log or the line file.
        const bool acknowledged = await([](const Bytes& t) { return t.size() == 1 && t[0] == 0xC2; }).has_value();
        send({0x81});
        return acknowledged;
    }

private:
    // knxd's client protocol by hand (EIBSendTPDU refuses a one-byte TPDU
    // such as T_Connect): a 16-bit length, the packet type, destination, TPDU.
    void send(const Bytes& tpdu)
    {
        // The length leaves out its own two bytes and counts type, destination and TPDU. For a
        // T_Connect that is 2 + 2 + 1 = 5.
        const std::size_t size = 4 + tpdu.size();
        Bytes packet{static_cast<std::uint8_t>(size >> 8),
                     static_cast<std::uint8_t>(size),
                     static_cast<std::uint8_t>(EIB_APDU_PACKET >> 8),
                     static_cast<std::uint8_t>(EIB_APDU_PACKET),
                     static_cast<std::uint8_t>(device_ >> 8),
                     static_cast<std::uint8_t>(device_)};
        packet.insert(packet.end(), tpdu.begin(), tpdu.end());
        // If knxd has gone, MSG_NOSIGNAL turns the SIGPIPE that would end the test program into an
        // error. The result is not looked at; the missing answer then shows in await().
        const ssize_t wrote = ::send(EIB_Poll_FD(connection_), packet.data(), packet.size(), MSG_NOSIGNAL);
        (void)wrote;
    }

    // Returns the first telegram from the device that `wanted` accepts and drops the others. Gives
    // up after 5 s, or at once when the library reports an error.
    template <typename Wanted>
    std::optional<Bytes> await(Wanted wanted)
    {
        const auto end = Clock::now() + 5s;
        while (Clock::now() < end) {
            // Asks the library whether a whole packet is there before fetching it, because
            // EIBGetTPDU would block past the deadline. The poll below sleeps 100 ms at most
            // between two looks.
            if (EIB_Poll_Complete(connection_) == 0) {
                pollfd fd{EIB_Poll_FD(connection_), POLLIN, 0};
                poll(&fd, 1, 100);
                continue;
            }
            std::uint8_t buffer[256];
            eibaddr_t source = 0;
            const int length = EIBGetTPDU(connection_, sizeof buffer, buffer, &source);
            if (length < 0)
                return std::nullopt;
            Bytes tpdu(buffer, buffer + length);
            if (source == device_ && wanted(tpdu))
                return tpdu;
        }
        return std::nullopt;
    }

    knx::IndividualAddress device_;
    EIBConnection* connection_ = nullptr;
};

// A broadcast telegram (group address 0) through knxd, as a tool sends
// A_IndividualAddress_Write; `apdu` from its first byte.
bool BroadcastThroughKnxd(const std::string& url, const Bytes& apdu)
{
    // The connection lasts for this one telegram. True means that knxd took it; whether the device
    // acted on it is seen in the gateway's log.
    EIBConnection* connection = EIBSocketURL(url.c_str());
    if (!connection)
        return false;
    // The 1 opens the connection for writing only, so no broadcasts are queued for a reader that
    // does not exist.
    const bool sent = EIBOpenT_Broadcast(connection, 1) != -1 &&
                      EIBSendAPDU(connection, static_cast<int>(apdu.size()), apdu.data()) != -1;
    EIBClose(connection);
    return sent;
}

// ---------------------------------------------------------------- discovery

constexpr std::size_t DeviceDibAt = 8;  // in a SEARCH_RESPONSE body, after the HPAI

// Checks the two description blocks, 54 bytes about the device and 6 about its services. Discovery
// and description must give the same ones, so several tests share this. A failed ASSERT leaves
// only this function, not the calling test.
void ExpectTheDevice(const Bytes& dibs)
{
    ASSERT_EQ(dibs.size(), 54u + 6u);
    EXPECT_EQ(dibs[0], 54);
    EXPECT_EQ(dibs[1], 0x01) << "DEVICE_INFO";
    EXPECT_EQ(dibs[2], 0x02) << "TP1";
    EXPECT_EQ(dibs[4] << 8 | dibs[5], 0x1105) << "1.1.5";
    // Bytes 8 to 13 hold the serial number, 14 to 17 the multicast address and 18 to 23 the MAC
    // address; the name starts at 24.
    EXPECT_EQ(Bytes(dibs.begin() + 8, dibs.begin() + 14), (Bytes{0x00, 0x83, 0, 0, 0, 0x01})) << "the serial number";
    EXPECT_EQ(Bytes(dibs.begin() + 18, dibs.begin() + 24), (Bytes{0x02, 0x83, 0, 0, 0, 0x01}))
        << "a MAC address of its own, from the serial number";
    // Read as a C string, which relies on the zeros that fill the rest of the 30-byte name field.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(dibs.data() + 24)), "lumar-gateway");
    // Length and block type, then pairs of service family and version: 2 in version 1 and 4 in
    // version 1.
    EXPECT_EQ(Bytes(dibs.begin() + 54, dibs.end()), (Bytes{6, 0x02, 0x02, 1, 0x04, 1})) << "core, tunnelling";
}

TEST(GatewayDiscovery, UnicastRequestsAreAnsweredWithTheAddressTheyReachedNotTheWildcard)
{
    TempFolder folder;
    Gateway gateway(folder, {}, "0.0.0.0");
    ASSERT_NE(gateway.port(), 0) << gateway.Log();
    Udp client;

    client.send(knx::ip::EncodePacket(knx::ip::Service::SEARCH_REQUEST, Hpai(client.endpoint())), gateway.port());
    const auto search = client.receive(knx::ip::Service::SEARCH_RESPONSE, 3s);
    ASSERT_TRUE(search) << gateway.Log();
    EXPECT_EQ(Bytes(search->body.begin(), search->body.begin() + 8), Hpai({Loopback, gateway.port()}));
    ExpectTheDevice(Bytes(search->body.begin() + DeviceDibAt, search->body.end()));

    // An end point of zeros makes the gateway answer to the sender of the datagram. The answer
    // arriving on the same socket is the proof.
    client.send(knx::ip::EncodePacket(knx::ip::Service::DESCRIPTION_REQUEST, Hpai({})), gateway.port());  // NAT
    const auto description = client.receive(knx::ip::Service::DESCRIPTION_RESPONSE, 3s);
    ASSERT_TRUE(description);
    ExpectTheDevice(description->body);

    client.send(ConnectRequest(client.endpoint()), gateway.port());
    const auto connected = client.receive(knx::ip::Service::CONNECT_RESPONSE, 3s);
    ASSERT_TRUE(connected);
    // The end point follows channel and status, so it takes bytes 2 to 9. Like the control end
    // point it must carry the address reached.
    EXPECT_EQ(Bytes(connected->body.begin() + 2, connected->body.begin() + 10), Hpai({Loopback, gateway.port()}))
        << "the data end point";
}

TEST(GatewayDiscovery, ASearchOnTheMulticastGroupIsAnswered)
{
    TempFolder folder;
    Gateway gateway(folder);
    ASSERT_NE(gateway.port(), 0) << gateway.Log();
    // Multicast on the loopback interface depends on the system. The gateway goes on without it
    // and logs that, so the test is skipped and not failed.
    if (gateway.Log().find("no discovery by multicast") != std::string::npos)
        GTEST_SKIP() << "the kernel refused the gateway the group 224.0.23.12 on 127.0.0.1: " << gateway.Log();

    Udp client;
    const in_addr loopback{htonl(Loopback)};
    const int on = 1;
    // The request has to leave by the loopback interface and be looped back to sockets on this
    // machine; otherwise the gateway beside it would not hear the search.
    if (setsockopt(client.fd(), IPPROTO_IP, IP_MULTICAST_IF, &loopback, sizeof loopback) != 0 ||
        setsockopt(client.fd(), IPPROTO_IP, IP_MULTICAST_LOOP, &on, sizeof on) != 0 ||
        !client.send(knx::ip::EncodePacket(knx::ip::Service::SEARCH_REQUEST, Hpai(client.endpoint())),
                     knx::ip::DefaultPort, knx::ip::SystemSetupMulticast))
        GTEST_SKIP() << "no multicast on 127.0.0.1 here: " << std::strerror(errno);

    // Other gateways of tests running beside this one may answer too.
    bool ours = false;
    // Responses of others are recognised by their end point and passed over. The loop ends with
    // our gateway's response or after 3 s of silence.
    while (!ours) {
        const auto response = client.receive(knx::ip::Service::SEARCH_RESPONSE, 3s);
        if (!response)
            break;
        ours = Bytes(response->body.begin(), response->body.begin() + 8) == Hpai({Loopback, gateway.port()});
        if (ours)
            ExpectTheDevice(Bytes(response->body.begin() + DeviceDibAt, response->body.end()));
    }
    EXPECT_TRUE(ours) << gateway.Log();
}

// ---------------------------------------------------------------- tunnels

TEST(GatewayTunnels, TwoKnxdAtOnceEachOnATunnelOfItsOwnAndAThirdClientIsRefused)
{
    if (!KnxdInstalled())
        GTEST_SKIP() << "knxd is not installed";
    TempFolder folder;
    Gateway gateway(folder, {"--tunnels", "2"});
    ASSERT_NE(gateway.port(), 0) << gateway.Log();
    Knxd first(folder, "knxd1", gateway.port());
    Knxd second(folder, "knxd2", gateway.port());
    // Both tunnels have to be logged and both client sockets present before anything is sent,
    // since the two knxd start at their own pace.
    ASSERT_TRUE(
        WaitFor([&] { return Count(gateway.Log(), "tunnel opened") == 2 && first.ready() && second.ready(); }, 10s))
        << gateway.Log();
    // Two tunnels get the last two addresses of the line, 1.1.254 and 1.1.255.
    EXPECT_NE(gateway.Log().find("address 1.1.254"), std::string::npos) << gateway.Log();
    EXPECT_NE(gateway.Log().find("address 1.1.255"), std::string::npos) << gateway.Log();

    DeviceThroughKnxd one(first.url());
    DeviceThroughKnxd two(second.url());
    EXPECT_EQ(one.maskVersion(), 0x0705) << ReadAll(folder.file("knxd1.log"));
    EXPECT_EQ(two.maskVersion(), 0x0705);

    Udp third;
    third.send(ConnectRequest(third.endpoint()), gateway.port());
    const auto refused = third.receive(knx::ip::Service::CONNECT_RESPONSE, 3s);
    ASSERT_TRUE(refused);
    // Channel 0 and the status, with no end point or address after them, since nothing was opened.
    EXPECT_EQ(refused->body, (Bytes{0, 0x24})) << "E_NO_MORE_CONNECTIONS";
    EXPECT_TRUE(first.process().Running());
    EXPECT_TRUE(second.process().Running());
}

TEST(GatewayTunnels, AKnxdKilledAndRestartedOnItsPortGetsItsTunnelBackAtOnce)
{
    if (!KnxdInstalled())
        GTEST_SKIP() << "knxd is not installed";
    TempFolder folder;
    // With a single tunnel, the second knxd can get in only if the gateway gives up the dead
    // one's.
    Gateway gateway(folder, {"--tunnels", "1"});
    ASSERT_NE(gateway.port(), 0) << gateway.Log();
    std::uint16_t knxdPort = 0;
    {
        // Bound just long enough to learn a free number. The block closes the socket, as knxd
        // could not bind the port otherwise. Using it for both runs makes the restarted knxd the
        // same end point to the gateway.
        Udp free;  // a free port, given back for knxd to take
        knxdPort = free.port();
    }
    std::optional<Knxd> knxd(std::in_place, folder, "knxd1", gateway.port(), knxdPort);
    ASSERT_TRUE(WaitFor([&] { return Count(gateway.Log(), "tunnel opened") == 1 && knxd->ready(); }, 10s))
        << gateway.Log();
    // SIGKILL leaves knxd no chance to sign off, so the gateway still regards the tunnel as open.
    knxd->process().Stop(SIGKILL, 5s);  // its DISCONNECT never comes
    knxd.reset();

    const auto restarted = Clock::now();
    // A new name means a new socket path. The killed knxd leaves its socket file behind, and under
    // the old name ready() would be true before the new process listens.
    knxd.emplace(folder, "knxd2", gateway.port(), knxdPort);
    ASSERT_TRUE(WaitFor([&] { return Count(gateway.Log(), "tunnel opened") == 2 && knxd->ready(); }, 10s))
        << gateway.Log();
    EXPECT_LT(Clock::now() - restarted, 10s) << "not after the 120 s heartbeat";
    DeviceThroughKnxd device(knxd->url());
    EXPECT_EQ(device.maskVersion(), 0x0705);
    EXPECT_TRUE(knxd->process().Running()) << ReadAll(folder.file("knxd2.log"));
}

TEST(GatewayTunnels, AHostileLocalSenderCanNeitherEndNorTakeNorFeedKnxdsTunnel)
{
    if (!KnxdInstalled())
        GTEST_SKIP() << "knxd is not installed";
    TempFolder folder;
    Gateway gateway(folder);
    ASSERT_NE(gateway.port(), 0) << gateway.Log();
    Knxd knxd(folder, "knxd", gateway.port());
    ASSERT_TRUE(WaitFor([&] { return Count(gateway.Log(), "tunnel opened") == 1 && knxd.ready(); }, 10s))
        << gateway.Log();
    std::smatch found;
    // Kept in a variable because the match results point into it; they are used again in the loops
    // below.
    const std::string opened = gateway.Log();
    ASSERT_TRUE(
        std::regex_search(opened, found, std::regex("tunnel opened for 127\\.0\\.0\\.1:([0-9]+): channel ([0-9]+)")));
    // The end point knxd is known by. The stranger writes it into its requests, while its
    // datagrams still come from another port.
    const knx::ip::Endpoint victim{Loopback, static_cast<std::uint16_t>(std::stoi(found[1]))};

    Udp stranger;
    // Three rounds over channels 1 to 255, so the open channel is among them without being looked
    // up.
    for (int round = 0; round < 3; ++round) {
        for (int channel = 1; channel < 256; ++channel) {
            const auto c = static_cast<std::uint8_t>(channel);
            stranger.send(
                knx::ip::EncodePacket(knx::ip::Service::DISCONNECT_REQUEST, knx::ip::ChannelRequestBody(c, victim)),
                gateway.port());
            stranger.send(knx::ip::EncodePacket(knx::ip::Service::CONNECTIONSTATE_REQUEST,
                                                knx::ip::ChannelRequestBody(c, victim)),
                          gateway.port());
        }
        stranger.send(ConnectRequest(victim), gateway.port());  // naming knxd's control end point
        // All 256 sequence numbers, so that one of them is the number the gateway expects next. A
        // request that failed merely by its number would prove nothing about the sender being
        // checked.
        for (int sequence = 0; sequence < 256; ++sequence)      // T_Disconnect into knxd's tunnel
            stranger.send(
                knx::ip::EncodePacket(knx::ip::Service::TUNNELLING_REQUEST,
                                      knx::ip::TunnellingRequestBody(static_cast<std::uint8_t>(std::stoi(found[2])),
                                                                     static_cast<std::uint8_t>(sequence),
                                                                     knx::EncodeCemi(Request(0x0002, 0x1105, {0x81})))),
                gateway.port());
    }
    // The datagrams are still queued when the loop ends. The pause lets the gateway work through
    // them before its log is read.
    std::this_thread::sleep_for(300ms);

    // Taken before the test uses the device itself: maskVersion() ends with a T_Disconnect of its
    // own, which must not enter the counts below.
    const std::string log = gateway.Log();
    DeviceThroughKnxd device(knxd.url());
    EXPECT_EQ(device.maskVersion(), 0x0705) << gateway.Log();
    EXPECT_EQ(Count(log, "tunnel opened"), 1u) << log;
    EXPECT_EQ(Count(log, "closed"), 0u) << log;
    EXPECT_EQ(Count(log, "T_Disconnect"), 0u) << "nothing of the stranger was served: " << log;
    EXPECT_GE(Count(log, "refused"), 1u) << log;
    // Four kinds were sent: disconnect, connection state, connect and tunnelling request. Together
    // they are well over two thousand datagrams, so a line for each would flood the log.
    EXPECT_LE(Count(log, "refused"), 4u) << "once per kind, not per datagram: " << log;
    EXPECT_TRUE(knxd.process().Running());
}

TEST(GatewayTunnels, ASourceLeftOpenIsTheTunnelsAddressAndTheAnswersComeToIt)
{
    TempFolder folder;
    Gateway gateway(folder);
    ASSERT_NE(gateway.port(), 0) << gateway.Log();
    RawClient client;
    ASSERT_TRUE(client.connect(gateway.port())) << gateway.Log();
    // The first of the gateway's tunnel addresses when no number of tunnels is given.
    EXPECT_EQ(client.address, 0x11FC) << "1.1.252";

    client.send(gateway.port(), Request(0x0000, 0x1105, {0x80}));        // T_Connect
    client.send(gateway.port(), Request(0x0000, 0x1105, {0x43, 0x00}));  // A_DeviceDescriptor_Read
    std::vector<knx::LData> frames;
    // Reads from the socket directly and acknowledges by hand, keeping the frames in the order
    // they came. Unacknowledged, the first request would hold up the ones after it.
    WaitFor(
        [&] {
            const auto packet = client.socket.receive(knx::ip::Service::TUNNELLING_REQUEST, 100ms);
            if (packet) {
                const auto request = knx::ip::DecodeTunnellingRequest(packet->body);
                client.ack(gateway.port(), request->sequence);
                if (const auto frame = knx::DecodeCemi(request->cemi))
                    frames.push_back(*frame);
            }
            return frames.size() >= 4;  // two confirmations, T_ACK, the response
        },
        5s);
    ASSERT_GE(frames.size(), 4u) << gateway.Log();
    EXPECT_EQ(frames[0].code, knx::CemiCode::L_Data_con);
    // The request went out with source 0; the confirmation shows the address the gateway put in.
    EXPECT_EQ(frames[0].source, 0x11FC);
    EXPECT_EQ(frames[0].control1 & knx::cemi::ConfirmError, 0);
    // Searched for and not taken by position, since only the first frame's place is checked here.
    // The size and second byte tell the response from the one-byte T_ACK.
    const auto response = std::find_if(frames.begin(), frames.end(), [](const knx::LData& f) {
        return f.code == knx::CemiCode::L_Data_ind && f.tpdu.size() == 4 && f.tpdu[1] == 0x40;
    });
    ASSERT_NE(response, frames.end());
    EXPECT_EQ(response->destination, 0x11FC) << "A_DeviceDescriptor_Response to the tunnel's address";
    EXPECT_EQ(response->tpdu, (Bytes{0x43, 0x40, 0x07, 0x05}));
}

TEST(GatewayTunnels, AConfirmationNobodyAcknowledgesIsRepeatedOnceThenTheTunnelIsClosed)
{
    TempFolder folder;
    Gateway gateway(folder);
    ASSERT_NE(gateway.port(), 0) << gateway.Log();
    RawClient client;
    ASSERT_TRUE(client.connect(gateway.port())) << gateway.Log();

    // 0x1163 is 1.1.99. With no device there to acknowledge the telegram on the line, its
    // confirmation has to be negative.
    client.send(gateway.port(), Request(0x0000, 0x1163, {0x80}));  // T_Connect to 1.1.99, nobody
    const auto sent = Clock::now();
    // Uses the plain receive, not await(), because await() would acknowledge the request and
    // nothing would be repeated.
    const auto first = client.socket.receive(knx::ip::Service::TUNNELLING_REQUEST, 3s);
    ASSERT_TRUE(first);
    const auto confirmation = knx::DecodeCemi(knx::ip::DecodeTunnellingRequest(first->body)->cemi);
    ASSERT_TRUE(confirmation);
    EXPECT_EQ(confirmation->code, knx::CemiCode::L_Data_con);
    EXPECT_EQ(confirmation->control1 & knx::cemi::ConfirmError, knx::cemi::ConfirmError) << "negative";

    // We never acknowledge it.
    const auto repeat = client.socket.receive(knx::ip::Service::TUNNELLING_REQUEST, 3s);
    ASSERT_TRUE(repeat);
    // The repetition is due after a second; the 900 ms leave some room for the delay between
    // sending and taking the time.
    EXPECT_GE(Clock::now() - sent, 900ms);
    // The sequence number must not move on. A client that had received the first copy recognises
    // the second by it and does not take the frame twice.
    EXPECT_EQ(repeat->body, first->body) << "the same request, the same sequence number";
    const auto disconnect = client.socket.receive(knx::ip::Service::DISCONNECT_REQUEST, 3s);
    ASSERT_TRUE(disconnect) << gateway.Log();
    EXPECT_EQ(disconnect->body[0], client.channel);
    EXPECT_TRUE(WaitFor([&] { return gateway.Log().find("not acknowledged") != std::string::npos; }, 3s))
        << gateway.Log();

    RawClient again;  // the tunnel is free again at once
    EXPECT_TRUE(again.connect(gateway.port())) << gateway.Log();
}

TEST(GatewayTunnels, AnotherTunnelIsAnsweredAtOnceWhileTheDeviceSpendsASlowReadOnItsLine)
{
    TempFolder folder;
    gateway::LineFile slow = TwoGears();
    // Makes a read last 1.5 s, longer than the second a client waits for an acknowledgement. A
    // gateway that stood still during the read would be caught by the probes.
    slow.timing.readMs = 1500;
    Gateway gateway(folder, {}, "127.0.0.1", slow);
    ASSERT_NE(gateway.port(), 0) << gateway.Log();
    RawClient tool;
    RawClient other;
    ASSERT_TRUE(tool.connect(gateway.port())) << gateway.Log();
    ASSERT_TRUE(other.connect(gateway.port())) << gateway.Log();

    tool.send(gateway.port(), Request(0x0000, 0x1105, {0x80}));                    // T_Connect
    tool.send(gateway.port(), Request(0x0000, 0x1105, {0x42, 0x08, 0xF1, 0x23}));  // A_Memory_Read 0xF123, 8
    const auto asked = Clock::now();
    // One acknowledgement for each request above. They confirm receipt by the gateway and must
    // come before the read is done, hence the limit of 1 s.
    ASSERT_TRUE(tool.await(gateway.port(), knx::ip::Service::TUNNELLING_ACK, 1s));
    ASSERT_TRUE(tool.await(gateway.port(), knx::ip::Service::TUNNELLING_ACK, 1s));

    // Twelve bytes are two of transport and service code, two of address and eight of data. The
    // masks leave out the sequence number and the count, so any number fits.
    const auto isResponse = [](const knx::LData& f) {  // A_Memory_Response
        return f.code == knx::CemiCode::L_Data_ind && f.tpdu.size() == 12 && (f.tpdu[0] & 0x03) == 0x02 &&
               (f.tpdu[1] & 0xF0) == 0x40;
    };
    const auto answered = [&] { return std::any_of(tool.frames.begin(), tool.frames.end(), isResponse); };

    // While the read takes its 1.5 s, the other tunnel's frames are
    // acknowledged at once: a client repeats after 1 s and then drops its
    // tunnel. The bound leaves room for a busy machine.
    std::chrono::steady_clock::duration slowest{};
    for (int probe = 0; probe < 5; ++probe) {
        // No acknowledgement is due here, so this spends up to 200 ms answering requests. Five
        // rounds take about a second and keep the probes inside the 1.5 s of the read.
        tool.await(gateway.port(), knx::ip::Service::TUNNELLING_ACK, 200ms);  // keeps the tool's tunnel
        const auto sent = Clock::now();
        other.send(gateway.port(), Request(0x0000, 0x0001, {0x00, 0x81}));  // A_GroupValue_Write to 0/0/1
        ASSERT_TRUE(other.await(gateway.port(), knx::ip::Service::TUNNELLING_ACK, 3s)) << gateway.Log();
        slowest = std::max(slowest, Clock::now() - sent);
        // Checked only while the read cannot be over. On a slow machine the probes may run longer,
        // and then an answer is no mistake.
        if (Clock::now() - asked < 1400ms) {
            EXPECT_FALSE(answered()) << "A_Memory_Response before the read's time";
        }
    }
    EXPECT_LT(slowest, 50ms) << gateway.Log();

    // The read itself still takes the line's time.
    ASSERT_TRUE(WaitFor(
        [&] {
            // The wait goes on acknowledging, or the gateway would close the tool's tunnel before
            // the response.
            tool.await(gateway.port(), knx::ip::Service::TUNNELLING_ACK, 50ms);
            return answered();
        },
        5s))
        << gateway.Log();
    const auto response = std::find_if(tool.frames.begin(), tool.frames.end(), isResponse);
    EXPECT_EQ(Bytes(response->tpdu.begin() + 2, response->tpdu.begin() + 4), (Bytes{0xF1, 0x23}));
}

// A tool's stream of block writes to one device: a transport connection,
// then `writes` A_Memory_Writes of the block, each after the T_ACK of the
// one before. The time from the first write to the last T_ACK.
std::optional<Clock::duration> WriteBlocks(RawClient& tool, std::uint16_t port, knx::IndividualAddress device,
                                           int writes)
{
    tool.send(port, Request(0x0000, device, {0x80}));  // T_Connect
    const auto start = Clock::now();
    for (int i = 0; i < writes; ++i) {
        // The number sits in bits 2 to 5 of the first byte and wraps after 15. For i = 5 it is
        // 0x14, which makes the write start with 0x56 and its T_ACK 0xD6.
        const auto number = static_cast<std::uint8_t>((i & 0x0F) << 2);
        // A_Memory_Write 0xF123: broadcast DAPC to level 100 + i.
        tool.send(port, Request(0x0000, device,
                                {static_cast<std::uint8_t>(0x42 | number), 0x88, 0xF1, 0x23, 0, 0, 0, 0, 0xAA, 0xFE,
                                 static_cast<std::uint8_t>(100 + i), 0}));
        // Matches the source as well as the number, since the other device's telegrams may pass on
        // the same line with the same numbers.
        const auto acknowledged = [&] {
            return std::any_of(tool.frames.begin(), tool.frames.end(), [&](const knx::LData& f) {
                return f.code == knx::CemiCode::L_Data_ind && f.source == device &&
                       f.tpdu == Bytes{static_cast<std::uint8_t>(0xC2 | number)};
            });
        };
        const auto end = Clock::now() + 5s;
        // Short slices, because the T_ACK arrives as a frame inside a request, and await() does
        // not return for that. After 5 s without it the stream counts as failed.
        while (!acknowledged() && Clock::now() < end)
            tool.await(port, knx::ip::Service::TUNNELLING_ACK, 20ms);
        if (!acknowledged())
            return std::nullopt;
        // Drops the frames of the finished write. Numbers come round again after 16 writes, and an
        // old T_ACK would then pass for a new one.
        tool.frames.clear();
    }
    // Taken before the T_Disconnect, which no one waits for.
    const auto took = Clock::now() - start;
    tool.send(port, Request(0x0000, device, {0x81}));  // T_Disconnect
    return took;
}

// Two devices behind one interface are on one KNX line: while one tool
// writes to 1.1.5 and another to 1.1.6, each telegram waits until the
// other device's are off the line. The gateways' figures are made short
// here, so that the line's time is most of what the writes take: alone, a
// device's own telegrams follow one another as fast as it serves them;
// together, the two streams take at least most of the line's time of all
// their telegrams (an A_Memory_Write of the block, 19 octets, and its
// T_ACK, 8 octets: 52 ms a write).
TEST(GatewayLine, TwoDevicesBehindOneInterfaceShareTheLinesTime)
{
    TempFolder folder;
    gateway::LineFile quick = TwoGears();
    quick.timing.writeMs = 5;
    quick.timing.commandFrameMs = 5;
    quick.timing.gatewayOpMs = 1;
    // The same settings are used for both files. The second device's is written first, then the
    // address goes back to 1.1.5, which the Gateway constructor saves and looks for in the log.
    quick.device.individualAddress = 0x1106;
    gateway::saveLineFile(folder.file("second.json"), quick);
    quick.device.individualAddress = 0x1105;
    Gateway gateway(folder, {"--device", folder.file("second.json")}, "127.0.0.1", quick);
    ASSERT_NE(gateway.port(), 0) << gateway.Log();
    EXPECT_NE(gateway.Log().find("on the same line: 1.1.6 (" + folder.file("second.json") + ")"), std::string::npos)
        << gateway.Log();
    RawClient first;
    RawClient second;
    ASSERT_TRUE(first.connect(gateway.port())) << gateway.Log();
    ASSERT_TRUE(second.connect(gateway.port())) << gateway.Log();

    constexpr int Writes = 12;
    // 12 times 51'980 us is 623'760 us. Both streams together need about 1.25 s of line time, and
    // the bound below asks for one and a half times a single stream, about 0.94 s.
    const std::chrono::microseconds lineTime{Writes * (33'438 + 18'542)};  // one stream's writes on the line
    // Measured first and on the same gateway, so that the comparison below also holds on a machine
    // that is slow as a whole.
    const std::optional<Clock::duration> alone = WriteBlocks(first, gateway.port(), 0x1105, Writes);
    ASSERT_TRUE(alone) << gateway.Log();

    std::optional<Clock::duration> together[2];
    // Each thread has its own client and its own place in the array, and join comes before either
    // result is read. The assertions stay on the test's own thread.
    std::thread other([&] { together[1] = WriteBlocks(second, gateway.port(), 0x1106, Writes); });
    together[0] = WriteBlocks(first, gateway.port(), 0x1105, Writes);
    other.join();
    ASSERT_TRUE(together[0] && together[1]) << gateway.Log();
    // The slower stream counts, as the line is shared until both have finished.
    const auto both = std::max(*together[0], *together[1]);
    EXPECT_GT(both, lineTime * 3 / 2) << "two streams of " << lineTime.count() << " us each";
    EXPECT_GT(both, *alone * 3 / 2) << "alone: "
                                    << std::chrono::duration_cast<std::chrono::milliseconds>(*alone).count() << " ms";
    // Each device kept what it was sent: its gears at the last level.
    ASSERT_EQ(gateway.process().Stop(SIGTERM, 10s), 0);
    for (const std::string& file : {gateway.line(), folder.file("second.json")})
        EXPECT_EQ(gateway::loadLineFile(file).gears.front().actualLevel, std::optional<std::uint8_t>(100 + Writes - 1))
            << file;
}

// What an engineering tool does first: the device whose button was pressed
// (here: whose programming-mode byte was set) gets its address, which it
// keeps in the line file, also across a restart of the program.
TEST(GatewayDevice, TheAddressAToolGivesInProgrammingModeHoldsAtOnceAndIsKeptInTheLineFile)
{
    if (!KnxdInstalled())
        GTEST_SKIP() << "knxd is not installed";
    TempFolder folder;
    std::optional<Gateway> gateway(std::in_place, folder);
    ASSERT_NE(gateway->port(), 0) << gateway->Log();
    Knxd knxd(folder, "knxd", gateway->port());
    ASSERT_TRUE(WaitFor([&] { return Count(gateway->Log(), "tunnel opened") == 1 && knxd.ready(); }, 10s))
        << gateway->Log();

    // 0x11 0x14 is 0x1114, or 1.1.20. This first telegram comes outside programming mode and must
    // change nothing; the count of log lines below shows that only the second one took effect.
    ASSERT_TRUE(BroadcastThroughKnxd(knxd.url(), {0x00, 0xC0, 0x11, 0x14}));  // A_IndividualAddress_Write 1.1.20
    {
        DeviceThroughKnxd device(knxd.url());
        ASSERT_TRUE(device.writeMemory(0x0060, {0x81})) << "programming mode on, as knxd's progmodeon writes it";
    }
    // Waits for the LED in the log, because the acknowledged write alone does not show that the
    // mode is on when the next broadcast arrives.
    ASSERT_TRUE(WaitFor([&] { return gateway->Log().find("programming LED on") != std::string::npos; }, 3s));
    ASSERT_TRUE(BroadcastThroughKnxd(knxd.url(), {0x00, 0xC0, 0x11, 0x14}));
    ASSERT_TRUE(WaitFor([&] { return gateway->Log().find("the device is now 1.1.20") != std::string::npos; }, 3s))
        << gateway->Log();
    EXPECT_EQ(Count(gateway->Log(), "the device is now"), 1u) << "outside programming mode nothing changed";

    DeviceThroughKnxd renamed(knxd.url(), 0x1114);
    EXPECT_EQ(renamed.maskVersion(), 0x0705) << gateway->Log();
    RawClient tool;  // who acknowledges on the line now
    ASSERT_TRUE(tool.connect(gateway->port()));
    // The old address must have nobody left to acknowledge, which makes the confirmation negative;
    // the new one must be acknowledged at link level.
    for (const auto& [address, heard] : {std::pair{0x1105, false}, std::pair{0x1114, true}}) {
        const auto to = static_cast<knx::IndividualAddress>(address);
        const auto isConfirmation = [&](const knx::LData& f) {
            return f.code == knx::CemiCode::L_Data_con && f.destination == to;
        };
        // Without this, a frame kept from an earlier round could be searched along with the new
        // ones.
        tool.frames.clear();
        // A T_Disconnect can be sent without a connection and leaves none behind, which makes it a
        // good probe for who listens at an address.
        tool.send(gateway->port(), Request(0x0000, to, {0x81}));  // T_Disconnect
        ASSERT_TRUE(WaitFor(
            [&] {
                tool.await(gateway->port(), knx::ip::Service::TUNNELLING_ACK, 50ms);
                return std::any_of(tool.frames.begin(), tool.frames.end(), isConfirmation);
            },
            3s));
        const auto confirmation = std::find_if(tool.frames.begin(), tool.frames.end(), isConfirmation);
        EXPECT_EQ((confirmation->control1 & knx::cemi::ConfirmError) == 0, heard) << knx::FormatIndividualAddress(to);
    }

    // The file is written some time after the change. A read that fails counts as not yet, so
    // WaitFor tries again.
    const auto kept = [&] {
        try {
            return gateway::loadLineFile(gateway->line()).device.individualAddress == 0x1114;
        } catch (const gateway::LineFileError&) {
            return false;
        }
    };
    EXPECT_TRUE(WaitFor(kept, 3s)) << ReadAll(gateway->line());
    EXPECT_EQ(gateway->process().Stop(SIGTERM, 5s), 0);

    // Started as a plain Child: the Gateway class would first save its own line file over the one
    // to be checked, and would look for 1.1.5 in the log.
    Child again({LUMAR_GATEWAY_PATH, "--line", gateway->line(), "--listen", "127.0.0.1:0"}, folder.file("again.log"));
    EXPECT_TRUE(WaitFor([&] { return ReadAll(folder.file("again.log")).find(" as 1.1.20") != std::string::npos; }, 10s))
        << ReadAll(folder.file("again.log"));
}

// ---------------------------------------------------------------- the line file

TEST(GatewayLineFile, AChangeIsInTheFileWithinASecondSoKillNineLosesNothing)
{
    if (!KnxdInstalled())
        GTEST_SKIP() << "knxd is not installed";
    TempFolder folder;
    Gateway gateway(folder);
    ASSERT_NE(gateway.port(), 0) << gateway.Log();
    Knxd knxd(folder, "knxd", gateway.port());
    ASSERT_TRUE(WaitFor([&] { return Count(gateway.Log(), "tunnel opened") == 1 && knxd.ready(); }, 10s))
        << gateway.Log();

    DeviceThroughKnxd device(knxd.url());
    // The DALI frame is in bytes 5 and 6: address byte 0xFE is a level for all gears, and 100 is
    // the level.
    ASSERT_TRUE(device.writeBlock({0, 0, 0, 0, 0xAA, 0xFE, 100, 0}))
        << "broadcast DIRECT ARC POWER 100: " << gateway.Log();
    // Reads the file the way the gateway would at its next start. Both gears must have the level;
    // a file that cannot be loaded counts as not changed yet.
    const auto levelsAre100 = [&] {
        try {
            const gateway::LineFile line = gateway::loadLineFile(gateway.line());
            return std::all_of(line.gears.begin(), line.gears.end(),
                               [](const gateway::GearState& g) { return g.actualLevel == 100; });
        } catch (const gateway::LineFileError&) {
            return false;
        }
    };
    // Written about half a second after the exchange; the bound leaves room for a busy machine.
    EXPECT_TRUE(WaitFor(levelsAre100, 3s)) << "still without the change: " << ReadAll(gateway.line());

    // SIGKILL cannot be handled, so nothing is saved at the end. The status is 128 + 9 = 137.
    EXPECT_EQ(gateway.process().Stop(SIGKILL, 5s), 128 + SIGKILL);
    // Checked once without waiting, as no process is left that could still write the file.
    EXPECT_TRUE(levelsAre100());
}

TEST(GatewayLineFile, NothingIsCreatedWhenTheGatewayCannotStart)
{
    TempFolder folder;
    // Holds its port until the test ends, so the gateway's own bind to it has to fail.
    Udp taken;  // the port the gateway is told to use
    struct Case {
        const char* why;
        std::vector<std::string> args;
        int status;
    };
    const std::string line = folder.file("never.json");
    // Status 2 is for arguments refused as they stand, 1 for a start that failed with them. Eight
    // tunnels from 1.1.250 would reach 257, past the last address 255. The final case has valid
    // arguments, but both new files would get the same default address.
    const Case cases[] = {
        {"the port is taken", {"--line", line, "--listen", "127.0.0.1:" + std::to_string(taken.port())}, 1},
        {"a bad argument", {"--line", line, "--tunnels", "0"}, 2},
        {"tunnels beyond the line", {"--line", line, "--tunnels", "8", "--tunnel-address", "1.1.250"}, 2},
        {"devices on two lines", {"--line", line, "--address", "1.1.5", "--device", line + ".2@1.2.5"}, 2},
        {"two devices at one address", {"--device", line + "@1.1.7", "--device", line + ".2@1.1.7"}, 2},
        {"one line file for two devices", {"--line", line, "--device", line}, 2},
        {"--address without --line", {"--device", line, "--address", "1.1.7"}, 2},
        {"two new line files, both the demo line's 1.1.5", {"--device", line, "--device", line + ".2"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<std::string> args{LUMAR_GATEWAY_PATH};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Child gateway(args, folder.file("gateway.log"));
        EXPECT_EQ(gateway.Wait(10s), c.status) << ReadAll(folder.file("gateway.log"));
        // Checked after each case, since a file left by one would change what the later cases find
        // at start.
        EXPECT_FALSE(std::filesystem::exists(line));
        EXPECT_FALSE(std::filesystem::exists(line + ".2"));
    }
}

TEST(GatewayCommandLine, HelpNamesTheTunnelOptions)
{
    TempFolder folder;
    Child help({LUMAR_GATEWAY_PATH, "--help"}, folder.file("help.txt"));
    EXPECT_EQ(help.Wait(10s), 0);
    const std::string text = ReadAll(folder.file("help.txt"));
    EXPECT_NE(text.find("--tunnels N"), std::string::npos) << text;
    EXPECT_NE(text.find("--tunnel-address"), std::string::npos) << text;
}

}  // namespace

namespace {

// Whether `text` is UTF-8 throughout (no stray continuation byte, no cut or
// overlong sequence, no surrogate).
bool IsUtf8(const std::string& text)
{
    // Takes one character per round: the lead byte gives its length, and the loop moves on by that
    // much. An empty text passes.
    for (std::size_t i = 0; i < text.size();) {
        // Made unsigned first; as a signed char, a byte above 0x7F would be negative and the
        // comparisons and shifts would go wrong.
        const auto byte = static_cast<unsigned char>(text[i]);
        // The high bits of the lead byte tell the length: 0x41 is a character by itself, 0xC3
        // starts two bytes, 0xE2 three and 0xF0 four. A continuation byte such as 0xA9 has no
        // valid lead pattern and gives 0.
        const std::size_t length = byte < 0x80           ? 1
                                   : (byte >> 5) == 0x6  ? 2
                                   : (byte >> 4) == 0xE  ? 3
                                   : (byte >> 3) == 0x1E ? 4
                                                         : 0;
        // The length is compared with what is left, so the loop below cannot read past the end of
        // a cut sequence. 0xC0 and 0xC1 could only encode in two bytes what fits in one.
        if (length == 0 || i + length > text.size() || (length == 2 && byte < 0xC2))
            return false;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        i += length;
    }
    return true;
}

TEST(GatewayCommandLine, WhatItRefusesIsOneLineOfUtf8)
{
    TempFolder folder;
    // 0xFF and 0xFE occur nowhere in UTF-8, yet Linux accepts them in a file name. An error
    // message that quotes the name as it is would carry them into the log.
    const std::string badName = folder.file("line-\xff\xfe.json");
    // The content has such bytes too, inside a string, where a parser's message might quote them.
    // 0xC3 also starts a two-byte character that the closing quote cuts short.
    std::ofstream(badName, std::ios::binary) << "{\"gears\": [{\"device_type\": \"\xff\xc3\"}]}";
    struct Case {
        const char* why;
        std::vector<std::string> args;
        int status;
        std::string said;
    };
    // Both refused addresses end in device number 0. The message has to quote what was given, so
    // the user sees which argument is meant.
    const Case cases[] = {
        {"the backbone's address",
         {"--line", folder.file("l.json"), "--listen", "127.0.0.1:0", "--address", "0.0.0"},
         2,
         "--address takes a device's individual address like 1.1.5 (its last part 1..255), not \"0.0.0\""},
        {"a coupler's address",
         {"--line", folder.file("l.json"), "--listen", "127.0.0.1:0", "--address", "1.1.0"},
         2,
         "--address takes a device's individual address like 1.1.5 (its last part 1..255), not \"1.1.0\""},
        {"raw bytes in the line file and its name",
         {"--line", badName, "--listen", "127.0.0.1:0"},
         1,
         "not valid JSON"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<std::string> args{LUMAR_GATEWAY_PATH};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // A log per case, so the count of lines is that of one process.
        const std::string logFile = folder.file(std::string(c.why) + ".log");
        Child gateway(args, logFile);
        EXPECT_EQ(gateway.Wait(10s), c.status);
        const std::string log = ReadAll(logFile);
        // One line even when the message quotes a name or content with odd bytes, so that whoever
        // reads the log gets the whole reason in it.
        EXPECT_EQ(rig::Lines(log).size(), 1u) << log;
        EXPECT_NE(log.find(c.said), std::string::npos) << log;
        EXPECT_TRUE(IsUtf8(log)) << log;
        EXPECT_FALSE(std::filesystem::exists(folder.file("l.json")));
    }
}

}  // namespace
