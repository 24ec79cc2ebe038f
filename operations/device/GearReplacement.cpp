#include "operations/device/GearReplacement.h"

#include "operations/DaliFrames.h"
#include "operations/device/GearIdentity.h"
#include "operations/device/GroupSceneTransfer.h"

#include <algorithm>

namespace replacement {

namespace {

bool Stopped(LinePort& line) { return line.cancelled() || line.linkLost(); }

class Steps {
public:
    Steps(Result& result, LinePort& line, unsigned node) : result_(result), line_(line), node_(node) {}
    void say(const char* name, const std::string& text)
    {
        const std::string logged = "Node " + std::to_string(node_) + " - " + text;
        line_.log(logged);
        result_.steps.push_back({name, logged});
    }
    Result& refuse(Outcome outcome, const std::string& why)
    {
        line_.log(why);
        result_.steps.push_back({"refused", why});
        result_.outcome = outcome;
        result_.refusal = why;
        return result_;
    }
    Result& stop()
    {
        result_.outcome = Outcome::Stopped;
        if (!line_.linkLost())
            line_.log("Cancelled");
        return result_;
    }

private:
    Result& result_;
    LinePort& line_;
    unsigned node_;
};

bool SameTables(const record::ProjectRecord& a, const record::ProjectRecord& b, unsigned node)
{
    const record::ConstSlotView x = a.view(node);
    const record::ConstSlotView y = b.view(node);
    return std::ranges::equal(x.groupMembers(), y.groupMembers()) &&
           std::ranges::equal(x.sceneLevels(), y.sceneLevels());
}

}  // namespace

std::string NodeAnswersLine(unsigned node) { return "Node " + std::to_string(node) + " answers: it has not failed"; }

std::string SeveralNewGearsLine(unsigned count)
{
    return std::to_string(count) +
           " gears without a short address answer: nothing was addressed (fit one new gear at a time, or add them "
           "with System Extension)";
}

Result Replace(const record::ProjectRecord& rec, record::ScriptBytes& script, unsigned node, LinePort& line,
               LinePort& search)
{
    Result result;
    Steps steps(result, line, node);
    steps.say("answers", "Replace: asking whether the gear at " + std::to_string(node) + " answers");
    const bool answers = line.query(node, dali::QueryControlGear).has_value();
    if (Stopped(line))
        return steps.stop();
    if (answers)
        return steps.refuse(Outcome::NodeAnswers, NodeAnswersLine(node));

    steps.say("search", "Searching gears without a short address");
    result.newGears = commissioning::CountUnaddressed(search);
    if (Stopped(line))
        return steps.stop();
    if (result.newGears != 1) {
        commissioning::Terminate(search);
        return result.newGears == 0 ? steps.refuse(Outcome::NoNewGear, NoNewGearLine)
                                    : steps.refuse(Outcome::SeveralNewGears, SeveralNewGearsLine(result.newGears));
    }
    const bool addressed = commissioning::AddressTheUnaddressed(search, node);
    if (Stopped(line))
        return steps.stop();
    if (!addressed)
        return steps.refuse(Outcome::NotAddressed, "Node " + std::to_string(node) +
                                                       " - The new gear did not take the address: nothing was sent");
    steps.say("address", "New gear given address " + std::to_string(node));

    const std::optional<std::uint8_t> type = line.query(node, dali::QueryDeviceType);
    const std::uint8_t held = rec.view(node).deviceType();
    if (type && *type != held)
        steps.say("device_type", "The new gear is of device type " + std::to_string(*type) + ", the project holds " +
                                     std::to_string(held) + " (the project is not changed)");

    groups_scenes::SendGroupsAndScenes(rec, node, line);
    if (Stopped(line))
        return steps.stop();
    steps.say("groups_scenes", "Groups and scenes sent");
    // The node editor's parameters are the gateway's, kept per address: the
    // new gear has them with the address.
    steps.say("parameters", "Gateway parameters kept with address " + std::to_string(node));

    record::ProjectRecord readBack = rec;
    groups_scenes::RecallGroupsAndScenes(readBack, node, line);
    if (Stopped(line))
        return steps.stop();
    if (!SameTables(rec, readBack, node))
        return steps.refuse(Outcome::ReadBackDiffers,
                            "Node " + std::to_string(node) + " - Read back: the gear holds other groups or scenes");
    steps.say("read_back", "Read back: groups and scenes as the project holds them");

    result.identity = gear_identity::ReadIdentity(line, node);
    if (Stopped(line))
        return steps.stop();
    record::KeepIdentity(script, node, result.identity);
    steps.say("identity", result.identity ? record::IdentityText(*result.identity)
                                          : std::string("No identity (memory bank 0): none is kept"));
    steps.say("replaced", "Replaced");
    result.outcome = Outcome::Replaced;
    return result;
}

}  // namespace replacement
