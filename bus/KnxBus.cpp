#include "bus/KnxBus.h"

#include "bus/HostText.h"
#include "knx/Properties.h"

#include <algorithm>
#include <cstdio>

namespace knxbus {

namespace {

// Waits for knxd are cut into slices, so that the time-outs follow the
// clock even when it is not the system's.
constexpr std::uint64_t WaitSliceMs = 50;

// The device closes an idle connection after 6 s on its clock, which starts
// when it sent its last telegram, before ours saw it. The host gives up its
// side a second earlier, so that a service never starts on a connection the
// device is closing at that moment; the next service connects anew.
constexpr knx::TransportTimes HostTransportTimes{3000, 3, 5000};

std::string HexText(const knx::Bytes& bytes)
{
    std::string text;
    for (std::uint8_t b : bytes) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X", b);
        text += (text.empty() ? "" : " ") + std::string(hex);
    }
    return text;
}

std::string ServiceText(const char* service, std::uint16_t address, std::size_t length)
{
    char text[64];
    std::snprintf(text, sizeof text, "%s of 0x%04X, %zu bytes", service, address, length);
    return text;
}

}  // namespace

KnxBus::KnxBus(std::string url, knx::IndividualAddress device, std::ostream& trace, gateway::Clock& clock)
    : url_(std::move(url)),
      device_(device),
      trace_(trace),
      clock_(clock),
      client_(
          device, [this](knx::IndividualAddress to, const knx::Tpdu& tpdu) { send(to, tpdu); }, HostTransportTimes)
{}

KnxBus::~KnxBus() { close(); }

bool KnxBus::open()
{
    if (!lost_ && link_ && !link_->broken() && client_.connected())
        return true;
    const std::string what = "connecting to " + knx::FormatIndividualAddress(device_);
    if (!ensureLink())
        return false;
    pump(0);
    client_.connect(clock_.nowMs());
    if (!finish(what))
        return false;
    trace_ << "trace 4 knx: connected to " << knx::FormatIndividualAddress(device_) << " through " << url_
           << ", mask version " << HexText(client_.answer()) << '\n'
           << std::flush;
    if (!checkDevice())
        return false;
    lost_ = false;
    return true;
}

// The device must be the gateway, and the key must open its memory, before
// anything is written: a mistyped address would otherwise put DALI blocks
// into whatever device is there.
bool KnxBus::checkDevice()
{
    ConnectedDevice found;
    found.address = device_;
    if (std::optional<std::string> why = MaskRefusal(device_, client_.answer()))
        return refuse(*why);
    found.maskVersion = static_cast<std::uint16_t>(client_.answer()[0] << 8 | client_.answer()[1]);
    if (!authorize("the authorization at " + knx::FormatIndividualAddress(device_)))
        return false;
    found.accessLevel = client_.answer()[0];
    if (std::optional<knx::Bytes> id = readDeviceProperty(knx::PID_MANUFACTURER_ID, "manufacturer ID");
        id && id->size() == 2)
        found.manufacturerId = static_cast<std::uint16_t>((*id)[0] << 8 | (*id)[1]);
    if (std::optional<knx::Bytes> serial = readDeviceProperty(knx::PID_SERIAL_NUMBER, "serial number");
        serial && serial->size() == knx::SerialNumberSize) {
        found.serialNumber.emplace();
        std::copy(serial->begin(), serial->end(), found.serialNumber->begin());
    }
    trace_ << "trace 4 knx: " << DescribeDevice(found) << '\n' << std::flush;
    found_ = found;
    refusal_.reset();
    return true;
}

// A_Authorize_Request on the connection now open; a level that does not let
// the host write refuses the device.
bool KnxBus::authorize(const std::string& what)
{
    client_.authorize(key_, clock_.nowMs());
    if (!finish(what))
        return false;
    authorizedConnection_ = client_.connections();
    if (std::optional<std::string> why = LevelRefusal(device_, client_.answer().at(0)))
        return refuse(*why);
    return true;
}

// A property of the device object; nothing when the device does not tell.
// The connection stays usable either way, unless it broke.
std::optional<knx::Bytes> KnxBus::readDeviceProperty(std::uint8_t propertyId, const char* name)
{
    client_.readProperty(knx::DeviceObjectIndex, propertyId, clock_.nowMs());
    const std::string what = std::string("reading the ") + name + " of " + knx::FormatIndividualAddress(device_);
    if (run())
        return client_.answer();
    trace_ << "trace 3 knx: " << OneLine(what + ": " + (link_->broken() ? link_->failure() : client_.failure())) << '\n'
           << std::flush;
    return std::nullopt;
}

bool KnxBus::refuse(const std::string& why)
{
    trace_ << "trace 2 knx: " << OneLine(why) << '\n' << std::flush;
    refusal_ = why;
    found_.reset();
    if (link_ && !link_->broken() && client_.connected())
        client_.disconnect(clock_.nowMs());
    lost_ = true;
    return false;
}

// The level holds for one transport connection: a new one (the device
// closed the last for idleness) is given the key again first.
bool KnxBus::ensureAuthorized(const std::string& what)
{
    if (client_.connected() && client_.connections() == authorizedConnection_)
        return true;
    return authorize(what);
}

void KnxBus::close()
{
    if (link_ && !link_->broken() && client_.connected())
        client_.disconnect(clock_.nowMs());
    link_.reset();
    lost_ = true;
}

bool KnxBus::writeMemory(std::uint16_t address, const std::uint8_t* bytes, std::size_t length)
{
    const std::string what = ServiceText("the memory write", address, length);
    if (!usable(what) || !ensureAuthorized(what))
        return false;
    client_.write(address, knx::Bytes(bytes, bytes + length), clock_.nowMs());
    return finish(what);
}

bool KnxBus::readMemory(std::uint16_t address, std::uint8_t* bytes, std::size_t length)
{
    const std::string what = ServiceText("the memory read", address, length);
    if (!usable(what) || !ensureAuthorized(what))
        return false;
    client_.read(address, static_cast<std::uint8_t>(length), clock_.nowMs());
    if (!finish(what))
        return false;
    std::copy(client_.answer().begin(), client_.answer().end(), bytes);
    return true;
}

bool KnxBus::ensureLink()
{
    if (link_ && !link_->broken())
        return true;
    // Whatever ran on the link before (a service knxd's end broke off, the
    // connection it was on) went with it: the new link starts clean.
    client_.abandon("knxd was opened anew");
    std::string why;
    link_ = KnxdLink::Open(url_, why, knxdRemedy_);
    if (!link_) {
        knxdProblem_ = why;
        fail("connecting to " + knx::FormatIndividualAddress(device_), why);
        return false;
    }
    knxdProblem_.clear();
    return true;
}

// Before a service: what came in meanwhile (the device's T_Disconnect after
// its idle time-out) and the time that passed are taken into account.
bool KnxBus::usable(const std::string& what)
{
    if (lost_ || !link_) {
        fail(what, "no connection to the device");
        return false;
    }
    pump(0);
    client_.tick(clock_.nowMs());
    if (link_->broken()) {
        knxdProblem_ = link_->failure();
        fail(what, link_->failure());
        lost_ = true;
        return false;
    }
    return true;
}

std::optional<std::string> KnxBus::knxdProblem() const
{
    if (link_ && link_->broken())
        return link_->failure();
    if (knxdProblem_.empty())
        return std::nullopt;
    return knxdProblem_;
}

// Runs the service started on the client until it is done or failed.
bool KnxBus::run()
{
    while (client_.busy() && !link_->broken()) {
        const auto deadline = client_.nextDeadline();
        const std::uint64_t now = clock_.nowMs();
        const std::uint64_t left = deadline ? (*deadline > now ? *deadline - now : 0) : WaitSliceMs;
        pump(static_cast<int>(std::min<std::uint64_t>(left, WaitSliceMs)));
        client_.tick(clock_.nowMs());
    }
    if (link_->broken())
        client_.abandon(link_->failure());
    return client_.status() == knx::MemoryClient::Status::Done;
}

// run(), and a failure is traced and loses the connection.
bool KnxBus::finish(const std::string& what)
{
    if (run())
        return true;
    if (link_->broken())
        knxdProblem_ = link_->failure();
    fail(what, link_->broken() ? link_->failure() : client_.failure());
    lost_ = true;
    return false;
}

// Hands every telegram from the device to the client, but a T_Disconnect of
// an earlier connection; waits up to `waitMs` for the first.
void KnxBus::pump(int waitMs)
{
    KnxdLink::Telegram telegram;
    while (link_->receive(waitMs, telegram) == KnxdLink::Outcome::Received) {
        waitMs = 0;
        const std::optional<knx::Tpdu> tpdu = knx::DecodeTpdu(telegram.tpdu);
        if (!tpdu || telegram.source != device_)
            continue;
        traceTelegram("<-", telegram.source, *tpdu);
        if (stale_.stale(*tpdu, clock_.nowMs())) {
            trace_ << "trace 4 knx: the T_Disconnect above closed the connection before this one; ignored\n"
                   << std::flush;
            continue;
        }
        client_.received(telegram.source, *tpdu, clock_.nowMs());
    }
}

void KnxBus::send(knx::IndividualAddress destination, const knx::Tpdu& tpdu)
{
    traceTelegram("->", destination, tpdu);
    if (tpdu.type == knx::TpduType::T_Connect)
        stale_.connecting(clock_.nowMs());
    if (link_)
        link_->send(destination, knx::EncodeTpdu(tpdu));
}

void KnxBus::traceTelegram(const char* direction, knx::IndividualAddress partner, const knx::Tpdu& tpdu)
{
    std::string meaning = knx::DescribeTpdu(tpdu);
    if (!tpdu.apdu.empty()) {
        const std::optional<knx::Apdu> apdu = knx::DecodeApdu(tpdu.apdu);
        meaning += apdu ? " " + knx::DescribeApdu(*apdu) : std::string(" (unknown APDU)");
    }
    trace_ << "trace 4 knx: " << direction << ' ' << knx::FormatIndividualAddress(partner) << ' '
           << TelegramHex(knx::EncodeTpdu(tpdu)) << "  " << meaning << '\n'
           << std::flush;
}

void KnxBus::fail(const std::string& what, const std::string& cause)
{
    trace_ << "trace 2 knx: " << OneLine(what + " failed: " + cause) << '\n' << std::flush;
}

}  // namespace knxbus
