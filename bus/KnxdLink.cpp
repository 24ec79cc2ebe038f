#include "bus/KnxdLink.h"

#include <eibclient.h>
#include <eibtypes.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>

namespace knxbus {

namespace {

// Transport telegrams are short; knxd hands over at most an extended frame.
constexpr int MaxTpdu = 256;

// Bounds the calls that complete one packet; knxd's library needs a few.
constexpr int MaxReadSteps = 64;

std::string SystemError() { return errno ? std::strerror(errno) : "no answer"; }

// What to do is the same however knxd went: start it, then connect again.
std::string NotRunning(const std::string& url, const std::string& detail, const std::string& remedy)
{
    return "knxd at " + url + " is not running (" + detail + "): " + remedy;
}

constexpr std::string_view LocalPrefix = "local:";
constexpr std::string_view IpPrefix = "ip:";
constexpr unsigned MostPort = 65535;

bool IsPort(std::string_view text)
{
    unsigned port = 0;
    const auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), port);
    return failed == std::errc() && end == text.data() + text.size() && port >= 1 && port <= MostPort;
}

}  // namespace

bool IsKnxdUrl(const std::string& url)
{
    const std::string_view u = url;
    if (u.starts_with(LocalPrefix))
        return u.size() > LocalPrefix.size();
    if (!u.starts_with(IpPrefix))
        return false;
    const std::string_view address = u.substr(IpPrefix.size());
    const std::size_t colon = address.find(':');
    if (colon == 0 || address.empty())
        return false;
    return colon == std::string_view::npos || IsPort(address.substr(colon + 1));
}

std::string KnxdLink::notRunning(const std::string& detail) const { return NotRunning(url_, detail, remedy_); }

std::unique_ptr<KnxdLink> KnxdLink::Open(const std::string& url, std::string& why, const std::string& remedy)
{
    // knxd's library writes its requests with write(2): knxd gone between
    // two calls would raise SIGPIPE and end the host with it. The host must
    // outlive knxd, and sees the failure as an error instead.
    std::signal(SIGPIPE, SIG_IGN);
    errno = 0;
    EIBConnection* connection = EIBSocketURL(url.c_str());
    if (!connection) {
        why = NotRunning(url, SystemError(), remedy);
        return nullptr;
    }
    // 0: knxd gives this client an address of its own from its client pool.
    if (EIBOpenT_TPDU(connection, 0) == -1) {
        why = "knxd at " + url + " refused a transport-layer client (" + SystemError() + ")";
        EIBClose(connection);
        return nullptr;
    }
    return std::unique_ptr<KnxdLink>(new KnxdLink(connection, url, remedy));
}

KnxdLink::~KnxdLink() { EIBClose(connection_); }

bool KnxdLink::send(knx::IndividualAddress destination, const knx::Bytes& tpdu)
{
    if (broken_)
        return false;
    // knxd's client protocol: a 16-bit length, then the packet: its type,
    // the destination, the TPDU. A sent APDU packet has no answer.
    const std::size_t size = 4 + tpdu.size();
    knx::Bytes packet{static_cast<std::uint8_t>(size >> 8),
                      static_cast<std::uint8_t>(size & 0xFF),
                      static_cast<std::uint8_t>(EIB_APDU_PACKET >> 8),
                      static_cast<std::uint8_t>(EIB_APDU_PACKET & 0xFF),
                      static_cast<std::uint8_t>(destination >> 8),
                      static_cast<std::uint8_t>(destination & 0xFF)};
    packet.insert(packet.end(), tpdu.begin(), tpdu.end());
    if (!writeAll(packet)) {
        breakWith(notRunning("it took no telegram: " + SystemError()));
        return false;
    }
    return true;
}

bool KnxdLink::writeAll(const knx::Bytes& bytes)
{
    const int fd = EIB_Poll_FD(connection_);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

KnxdLink::Outcome KnxdLink::receive(int waitMs, Telegram& telegram)
{
    if (broken_)
        return Outcome::Broken;
    int complete = pollComplete();
    if (complete == 0 && waitMs > 0) {
        pollfd fd{EIB_Poll_FD(connection_), POLLIN, 0};
        if (poll(&fd, 1, waitMs) < 0 && errno != EINTR)
            return breakWith("cannot wait for knxd (" + SystemError() + ")");
        complete = pollComplete();
    }
    if (complete == -1)
        return breakWith(notRunning("it closed the connection"));
    if (complete == 0)
        return Outcome::Nothing;
    std::uint8_t buffer[MaxTpdu];
    eibaddr_t source = 0;
    const int length = EIBGetTPDU(connection_, sizeof buffer, buffer, &source);
    if (length < 0)
        return breakWith(notRunning("it closed the connection"));
    telegram.source = source;
    telegram.tpdu.assign(buffer, buffer + length);
    return Outcome::Received;
}

// knxd's library reads a packet in steps, one step a call (its length, then
// its body), and answers "complete" only after the last. Called once, a
// packet that is waiting whole in the socket looks like nothing; so it is
// called again while the socket still holds bytes.
int KnxdLink::pollComplete()
{
    for (int step = 0; step < MaxReadSteps; ++step) {
        const int complete = EIB_Poll_Complete(connection_);
        if (complete != 0)
            return complete;
        pollfd fd{EIB_Poll_FD(connection_), POLLIN, 0};
        if (poll(&fd, 1, 0) <= 0 || !(fd.revents & (POLLIN | POLLHUP | POLLERR)))
            return 0;
    }
    return 0;
}

KnxdLink::Outcome KnxdLink::breakWith(const std::string& why)
{
    broken_ = true;
    failure_ = why;
    return Outcome::Broken;
}

}  // namespace knxbus
