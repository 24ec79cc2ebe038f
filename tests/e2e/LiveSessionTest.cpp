// The session's own set-up: a session that did not come up says so, with
// the reason, before a test uses its window.
#include "tests/e2e/LiveSession.h"

#include <gtest/gtest.h>

#include <string>

namespace e2e {
namespace {

TEST(LiveSession, AHostThatCannotStartTheConfiguratorFailsTheSetUpWithItsReason)
{
    const std::string missing = "/nonexistent/libNorvex.so";
    LiveSession session({}, nullptr, nullptr, {}, {"--plugin", missing});
    const ::testing::AssertionResult started = session.Started();
    EXPECT_FALSE(started);
    EXPECT_NE(std::string(started.message()).find("cannot load the plug-in " + missing), std::string::npos)
        << started.message();
}

}  // namespace
}  // namespace e2e
