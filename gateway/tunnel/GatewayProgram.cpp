#include "gateway/tunnel/GatewayProgram.h"

#include "gateway/Clock.h"
#include "gateway/LineFile.h"
#include "common/TextFormat.h"
#include "knx/MemoryServer.h"
#include "gateway/SimulatedGateway.h"
#include "gateway/tunnel/DevicePace.h"
#include "gateway/tunnel/GatewayDevice.h"
#include "gateway/tunnel/KnxLine.h"
#include "gateway/tunnel/TunnelServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#ifndef LUMAR_VERSION
#define LUMAR_VERSION "unknown"
#endif

namespace tunnel {

namespace {

using knx::Bytes;
using knx::ip::Endpoint;

// Takes the whole text or nothing: "3671" gives 3671, while "", "80x", "-1" and "70000" give none.
// The value is read as unsigned first, so that 70000 is seen as too large instead of being cut to
// 16 bits.
std::optional<std::uint16_t> ParsePort(std::string_view text)
{
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// A device's own address: x.y.0 belongs to a line's coupler (0.0.0 to
// none at all).
std::optional<knx::IndividualAddress> ParseDeviceAddress(std::string_view text)
{
    const auto address = knx::ParseIndividualAddress(text);
    if (!address || (*address & 0xFF) == 0)
        return std::nullopt;
    return address;
}

// FILE[@ADDR]: what follows the last @ is the address when it reads as an
// individual address; otherwise the @ is part of the file's name.
std::optional<DeviceOptions> ParseDevice(const std::string& value)
{
    DeviceOptions device;
    device.line = value;
    if (const std::size_t at = value.rfind('@'); at != std::string::npos) {
        const std::string_view tail = std::string_view(value).substr(at + 1);
        if (knx::ParseIndividualAddress(tail)) {
            const auto address = ParseDeviceAddress(tail);
            if (!address)
                return std::nullopt;
            device.line = value.substr(0, at);
            device.address = *address;
            device.addressGiven = true;
        }
    }
    if (device.line.empty())
        return std::nullopt;
    return device;
}

// Sets what one "--name value" pair says; an error text when it cannot.
std::string Apply(GatewayOptions& options, const std::string& name, const std::string& value)
{
    if (name == "--line") {
        options.line = value;
    } else if (name == "--device") {
        std::optional<DeviceOptions> device = ParseDevice(value);
        if (!device)
            return "--device takes a line file and, after @, a device's individual address like line.json@1.1.6 "
                   "(its last part 1..255), not \"" +
                   value + "\"";
        options.more.push_back(std::move(*device));
    } else if (name == "--address") {
        const auto address = ParseDeviceAddress(value);
        if (!address)
            return "--address takes a device's individual address like 1.1.5 (its last part 1..255), not \"" + value +
                   "\"";
        options.address = *address;
        options.addressGiven = true;
    } else if (name == "--listen") {
        const std::size_t colon = value.rfind(':');
        const auto port =
            colon == std::string::npos ? std::nullopt : ParsePort(std::string_view(value).substr(colon + 1));
        in_addr ignored{};
        if (!port || inet_pton(AF_INET, value.substr(0, colon).c_str(), &ignored) != 1)
            return "--listen takes an IPv4 HOST:PORT like 127.0.0.1:3671, not \"" + value + "\"";
        options.host = value.substr(0, colon);
        options.port = *port;
    } else if (name == "--tunnels") {
        unsigned tunnels = 0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), tunnels);
        if (error != std::errc() || end != value.data() + value.size() || tunnels < 1 || tunnels > MaxTunnels)
            return "--tunnels takes a number from 1 to " + std::to_string(MaxTunnels) + ", not \"" + value + "\"";
        options.tunnels = tunnels;
    } else if (name == "--tunnel-address") {
        const auto address = knx::ParseIndividualAddress(value);
        if (!address)
            return "--tunnel-address takes an individual address like 1.1.250, not \"" + value + "\"";
        options.tunnelAddress = *address;
    } else {
        return "unknown argument \"" + name + "\"";
    }
    return {};
}

// One line of the program on `log`, in UTF-8 whatever bytes its texts (the
// line file's name, what the file or the device says) carry.
void Say(std::ostream& log, const std::string& text)
{
    log << "lumar-gateway: " << text::validUtf8(text) << '\n' << std::flush;
}

bool IsMulticast(std::uint32_t address) { return (address & 0xF0000000u) == 0xE0000000u; }

// One datagram, with our end point it reached: the address we are bound to,
// or (bound to 0.0.0.0) the address it was sent to, or for a multicast
// datagram the address of the interface it came in on: the end point a
// client can reach us at, which is what every HPAI we send must name.
struct Received {
    Bytes bytes;
    Endpoint from;
    Endpoint local;
    bool multicast = false;
};

// Never blocks: it answers none when no datagram waits or the call fails, which ends the callers'
// read loops. An empty datagram still counts as one received. `own` is the tunnel socket's end
// point even when `fd` is the discovery socket, so that answers name the place where tunnels are
// opened.
std::optional<Received> ReceiveOn(int fd, const Endpoint& own)
{
    // A datagram longer than this is cut by recvmsg to 1024 bytes; the resize below trims the
    // buffer to what came.
    Bytes buffer(1024);
    sockaddr_in from{};
    iovec part{buffer.data(), buffer.size()};
    // Aligned for cmsghdr because the CMSG macros read headers straight out of this buffer.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t got = recvmsg(fd, &message, MSG_DONTWAIT);
    if (got < 0)
        return std::nullopt;
    buffer.resize(static_cast<std::size_t>(got));
    Received received{std::move(buffer), {ntohl(from.sin_addr.s_addr), ntohs(from.sin_port)}, own, false};
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_PKTINFO)
            continue;
        in_pktinfo info{};
        // Copied out because the data of a control message need not be aligned for in_pktinfo.
        std::memcpy(&info, CMSG_DATA(c), sizeof info);
        const std::uint32_t destination = ntohl(info.ipi_addr.s_addr);
        received.multicast = IsMulticast(destination);
        // Only the address is replaced; the port stays that of the tunnel socket. For a multicast
        // datagram the destination is the group, which cannot serve as a sender's address, so the
        // interface's own address is taken.
        if (own.address == 0)
            received.local.address = received.multicast ? ntohl(info.ipi_spec_dst.s_addr) : destination;
    }
    return received;
}

void EnablePacketInfo(int fd)
{
    const int on = 1;
    setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
}

// The socket the tunnels live on. Closed at scope end.
class UdpSocket {
public:
    UdpSocket(const std::string& host, std::uint16_t port)
    {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0)
            throw std::runtime_error(std::string("cannot make a UDP socket: ") + std::strerror(errno));
        // Switched on before bind, so that the first datagram to arrive already carries its
        // destination.
        EnablePacketInfo(fd_);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        inet_pton(AF_INET, host.c_str(), &address.sin_addr);
        if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            // The text is taken before close, which may change errno. The socket is closed by hand
            // because the destructor does not run when a constructor throws.
            const std::string why = std::strerror(errno);
            close(fd_);
            throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(port) + ": " + why);
        }
        // Port 0 takes a free one; the first log line tells which.
        socklen_t size = sizeof address;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
        own_ = {ntohl(address.sin_addr.s_addr), ntohs(address.sin_port)};
    }
    ~UdpSocket() { close(fd_); }
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    int fd() const { return fd_; }
    const Endpoint& own() const { return own_; }

    // From `from`'s address when we are bound to 0.0.0.0, so that a client
    // hears us from the address it sent to.
    void send(const Bytes& datagram, const Endpoint& to, const Endpoint& from) const
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(to.port);
        address.sin_addr.s_addr = htonl(to.address);
        // iovec has no const form; sendmsg only reads the bytes.
        iovec part{const_cast<std::uint8_t*>(datagram.data()), datagram.size()};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))]{};
        msghdr message{};
        message.msg_name = &address;
        message.msg_namelen = sizeof address;
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        // With one bound address the kernel already sends from it, so the source is set only for a
        // socket on 0.0.0.0. On a machine with two addresses the kernel might otherwise pick the
        // one the client did not write to.
        if (own_.address == 0 && from.address != 0 && !IsMulticast(from.address)) {
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            cmsghdr* c = CMSG_FIRSTHDR(&message);
            c->cmsg_level = IPPROTO_IP;
            c->cmsg_type = IP_PKTINFO;
            c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
            in_pktinfo info{};
            info.ipi_spec_dst.s_addr = htonl(from.address);
            std::memcpy(CMSG_DATA(c), &info, sizeof info);
        }
        // The result is not looked at: to the tunnel server a datagram that could not be sent is
        // like one lost on the way. A TUNNELLING_REQUEST is repeated by its tick when no
        // acknowledgement comes.
        sendmsg(fd_, &message, MSG_DONTWAIT);
    }

private:
    int fd_ = -1;
    Endpoint own_;
};

// `interfaceAddress` is in host order, and 0 lets the system choose the interface. On failure
// `why` gets the text for the caller's log line and the socket stays open, as it belongs to the
// caller.
bool JoinDiscoveryGroup(int fd, std::uint32_t interfaceAddress, std::string& why)
{
    ip_mreq membership{};
    membership.imr_multiaddr.s_addr = htonl(knx::ip::SystemSetupMulticast);
    membership.imr_interface.s_addr = htonl(interfaceAddress);
    if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) == 0)
        return true;
    why = std::string("cannot join 224.0.23.12: ") + std::strerror(errno);
    return false;
}

// Where SEARCH_REQUESTs to 224.0.23.12:3671 arrive. A tunnel socket on port
// 3671 of every address gets them itself; otherwise a socket of its own,
// bound to the group (shared, so several interfaces on one machine all
// answer). Discovery by multicast is a help, not a need: when the group
// cannot be joined, one line says so and unicast discovery still works.
class DiscoverySocket {
public:
    DiscoverySocket(const UdpSocket& tunnels, std::ostream& log)
    {
        const Endpoint& own = tunnels.own();
        std::string why;
        if (own.address == 0 && own.port == knx::ip::DefaultPort) {
            if (!JoinDiscoveryGroup(tunnels.fd(), 0, why))
                Say(log, "no discovery by multicast: " + why);
            return;
        }
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(knx::ip::DefaultPort);
        address.sin_addr.s_addr = htonl(knx::ip::SystemSetupMulticast);
        if (fd_ < 0 || setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
            bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            why = std::string("cannot bind 224.0.23.12:3671: ") + std::strerror(errno);
        } else if (JoinDiscoveryGroup(fd_, own.address, why)) {
            EnablePacketInfo(fd_);
            return;
        }
        Say(log, "no discovery by multicast: " + why);
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
    }
    ~DiscoverySocket()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    DiscoverySocket(const DiscoverySocket&) = delete;
    DiscoverySocket& operator=(const DiscoverySocket&) = delete;

    // -1 when the tunnel socket itself gets the group's datagrams, or none does.
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

// Writes the line file soon after a service that may have changed the
// gears, when their state did change: a gateway killed without warning
// keeps what it was sent, as real gears do.
class LineKeeper {
public:
    // The snapshot taken here is the state that counts as saved, so a service that changes no gear
    // causes no write.
    LineKeeper(std::string path, gateway::DaliLine& line) : path_(std::move(path)), line_(line), saved_(line.snapshot())
    {}

    void served(std::uint64_t nowMs)
    {
        if (!due_)
            due_ = nowMs + LineSaveDelayMs;
    }
    std::optional<std::uint64_t> nextDeadline() const { return due_; }
    void tick(std::uint64_t nowMs, std::ostream& log)
    {
        if (!due_ || nowMs < *due_)
            return;
        due_.reset();
        gateway::LineFile now = line_.snapshot();
        // The wall time moves on by itself; only the gears' state calls for
        // a save (saved_at is written with it).
        gateway::LineFile compared = now;
        compared.savedAt = saved_.savedAt;
        if (compared == saved_)
            return;
        try {
            gateway::saveLineFile(path_, now);
            saved_ = std::move(now);
        } catch (const gateway::LineFileError& e) {
            Say(log, e.what());  // tried again at the next change
        }
    }

private:
    std::string path_;
    gateway::DaliLine& line_;
    gateway::LineFile saved_;
    std::optional<std::uint64_t> due_;
};

// SIGTERM and SIGINT as a descriptor the loop polls, so that a signal never
// interrupts a service half-way. The mask is restored at scope end.
class StopSignals {
public:
    StopSignals()
    {
        sigemptyset(&mask_);
        sigaddset(&mask_, SIGTERM);
        sigaddset(&mask_, SIGINT);
        // The signals must be blocked for signalfd to deliver them; otherwise their default action
        // would end the process before the line is saved.
        sigprocmask(SIG_BLOCK, &mask_, &previous_);
        fd_ = signalfd(-1, &mask_, SFD_CLOEXEC | SFD_NONBLOCK);
    }
    ~StopSignals()
    {
        close(fd_);
        sigprocmask(SIG_SETMASK, &previous_, nullptr);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;
    int fd() const { return fd_; }

private:
    sigset_t mask_{};
    sigset_t previous_{};
    int fd_ = -1;
};

// The wait for poll: -1 without a deadline, 0 for one already reached, 300 for a deadline at 1500
// when it is 1200. The limit of one minute keeps the cast to int in range; waking early only sends
// the loop round once more.
int WaitMs(std::optional<std::uint64_t> deadline, std::uint64_t nowMs)
{
    if (!deadline)
        return -1;
    return *deadline <= nowMs ? 0 : static_cast<int>(std::min<std::uint64_t>(*deadline - nowMs, 60'000));
}

// An empty value means no deadline, so it must lose against a real one; both empty gives empty,
// and poll then waits without limit.
std::optional<std::uint64_t> Earliest(std::optional<std::uint64_t> a, std::optional<std::uint64_t> b)
{
    if (!a)
        return b;
    if (!b)
        return a;
    return std::min(*a, *b);
}

// Discovery names the device by the serial number its management answers.
knx::ip::DeviceInfo DescribeDevice(const GatewayOptions& options, const gateway::DeviceSettings& settings)
{
    knx::ip::DeviceInfo device;
    device.address = options.address;
    device.serialNumber = settings.serialNumber;
    device.macAddress = MacAddressOf(settings.serialNumber);
    device.name = GatewayDeviceName;
    return device;
}

// The devices with the addresses they will answer at: the one given, or
// the line file's, or for a file still missing the demo line's. Read before
// anything is created, so that devices that cannot share the line leave no
// demo line file behind.
std::vector<DeviceOptions> AddressesToServe(const GatewayOptions& options)
{
    std::vector<DeviceOptions> devices = DevicesOf(options);
    for (DeviceOptions& device : devices) {
        if (device.addressGiven)
            continue;
        std::error_code ignored;
        device.address = std::filesystem::exists(device.line, ignored)
                             ? gateway::loadLineFile(device.line).device.individualAddress
                             : gateway::DeviceSettings{}.individualAddress;
    }
    return devices;
}

// One device on the line: its simulated gateway on a pace of its own (each
// gateway works on its own DALI line), the management server that answers
// for it, and the keeper of its line file.
struct LineDevice {
    LineDevice(const DeviceOptions& given, gateway::Clock& real)
        : options(given), pace(real), simulated(given.line, pace.clock()), keeper(given.line, simulated.line())
    {
        if (options.addressGiven)
            simulated.setDeviceAddress(options.address);
        else
            options.address = simulated.device().individualAddress;
    }
    DeviceOptions options;  // `address`: the one it answers at, until a tool gives it another
    DevicePace pace;
    gateway::SimulatedGateway simulated;
    LineKeeper keeper;
    std::optional<knx::MemoryServer> server;
};

using LineDevices = std::vector<std::unique_ptr<LineDevice>>;

// The devices on the line: the tunnels' frames to one of them go to its
// memory server, whose telegrams go back through the tunnels; every
// telegram takes its turn on the one KNX line (KnxLine.h), the stream of
// each device its own. The devices work on their paces' clocks, so the loop
// never sleeps through a line's time: the tunnels are answered while
// exchanges are under way.
int Serve(const GatewayOptions& options, const UdpSocket& socket, const DiscoverySocket& discovery,
          LineDevices& devices, std::ostream& log)
{
    gateway::Clock& real = gateway::realClock();
    StopSignals stop;
    std::optional<TunnelServer> tunnels;
    KnxLine line;
    LineDevice& first = *devices.front();
    const auto others = [&devices] {
        std::vector<knx::IndividualAddress> addresses;
        for (std::size_t i = 1; i < devices.size(); ++i)
            addresses.push_back(devices[i]->options.address);
        return addresses;
    };
    const auto streamOf = [&devices](knx::IndividualAddress address) {
        for (std::size_t i = 0; i < devices.size(); ++i)
            if (devices[i]->options.address == address)
                return static_cast<int>(i);
        return KnxLine::Everyone;
    };

    for (std::size_t i = 0; i < devices.size(); ++i) {
        LineDevice* const d = devices[i].get();
        const int stream = static_cast<int>(i);
        const auto toLine = [&line, &tunnels, d, stream](knx::LData frame) {
            d->pace.fromDevice([&line, &tunnels, stream, frame](std::uint64_t nowMs) {
                line.carry(nowMs, Tp1FrameOctets(frame.tpdu.size()), stream,
                           [&tunnels, frame](std::uint64_t at) { tunnels->indicate(frame, at); });
            });
        };
        d->server.emplace(d->options.address, DeviceIdentityOf(d->simulated.device()),
                          DeviceMemoryOf(d->simulated.gateway()),
                          [d, toLine](knx::IndividualAddress to, const knx::Tpdu& tpdu) {
                              toLine({knx::CemiCode::L_Data_ind, knx::cemi::StandardSystemPriority,
                                      knx::cemi::IndividualHopCount6, d->options.address, to, knx::EncodeTpdu(tpdu)});
                          });
        d->server->setBroadcast([d, toLine](const knx::Tpdu& tpdu) {
            toLine({knx::CemiCode::L_Data_ind, knx::cemi::StandardSystemPriority, knx::cemi::BroadcastHopCount6,
                    d->options.address, knx::cemi::BroadcastAddress, knx::EncodeTpdu(tpdu)});
        });
        d->server->setClock([d] { return d->pace.clock().nowMs(); });
        d->server->setReaddressed([&tunnels, &others, &real, d, first = i == 0](knx::IndividualAddress address) {
            d->options.address = address;
            if (first)
                tunnels->setDeviceAddress(address);
            tunnels->setOtherDevices(others());
            d->simulated.setDeviceAddress(address);
            d->keeper.served(real.nowMs());
        });
    }

    tunnels.emplace(
        DescribeDevice(options, first.simulated.device()), TunnelAddresses(options),
        [&](const Bytes& datagram, const Endpoint& to, const Endpoint& from) { socket.send(datagram, to, from); },
        [&](const knx::LData& frame, std::uint64_t nowMs) {
            const std::optional<knx::Tpdu> tpdu = knx::DecodeTpdu(frame.tpdu);
            const bool individual = !frame.groupDestination();
            const int stream = individual ? streamOf(frame.destination) : KnxLine::Everyone;
            line.carry(nowMs, Tp1FrameOctets(frame.tpdu.size()), stream,
                       [&devices, frame, tpdu, stream](std::uint64_t) {
                           if (!tpdu)
                               return;
                           if (stream != KnxLine::Everyone) {
                               LineDevice& d = *devices[static_cast<std::size_t>(stream)];
                               d.pace.toDevice([&d, frame, tpdu = *tpdu](std::uint64_t at) {
                                   d.server->received(frame.source, frame.destination, tpdu, at);
                                   d.keeper.served(at);
                               });
                           } else if (frame.groupDestination() && frame.destination == knx::cemi::BroadcastAddress) {
                               for (auto& each : devices)
                                   each->pace.toDevice([&d = *each, frame, tpdu = *tpdu](std::uint64_t) {
                                       d.server->receivedBroadcast(frame.source, tpdu);
                                   });
                           }
                       });
        });
    tunnels->setOtherDevices(others());
    const auto logLine = [&log](const std::string& text) { Say(log, text); };
    tunnels->setLog(logLine);
    for (auto& d : devices) {
        d->server->setLog(logLine);
        d->simulated.gateway().setLog(logLine);
    }

    const auto serve = [&](const Received& datagram) {
        tunnels->setProgrammingMode(first.simulated.gateway().programmingLedOn());
        tunnels->handle(datagram.bytes, datagram.from, datagram.local, real.nowMs());
    };
    // Of the discovery group only the search concerns us (a router's
    // telegrams go to the same group).
    const auto isSearch = [](const Received& datagram) {
        const std::optional<knx::ip::Packet> packet = knx::ip::DecodePacket(datagram.bytes);
        return packet && packet->service == knx::ip::Service::SEARCH_REQUEST;
    };

    Say(log, "listening on " + FormatEndpoint(socket.own()) + " as " + knx::FormatIndividualAddress(options.address));
    for (std::size_t i = 1; i < devices.size(); ++i)
        Say(log, "on the same line: " + knx::FormatIndividualAddress(devices[i]->options.address) + " (" +
                     devices[i]->options.line + ")");
    for (;;) {
        pollfd fds[] = {{stop.fd(), POLLIN, 0}, {socket.fd(), POLLIN, 0}, {discovery.fd(), POLLIN, 0}};
        const std::uint64_t now = real.nowMs();
        std::optional<std::uint64_t> deadline = Earliest(tunnels->nextDeadline(), line.nextDeadline());
        for (auto& d : devices) {
            // The device's own deadlines count once it is free again.
            const auto deviceDeadline = d->pace.working() ? std::nullopt : d->server->nextDeadline();
            deadline = Earliest(deadline,
                                Earliest(Earliest(deviceDeadline, d->pace.nextDeadline()), d->keeper.nextDeadline()));
        }
        const int ready = poll(fds, discovery.fd() >= 0 ? 3 : 2, WaitMs(deadline, now));
        if (ready < 0 && errno != EINTR)
            throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
        if (fds[0].revents & POLLIN) {
            // Taken, so that it is not delivered when the mask is restored.
            signalfd_siginfo signal{};
            const ssize_t ignored = read(stop.fd(), &signal, sizeof signal);
            (void)ignored;
            Say(log, std::string(strsignal(static_cast<int>(signal.ssi_signo))) + ": stopping");
            break;
        }
        if (fds[1].revents & POLLIN) {
            while (auto datagram = ReceiveOn(socket.fd(), socket.own()))
                if (!datagram->multicast || isSearch(*datagram))
                    serve(*datagram);
        }
        if (discovery.fd() >= 0 && (fds[2].revents & POLLIN)) {
            while (auto datagram = ReceiveOn(discovery.fd(), socket.own()))
                if (isSearch(*datagram))
                    serve(*datagram);
        }
        tunnels->tick(real.nowMs());
        line.tick(real.nowMs());
        for (auto& d : devices) {
            d->pace.tick();
            if (!d->pace.working())
                d->server->tick(real.nowMs());
            d->keeper.tick(real.nowMs(), log);
        }
    }
    return GatewayExitSuccess;
}

}  // namespace

GatewayCommandLine ParseGatewayCommandLine(const std::vector<std::string>& args)
{
    GatewayOptions options;
    std::vector<std::string> seen;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        if (word == "--help" || word == "--version") {
            (word == "--help" ? options.help : options.version) = true;
            return {options, {}};
        }
        if (word != "--device" && std::find(seen.begin(), seen.end(), word) != seen.end())
            return {std::nullopt, "\"" + word + "\" given twice"};
        if (i + 1 == args.size() || args[i + 1].starts_with("--"))
            return {std::nullopt,
                    word.starts_with("--") ? word + " needs a value" : "unknown argument \"" + word + "\""};
        if (std::string error = Apply(options, word, args[++i]); !error.empty())
            return {std::nullopt, error};
        seen.push_back(word);
    }
    if (options.line.empty()) {
        if (options.addressGiven)
            return {std::nullopt, "--address goes with --line; give a --device its address as FILE@ADDR"};
        if (options.more.empty())
            return {std::nullopt, "--line or --device is required"};
        options.line = options.more.front().line;
        options.address = options.more.front().address;
        options.addressGiven = options.more.front().addressGiven;
        options.more.erase(options.more.begin());
    }
    if (options.more.size() + 1 > MaxDevices)
        return {std::nullopt, "at most " + std::to_string(MaxDevices) + " devices share one line"};
    // Only the addresses given can be checked here; the others are the line
    // files' and are checked once they are read.
    std::vector<DeviceOptions> given;
    for (const DeviceOptions& device : DevicesOf(options))
        if (device.addressGiven)
            given.push_back(device);
    if (std::string why = WhyNotOneLine(given); !why.empty())
        return {std::nullopt, why};
    for (const DeviceOptions& device : options.more)
        if (device.line == options.line ||
            std::count_if(options.more.begin(), options.more.end(),
                          [&](const DeviceOptions& d) { return d.line == device.line; }) > 1)
            return {std::nullopt, "the line file " + device.line + " is given for two devices"};
    if (TunnelAddresses(options).empty())
        return {std::nullopt, "the " + std::to_string(options.tunnels) +
                                  " tunnel addresses do not fit into the line after the first tunnel address"};
    return {options, {}};
}

std::vector<DeviceOptions> DevicesOf(const GatewayOptions& options)
{
    std::vector<DeviceOptions> devices{{options.line, options.address, options.addressGiven}};
    devices.insert(devices.end(), options.more.begin(), options.more.end());
    return devices;
}

std::string WhyNotOneLine(const std::vector<DeviceOptions>& devices)
{
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const std::string name = knx::FormatIndividualAddress(devices[i].address);
        if ((devices[i].address & 0xFF00) != (devices.front().address & 0xFF00))
            return "the devices " + knx::FormatIndividualAddress(devices.front().address) + " and " + name +
                   " are on two lines; one lumar-gateway carries the devices of one line";
        for (std::size_t j = 0; j < i; ++j)
            if (devices[j].address == devices[i].address)
                return "two devices at " + name + " (" + devices[j].line + ", " + devices[i].line + ")";
    }
    return {};
}

std::vector<knx::IndividualAddress> TunnelAddresses(const GatewayOptions& options)
{
    std::vector<unsigned> own;
    for (const DeviceOptions& device : DevicesOf(options))
        own.push_back(device.address);
    const auto isOwn = [&own](unsigned address) { return std::find(own.begin(), own.end(), address) != own.end(); };
    unsigned address = 0;
    if (options.tunnelAddress) {
        address = *options.tunnelAddress;
    } else {
        // The last free device numbers of the line, passing over the devices.
        address = 256;
        for (unsigned free = 0; free < options.tunnels && address > 1;)
            if (!isOwn((options.address & 0xFF00) + --address))
                ++free;
        address += options.address & 0xFF00;
    }
    const unsigned line = address & 0xFF00;
    std::vector<knx::IndividualAddress> addresses;
    for (; addresses.size() < options.tunnels; ++address) {
        if ((address & 0xFF00) != line || (address & 0xFF) == 0)
            return {};  // beyond the line, or a coupler's number
        if (!isOwn(address))
            addresses.push_back(static_cast<knx::IndividualAddress>(address));
    }
    return addresses;
}

int RunGateway(const GatewayOptions& options, std::ostream& log)
{
    try {
        // The socket first: a gateway that cannot serve creates no line file.
        UdpSocket socket(options.host, options.port);
        DiscoverySocket discovery(socket, log);
        if (std::string why = WhyNotOneLine(AddressesToServe(options)); !why.empty())
            throw std::runtime_error(why);
        LineDevices devices;
        for (const DeviceOptions& device : DevicesOf(options))
            devices.push_back(std::make_unique<LineDevice>(device, gateway::realClock()));
        GatewayOptions serving = options;
        serving.address = devices.front()->options.address;
        serving.more.clear();
        for (std::size_t i = 1; i < devices.size(); ++i)
            serving.more.push_back(devices[i]->options);
        if (std::string why = WhyNotOneLine(DevicesOf(serving)); !why.empty())
            throw std::runtime_error(why);
        if (TunnelAddresses(serving).empty())
            throw std::runtime_error("the " + std::to_string(options.tunnels) +
                                     " tunnel addresses do not fit into the line after the first tunnel address, "
                                     "passing over the device's " +
                                     knx::FormatIndividualAddress(serving.address));
        const int status = Serve(serving, socket, discovery, devices, log);
        for (auto& device : devices) {
            device->simulated.save();
            Say(log, "the line is saved in " + device->options.line);
        }
        return status;
    } catch (const std::exception& e) {
        Say(log, e.what());
        return GatewayExitFailure;
    }
}

int GatewayMain(int argc, char** argv, std::ostream& out, std::ostream& err)
{
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const GatewayCommandLine commandLine = ParseGatewayCommandLine(args);
    if (!commandLine.options) {
        Say(err, commandLine.error + "; " + GatewayUsage);
        return GatewayExitUsage;
    }
    if (commandLine.options->help) {
        out << GatewayUsage << "\n"
            << "The simulated KNX-DALI gateway and its DALI line as a KNX device behind a KNXnet/IP\n"
            << "tunnelling server (join it with knxd -b ipt:HOST:PORT).\n"
            << "  --line FILE          the simulated line (created as the demo line when missing)\n"
            << "  --address ADDR       the device's individual address, kept in the line file (default:\n"
            << "                       the file's, the one a tool last gave it; 1.1.5 at first; not x.y.0)\n"
            << "  --device FILE[@ADDR] one more device on the same KNX line behind this interface, with\n"
            << "                       its own line file and address (repeated; without --line the\n"
            << "                       first --device is the first device); their telegrams take turns\n"
            << "                       on the one TP1 line\n"
            << "  --listen HOST:PORT   the UDP end point of the tunnelling server (default 127.0.0.1:3671;\n"
            << "                       port 0: a free port, shown on the first line)\n"
            << "  --tunnels N          how many tunnels it offers at once (default 4, at most 32)\n"
            << "  --tunnel-address ADDR  the first tunnel's individual address, the others follow\n"
            << "                       (default: the last N device numbers of the device's line,\n"
            << "                       1.1.252 to 1.1.255 for 1.1.5)\n"
            << "It answers KNXnet/IP discovery (SEARCH_REQUEST, also on 224.0.23.12:3671, and\n"
            << "DESCRIPTION_REQUEST). The line file is written within a second of each change of\n"
            << "the gears; SIGTERM or SIGINT saves the line and ends the program.\n";
        return GatewayExitSuccess;
    }
    if (commandLine.options->version) {
        out << "lumar-gateway " << LUMAR_VERSION << '\n';
        return GatewayExitSuccess;
    }
    return RunGateway(*commandLine.options, err);
}

}  // namespace tunnel
