// The host's line to knxd: one client connection opened for raw transport
// telegrams (EIBOpenT_TPDU), over which the host runs the transport
// connection itself. knxd's own connection-oriented calls are not used:
// Debian's knxd 0.14 builds the management calls into the client library
// but not into the daemon. Telegrams go out as knxd's APDU packets written
// here, not through EIBSendTPDU: the library refuses a TPDU of one byte,
// and every control telegram (T_Connect, T_ACK, T_Disconnect) is one byte.
//
// Contract: Open() answers a link or nothing with `why` filled in (knxd not
// running, the URL wrong, the daemon refusing raw telegrams). send() and
// receive() never block beyond `waitMs`; receive() takes a telegram that is
// waiting whole in knxd's socket at once, so that "Nothing" means nothing
// is there. A link that broke (knxd gone) answers Broken from then on, and
// failure() says so with what to do; a new link is a new Open(). One
// thread. Closed at destruction.
#pragma once

#include "knx/Address.h"
#include "knx/Transport.h"

#include <memory>
#include <optional>
#include <string>

struct _EIBConnection;

namespace knxbus {

// What the window's user does about a knxd that is not running.
inline constexpr const char* StartKnxdThenConnect = "start it, then press Connect";

// Whether knxd's client library takes `url`: "local:" and a socket's path,
// or "ip:" and a host, with a port 1..65535 after a colon or without.
bool IsKnxdUrl(const std::string& url);

class KnxdLink {
public:
    // `remedy`: what to do when knxd is not running, for the failure's line.
    static std::unique_ptr<KnxdLink> Open(const std::string& url, std::string& why,
                                          const std::string& remedy = StartKnxdThenConnect);
    ~KnxdLink();
    KnxdLink(const KnxdLink&) = delete;
    KnxdLink& operator=(const KnxdLink&) = delete;

    bool send(knx::IndividualAddress destination, const knx::Bytes& tpdu);

    struct Telegram {
        knx::IndividualAddress source = 0;
        knx::Bytes tpdu;
    };
    enum class Outcome { Received, Nothing, Broken };
    // Waits up to `waitMs` (0: only looks) for one telegram.
    Outcome receive(int waitMs, Telegram& telegram);

    bool broken() const { return broken_; }
    const std::string& failure() const { return failure_; }

private:
    KnxdLink(_EIBConnection* connection, std::string url, std::string remedy)
        : connection_(connection), url_(std::move(url)), remedy_(std::move(remedy))
    {}
    std::string notRunning(const std::string& detail) const;
    Outcome breakWith(const std::string& why);
    int pollComplete();
    bool writeAll(const knx::Bytes& bytes);

    _EIBConnection* connection_;
    std::string url_;
    std::string remedy_;
    bool broken_ = false;
    std::string failure_;
};

}  // namespace knxbus
