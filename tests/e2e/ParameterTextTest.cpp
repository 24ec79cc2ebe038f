// A pipe peer that renames a parameter cannot take the record's blocks out
// of the project: the plug-in finds its blocks by the parameters' numbers,
// and a new text keeps the number it names. Real host, real plug-in, the
// test as the configurator on the pipe.
#include "tests/e2e/HostHarness.h"

#include "common/PipeMessages.h"
#include "installation/ProjectRecord.h"
#include "operations/PipeClient.h"
#include "operations/ProjectTransfer.h"
#include "operations/commissioning/Comparison.h"
#include "tests/operations/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

namespace e2e {
namespace {

using namespace std::chrono_literals;

pipe_msg::Bytes TextWrite(std::uint16_t index, const std::string& text)
{
    pipe_msg::Bytes request = pipe_msg::makeMessage(pipe_msg::Code::ParamTextWrite, pipe_msg::DataMessageSize);
    pipe_msg::putU16(request, pipe_msg::off::Number, index);
    std::memcpy(request.data() + pipe_msg::off::Payload8, text.data(), text.size());
    return request;
}

std::string ListOf(const std::string& project)
{
    const std::string out = project + ".list";
    rig::Process({{ETS3_HOST_PATH, "--project", project, "--list"}, {}, {}, out, "/dev/null"}).Wait();
    return rig::ReadAll(out);
}

// One run of the host whose configurator renames parameters by their
// collection index, then saves a record of `nodes` nodes and closes.
int SaveAfterRenaming(RunFolder& folder, const std::string& project, const std::vector<std::uint16_t>& renamed,
                      unsigned nodes, std::string& errors)
{
    std::filesystem::remove(folder.file("started"));
    HostProcess host(folder, {project, "", {"COMMONPROGRAMFILES=" + folder.StandInConfigurator()}});
    if (!WaitFor([&] { return folder.StandInStarted(); }, 20s)) {
        errors = host.Errors();
        return -1;
    }
    PipeClient pipe{std::string(pipe_msg::PipeName)};
    if (!pipe.open())
        return -1;
    for (std::uint16_t index : renamed)
        pipe.send(TextWrite(index, "renamed by a peer"));
    record::ProjectRecord rec;
    rec.clear();
    for (unsigned n = 0; n < nodes; ++n)
        commissioning::EnterFoundNode(rec, n, 6);
    FakeClock clock;
    transfer::sendRecord(pipe, rec, clock);
    pipe.send(pipe_msg::makeMessage(pipe_msg::Code::Close));
    pipe.close();
    const int status = host.Wait(20s).value_or(-1);
    errors = host.Errors();
    return status;
}

// Collection index 482 is the parameter numbered 482, the record's first
// block; 7 an integer parameter of the KNX set-up; 1210 the record's third.
TEST(ParameterText, ARenamedParameterKeepsItsNumberAndEverySaveIsStoredWhole)
{
    RunFolder folder;
    const std::string project = folder.file("project.db");
    std::string errors;
    ASSERT_EQ(SaveAfterRenaming(folder, project, {482, 7, 1130 + 1}, 5, errors), 0) << errors;
    EXPECT_NE(ListOf(project).find("\t5\t0\t"), std::string::npos) << ListOf(project);
    const std::string dump = Dump(project);
    EXPECT_NE(dump.find("param 1131\t1"), std::string::npos) << "the renamed node 1 parameter was set";

    ASSERT_EQ(SaveAfterRenaming(folder, project, {}, 3, errors), 0) << errors;
    EXPECT_NE(ListOf(project).find("\t3\t0\t"), std::string::npos) << "a later save is stored too: " << ListOf(project);
}

}  // namespace
}  // namespace e2e
