#include "gateway/tunnel/GatewayProgram.h"

#include "gateway/Clock.h"
#include "gateway/LineFile.h"
#include "knx/MemoryServer.h"
#include "gateway/SimulatedGateway.h"
#include "gateway/tunnel/GatewayDevice.h"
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

#ifndef LUMAR_VERSION
#define LUMAR_VERSION "unknown"
#endif

namespace lumar {

namespace {

using knx::Bytes;
using knx::ip::Endpoint;

std::optional<std::uint16_t> ParsePort(std::string_view text)
{
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// Sets what one "--name value" pair says; an error text when it cannot.
std::string Apply(GatewayOptions& options, const std::string& name, const std::string& value)
{
    if (name == "--line") {
        options.line = value;
    } else if (name == "--address") {
        const auto address = knx::ParseIndividualAddress(value);
        if (!address)
            return "--address takes an individual address like 1.1.5, not \"" + value + "\"";
        options.address = *address;
    } else if (name == "--listen") {
        const std::size_t colon = value.rfind(':');
        const auto port =
            colon == std::string::npos ? std::nullopt : ParsePort(std::string_view(value).substr(colon + 1));
        in_addr ignored{};
        if (!port || inet_pton(AF_INET, value.substr(0, colon).c_str(), &ignored) != 1)
            return "--listen takes an IPv4 HOST:PORT like 127.0.0.1:3671, not \"" + value + "\"";
        options.host = value.substr(0, colon);
        options.port = *port;
    } else {
        return "unknown argument \"" + name + "\"";
    }
    return {};
}

// The socket the tunnel lives on. Closed at scope end.
class UdpSocket {
public:
    UdpSocket(const std::string& host, std::uint16_t port)
    {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0)
            throw std::runtime_error(std::string("cannot make a UDP socket: ") + std::strerror(errno));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        inet_pton(AF_INET, host.c_str(), &address.sin_addr);
        if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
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

    void send(const Bytes& datagram, const Endpoint& to) const
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(to.port);
        address.sin_addr.s_addr = htonl(to.address);
        sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }

    std::optional<std::pair<Bytes, Endpoint>> receive() const
    {
        Bytes buffer(1024);
        sockaddr_in from{};
        socklen_t size = sizeof from;
        const ssize_t got =
            recvfrom(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &size);
        if (got < 0)
            return std::nullopt;
        buffer.resize(static_cast<std::size_t>(got));
        return std::make_pair(std::move(buffer), Endpoint{ntohl(from.sin_addr.s_addr), ntohs(from.sin_port)});
    }

private:
    int fd_ = -1;
    Endpoint own_;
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

int WaitMs(std::optional<std::uint64_t> deadline, std::uint64_t nowMs)
{
    if (!deadline)
        return -1;
    return *deadline <= nowMs ? 0 : static_cast<int>(std::min<std::uint64_t>(*deadline - nowMs, 60'000));
}

std::optional<std::uint64_t> Earliest(std::optional<std::uint64_t> a, std::optional<std::uint64_t> b)
{
    if (!a)
        return b;
    if (!b)
        return a;
    return std::min(*a, *b);
}

// The device on the line: the tunnel's frames to it go to the memory
// server, whose telegrams go back through the tunnel.
int Serve(const GatewayOptions& options, gateway::SimulatedGateway& simulated, std::ostream& log)
{
    gateway::Clock& clock = gateway::realClock();
    UdpSocket socket(options.host, options.port);
    StopSignals stop;
    std::optional<TunnelServer> tunnel;
    const knx::IndividualAddress tunnelAddress = static_cast<knx::IndividualAddress>((options.address & 0xFF00) | 0xFF);

    knx::MemoryServer device(
        options.address, DeviceIdentityOf(simulated.device()), DeviceMemoryOf(simulated.gateway()),
        [&](knx::IndividualAddress to, const knx::Tpdu& tpdu) {
            tunnel->indicate({knx::CemiCode::L_Data_ind, knx::cemi::StandardSystemPriority,
                              knx::cemi::IndividualHopCount6, options.address, to, knx::EncodeTpdu(tpdu)});
        });
    device.setBroadcast([&](const knx::Tpdu& tpdu) {
        tunnel->indicate({knx::CemiCode::L_Data_ind, knx::cemi::StandardSystemPriority, knx::cemi::BroadcastHopCount6,
                          options.address, knx::cemi::BroadcastAddress, knx::EncodeTpdu(tpdu)});
    });
    tunnel.emplace(
        socket.own(), tunnelAddress, [&](const Bytes& datagram, const Endpoint& to) { socket.send(datagram, to); },
        [&](const knx::LData& frame, std::uint64_t nowMs) {
            const std::optional<knx::Tpdu> tpdu = knx::DecodeTpdu(frame.tpdu);
            if (!tpdu)
                return;
            if (!frame.groupDestination())
                device.received(frame.source, frame.destination, *tpdu, nowMs);
            else if (frame.destination == knx::cemi::BroadcastAddress)
                device.receivedBroadcast(frame.source, *tpdu);
        });
    const auto logLine = [&log](const std::string& line) { log << "lumar-gateway: " << line << '\n' << std::flush; };
    tunnel->setLog(logLine);
    device.setLog(logLine);
    simulated.gateway().setLog(logLine);

    log << "lumar-gateway: listening on " << FormatEndpoint(socket.own()) << " as "
        << knx::FormatIndividualAddress(options.address) << '\n'
        << std::flush;
    for (;;) {
        pollfd fds[] = {{socket.fd(), POLLIN, 0}, {stop.fd(), POLLIN, 0}};
        const std::uint64_t now = clock.nowMs();
        const int ready = poll(fds, 2, WaitMs(Earliest(tunnel->nextDeadline(), device.nextDeadline()), now));
        if (ready < 0 && errno != EINTR)
            throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
        if (fds[1].revents & POLLIN) {
            // Taken, so that it is not delivered when the mask is restored.
            signalfd_siginfo signal{};
            const ssize_t ignored = read(stop.fd(), &signal, sizeof signal);
            (void)ignored;
            log << "lumar-gateway: " << strsignal(static_cast<int>(signal.ssi_signo)) << ": stopping\n" << std::flush;
            break;
        }
        if (fds[0].revents & POLLIN) {
            while (auto datagram = socket.receive())
                tunnel->handle(datagram->first, datagram->second, clock.nowMs());
        }
        tunnel->tick(clock.nowMs());
        device.tick(clock.nowMs());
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
        if (std::find(seen.begin(), seen.end(), word) != seen.end())
            return {std::nullopt, "\"" + word + "\" given twice"};
        if (i + 1 == args.size() || args[i + 1].starts_with("--"))
            return {std::nullopt,
                    word.starts_with("--") ? word + " needs a value" : "unknown argument \"" + word + "\""};
        if (std::string error = Apply(options, word, args[++i]); !error.empty())
            return {std::nullopt, error};
        seen.push_back(word);
    }
    if (options.line.empty())
        return {std::nullopt, "--line is required"};
    return {options, {}};
}

int RunGateway(const GatewayOptions& options, std::ostream& log)
{
    try {
        gateway::SimulatedGateway simulated(options.line, gateway::realClock());
        const int status = Serve(options, simulated, log);
        simulated.save();
        log << "lumar-gateway: the line is saved in " << options.line << '\n' << std::flush;
        return status;
    } catch (const std::exception& e) {
        log << "lumar-gateway: " << e.what() << '\n' << std::flush;
        return GatewayExitFailure;
    }
}

int GatewayMain(int argc, char** argv, std::ostream& out, std::ostream& err)
{
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const GatewayCommandLine commandLine = ParseGatewayCommandLine(args);
    if (!commandLine.options) {
        err << "lumar-gateway: " << commandLine.error << "; " << GatewayUsage << '\n' << std::flush;
        return GatewayExitUsage;
    }
    if (commandLine.options->help) {
        out << GatewayUsage << "\n"
            << "The simulated KNX-DALI gateway and its DALI line as a KNX device behind a KNXnet/IP\n"
            << "tunnelling server (join it with knxd -b ipt:HOST:PORT).\n"
            << "  --line FILE          the simulated line (created as the demo line when missing)\n"
            << "  --address ADDR       the device's individual address (default 1.1.5)\n"
            << "  --listen HOST:PORT   the UDP end point of the tunnelling server (default 127.0.0.1:3671;\n"
            << "                       port 0: a free port, shown on the first line)\n"
            << "SIGTERM or SIGINT saves the line and ends the program.\n";
        return GatewayExitSuccess;
    }
    if (commandLine.options->version) {
        out << "lumar-gateway " << LUMAR_VERSION << '\n';
        return GatewayExitSuccess;
    }
    return RunGateway(*commandLine.options, err);
}

}  // namespace lumar
