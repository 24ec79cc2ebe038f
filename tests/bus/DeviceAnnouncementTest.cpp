// What the host hands the configurator beside the pipe: after an open that
// failed, the bus's line of why and what to do; after one that succeeded, the
// device's identity and no such line.
#include "bus/DeviceAnnouncement.h"

#include "common/LinkProblem.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdlib.h>

namespace {

// Runs a DeviceAnnouncement over a bus whose every answer is one flag, and reads back from disk
// what it leaves for another process. The wrapped bus is opened three times in an order that
// matters: a failure with a cause, a success that must clear it, and a failure without a cause
// that must not bring the old one back. The environment is changed for the run and put back after
// it.
class ScriptedBus final : public knxbus::DeviceBus {
public:
    bool writeMemory(std::uint16_t, const std::uint8_t*, std::size_t) override { return opens; }
    bool readMemory(std::uint16_t, std::uint8_t*, std::size_t) override { return opens; }
    bool open() override { return opens; }
    bool opens = false;
};

TEST(DeviceAnnouncement, AFailedOpenTellsWhyUntilAnOpenSucceeds)
{
    const std::string runtime = (std::filesystem::temp_directory_path() / "lumar-announce-XXXXXX").string();
    std::string made = runtime;
    // mkdtemp writes the real name over the X's, so it needs a buffer of its own to change.
    ASSERT_NE(mkdtemp(made.data()), nullptr);
    const char* before = std::getenv("XDG_RUNTIME_DIR");
    // Copied before setenv, which may invalidate the pointer from getenv; nullopt keeps an unset
    // variable apart from an empty one.
    const std::optional<std::string> runtimeBefore = before ? std::optional<std::string>(before) : std::nullopt;
    setenv("XDG_RUNTIME_DIR", made.c_str(), 1);
    std::ostringstream trace;
    // Declared outside the block, so the path outlives the announcement whose cleanup is checked.
    std::string linkFile;
    {
        knxbus::DeviceAnnouncement announcement(trace);
        linkFile = announcement.linkFile();
        ASSERT_FALSE(linkFile.empty()) << trace.str();
        auto scripted = std::make_shared<ScriptedBus>();
        std::optional<std::string> why =
            "knxd at local:/x is not running (No such file or directory): start it, "
            "then press Connect";
        auto bus = announcement.wrap(
            scripted,
            [] {
                return std::optional(device_identity::Identity{"1.1.5", 0x0083, "0083:00000001"});
            },
            [&] { return why; });

        EXPECT_FALSE(bus->open());
        EXPECT_EQ(link_problem::Read(linkFile), why);
        scripted->opens = true;
        EXPECT_TRUE(bus->open());
        EXPECT_EQ(link_problem::Read(linkFile), std::nullopt) << "the link stands again";
        EXPECT_TRUE(device_identity::Read(announcement.file()).has_value());
        scripted->opens = false;
        why.reset();  // a bus that cannot say why
        EXPECT_FALSE(bus->open());
        EXPECT_EQ(link_problem::Read(linkFile), std::nullopt) << "no cause is guessed";
    }
    EXPECT_FALSE(std::filesystem::exists(linkFile)) << "the run's folder goes with the run";
    // Read after the block, so the announcement's destructor is covered too.
    EXPECT_EQ(trace.str(), "");
    if (runtimeBefore)
        setenv("XDG_RUNTIME_DIR", runtimeBefore->c_str(), 1);
    else
        unsetenv("XDG_RUNTIME_DIR");
    std::filesystem::remove_all(made);
}

}  // namespace
