// The key on the host's command line: it goes with --bus, its words when
// wrong, and the help that names it.
#include "ets3/HostRun.h"

#include <gtest/gtest.h>

#include <sstream>

namespace ets3host {
namespace {

// The parser runs inside the test process, so no bus is contacted. The errors are compared whole,
// which is how the test proves that a mistyped key does not appear in the message.
TEST(HostKey, TheKeyGoesWithTheBusAndIsNotRepeatedWhenWrong)
{
    const auto given = ParseCommandLine({"--bus", "local:/k", "--device", "1.1.5", "--key", "1A2B3C4D"}, "/b/n.so");
    ASSERT_TRUE(given.options) << given.error;
    EXPECT_EQ(given.options->key, "1A2B3C4D");
    const auto none = ParseCommandLine({"--bus", "local:/k", "--device", "1.1.5"}, "/b/n.so");
    ASSERT_TRUE(none.options) << none.error;
    EXPECT_EQ(none.options->key, "") << "the default key, FFFFFFFF";

    EXPECT_EQ(ParseCommandLine({"--key", "1A2B3C4D"}, "/b/n.so").error,
              "--key is for a real gateway's authorization (--bus)");
    // Seven digits, one short of the eight required.
    const auto wrong = ParseCommandLine({"--bus", "local:/k", "--device", "1.1.5", "--key", "1A2B3C4"}, "/b/n.so");
    EXPECT_EQ(wrong.error, "--key takes 8 hex digits like FFFFFFFF");
    // This key is well formed, so the refusal comes from the options beside it and not from its
    // digits.
    EXPECT_FALSE(ParseCommandLine({"--dump", "--project", "p.db", "--key", "FFFFFFFF"}, "/b/n.so").options);
}

TEST(HostKey, HelpNamesTheKey)
{
    std::ostringstream out;
    std::ostringstream err;
    char program[] = "ets3-host";
    char help[] = "--help";
    // The count of 2 includes the program's name, and no null pointer ends the array.
    char* argv[] = {program, help};
    EXPECT_EQ(HostMain(2, argv, out, err), ExitSuccess);
    EXPECT_NE(out.str().find("--key HEX"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("default FFFFFFFF"), std::string::npos) << out.str();
}

}  // namespace
}  // namespace ets3host
