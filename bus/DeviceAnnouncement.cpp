/*
 * Ties the outcome of each open() to two small files in a folder made for this run. The bus that
 * wrap() returns forwards every call to the inner bus, and only open() adds something: a failure
 * goes to linkFailed(), a success clears the failure and then goes to announce(). Both methods
 * return early while their path is empty, so a run without a folder works on with nothing written.
 */
#include "bus/DeviceAnnouncement.h"

#include "common/LinkProblem.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdlib.h>
#include <utility>

namespace knxbus {

namespace {

constexpr const char* IdentityFileName = "device";
constexpr const char* LinkFileName = "link";

// The user's own runtime folder where there is one (never shared with
// other users, emptied at logout), else the temporary folder; mkdtemp makes
// the run's folder 0700 either way.
std::string FolderBase()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // A relative path is refused, as is one that names no directory.
    if (runtime && runtime[0] == '/' && std::filesystem::is_directory(runtime))
        return runtime;
    // With the error_code overload a missing temporary folder is a result to test, not an
    // exception.
    std::error_code failed;
    const std::filesystem::path temporary = std::filesystem::temp_directory_path(failed);
    return failed ? std::string("/tmp") : temporary.string();
}

class AnnouncingBus final : public DeviceBus {
public:
    AnnouncingBus(std::shared_ptr<DeviceBus> bus, Identify identify, WhyNot whyNot, DeviceAnnouncement& announcement)
        : bus_(std::move(bus)), identify_(std::move(identify)), whyNot_(std::move(whyNot)), announcement_(announcement)
    {}
    bool writeMemory(std::uint16_t address, const std::uint8_t* bytes, std::size_t length) override
    {
        return bus_->writeMemory(address, bytes, length);
    }
    bool readMemory(std::uint16_t address, std::uint8_t* bytes, std::size_t length) override
    {
        return bus_->readMemory(address, bytes, length);
    }
    bool reachable() const override { return bus_->reachable(); }
    bool open() override
    {
        if (!bus_->open()) {
            // wrap() lets whyNot default to an empty function, and calling one would throw, hence
            // the test. identify_ gets no such test and must be callable.
            announcement_.linkFailed(whyNot_ ? whyNot_() : std::nullopt);
            return false;
        }
        announcement_.linkFailed(std::nullopt);
        announcement_.announce(identify_());
        return true;
    }
    void close() override { bus_->close(); }

private:
    std::shared_ptr<DeviceBus> bus_;
    Identify identify_;
    WhyNot whyNot_;
    DeviceAnnouncement& announcement_;
};

}  // namespace

DeviceAnnouncement::DeviceAnnouncement(std::ostream& trace) : trace_(trace)
{
    // mkdtemp replaces the six X in place, so the pattern has to be a writable string; afterwards
    // it holds the real path.
    std::string pattern = FolderBase() + "/lumar-run-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        trace_ << "trace 3 host: cannot make the run's folder " << pattern << ": " << std::strerror(errno)
               << "; the configurator will not show the device's identity\n"
               << std::flush;
        return;
    }
    folder_ = pattern;
    file_ = folder_ + "/" + IdentityFileName;
    linkFile_ = folder_ + "/" + LinkFileName;
}

DeviceAnnouncement::~DeviceAnnouncement()
{
    if (folder_.empty())
        return;
    // A destructor must not throw, so a removal that fails is dropped.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

std::shared_ptr<DeviceBus> DeviceAnnouncement::wrap(std::shared_ptr<DeviceBus> bus, Identify identify, WhyNot whyNot)
{
    return std::make_shared<AnnouncingBus>(std::move(bus), std::move(identify), std::move(whyNot), *this);
}

void DeviceAnnouncement::linkFailed(const std::optional<std::string>& why)
{
    if (linkFile_.empty())
        return;
    if (!why || why->empty()) {
        link_problem::Clear(linkFile_);
        return;
    }
    if (const std::string failed = link_problem::Write(linkFile_, *why); !failed.empty())
        trace_ << "trace 3 host: cannot tell the configurator why the device cannot be reached: " << failed << '\n'
               << std::flush;
}

void DeviceAnnouncement::announce(const std::optional<device_identity::Identity>& identity)
{
    // With no identity the file keeps the last one written. Opens that yield A, A, B write twice,
    // for the first A and for B.
    if (file_.empty() || !identity || identity == written_)
        return;
    if (const std::string why = device_identity::Write(file_, *identity); !why.empty()) {
        // exchange() returns the old flag, so just the first failure is traced. written_ stays as
        // it was, and the next open tries the write again.
        if (!std::exchange(failed_, true))
            trace_ << "trace 3 host: cannot tell the configurator the device's identity: " << why << '\n' << std::flush;
        return;
    }
    written_ = identity;
}

}  // namespace knxbus
