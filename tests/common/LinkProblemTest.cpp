// The file in which the host tells the configurator why the device
// connection cannot be opened: one line, written, read back and cleared, and
// what reads as no line at all.
#include "common/LinkProblem.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdlib.h>

namespace {

class LinkProblem : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = (std::filesystem::temp_directory_path() / "lumar-link-XXXXXX").string();
        ASSERT_NE(mkdtemp(folder.data()), nullptr);
        file = folder + "/link";
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
    std::string folder;
    std::string file;
};

TEST_F(LinkProblem, WrittenReadBackAndCleared)
{
    EXPECT_EQ(link_problem::Read(file), std::nullopt) << "not written yet";
    const std::string why =
        "knxd at local:/run/knx is not running (No such file or directory): start it, then press "
        "Connect";
    EXPECT_EQ(link_problem::Write(file, why), "");
    EXPECT_EQ(link_problem::Read(file), why);
    EXPECT_EQ(link_problem::Write(file, "two\nlines\tand a tab"), "");
    EXPECT_EQ(link_problem::Read(file), "two lines and a tab") << "one line in the window's log";
    link_problem::Clear(file);
    EXPECT_EQ(link_problem::Read(file), std::nullopt);
    link_problem::Clear(file);  // nothing to clear: nothing happens
    EXPECT_NE(link_problem::Write(folder + "/missing/link", why), "");
}

TEST_F(LinkProblem, WhatIsNotOneLineReadsAsNone)
{
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"a bare line end", "\n"},
        {"cut short", "knxd at local:/run/knx is not"},
        {"two lines", "one\ntwo\n"},
        {"a control character", "knxd \x1b[2J\n"},
        {"oversized", std::string(5000, 'x') + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.text;
        EXPECT_EQ(link_problem::Read(file), std::nullopt);
    }
}

}  // namespace
