/*
 * Carries transport-layer telegrams to and from knxd over one client connection, which the link
 * owns from Open until its destructor. Sending writes packets straight to the connection's socket,
 * while receiving goes through the client library. The first failure in either direction goes
 * through breakWith and is final: later calls answer at once without touching the socket.
 */
#include "ets3/KnxdLink.h"

#include <eibclient.h>
#include <eibtypes.h>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>

namespace ets3host {

namespace {

// Transport telegrams are short; knxd hands over at most an extended frame.
constexpr int MaxTpdu = 256;

// An errno of 0 means the call failed without a system error.
std::string SystemError() { return errno ? std::strerror(errno) : "no answer"; }

}  // namespace

std::unique_ptr<KnxdLink> KnxdLink::Open(const std::string& url, std::string& why)
{
    // Cleared so that an older error is not reported as the reason.
    errno = 0;
    EIBConnection* connection = EIBSocketURL(url.c_str());
    if (!connection) {
        why = "cannot reach knxd at " + url + " (" + SystemError() + ")";
        return nullptr;
    }
    // 0: knxd gives this client an address of its own from its client pool.
    if (EIBOpenT_TPDU(connection, 0) == -1) {
        // The text is built before EIBClose, which may change errno.
        why = "knxd at " + url + " refused a transport-layer client (" + SystemError() + ")";
        EIBClose(connection);
        return nullptr;
    }
    return std::unique_ptr<KnxdLink>(new KnxdLink(connection));
}

KnxdLink::~KnxdLink() { EIBClose(connection_); }

bool KnxdLink::send(knx::IndividualAddress destination, const knx::Bytes& tpdu)
{
    if (broken_)
        return false;
    // knxd's client protocol: a 16-bit length, then the packet: its type,
    // the destination, the TPDU. A sent APDU packet has no answer.
    const std::size_t size = 4 + tpdu.size();
    // High bytes first. The length leaves out its own two bytes: a 2-byte TPDU gives 6, with 8
    // bytes written.
    knx::Bytes packet{static_cast<std::uint8_t>(size >> 8),
                      static_cast<std::uint8_t>(size & 0xFF),
                      static_cast<std::uint8_t>(EIB_APDU_PACKET >> 8),
                      static_cast<std::uint8_t>(EIB_APDU_PACKET & 0xFF),
                      static_cast<std::uint8_t>(destination >> 8),
                      static_cast<std::uint8_t>(destination & 0xFF)};
    packet.insert(packet.end(), tpdu.begin(), tpdu.end());
    // A failed write may have left part of a packet in the stream, so nothing can follow it and
    // the link breaks.
    if (!writeAll(packet)) {
        breakWith("knxd took no telegram (" + SystemError() + ")");
        return false;
    }
    return true;
}

bool KnxdLink::writeAll(const knx::Bytes& bytes)
{
    const int fd = EIB_Poll_FD(connection_);
    std::size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would
        // end the process. A short write continues from `done`.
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
    // Asked before polling, since a telegram the library has already read would no longer wake
    // poll.
    int complete = EIB_Poll_Complete(connection_);
    if (complete == 0 && waitMs > 0) {
        // Waits at most once: a signal or a partly arrived packet can end in Nothing before waitMs
        // is over.
        pollfd fd{EIB_Poll_FD(connection_), POLLIN, 0};
        if (poll(&fd, 1, waitMs) < 0 && errno != EINTR)
            return breakWith("cannot wait for knxd (" + SystemError() + ")");
        complete = EIB_Poll_Complete(connection_);
    }
    if (complete == -1)
        return breakWith("knxd closed the connection");
    if (complete == 0)
        return Outcome::Nothing;
    std::uint8_t buffer[MaxTpdu];
    eibaddr_t source = 0;
    // Reached only with a complete packet, so this does not block.
    const int length = EIBGetTPDU(connection_, sizeof buffer, buffer, &source);
    if (length < 0)
        return breakWith("knxd closed the connection");
    // `telegram` is written only when the outcome is Received.
    telegram.source = source;
    telegram.tpdu.assign(buffer, buffer + length);
    return Outcome::Received;
}

// Returns Broken so that receive can pass it straight on. The connection stays open until the
// destructor.
KnxdLink::Outcome KnxdLink::breakWith(const std::string& why)
{
    broken_ = true;
    failure_ = why;
    return Outcome::Broken;
}

}  // namespace ets3host
