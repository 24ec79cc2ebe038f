#include "LineFile.h"

#include "DaliCommands.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace gateway {

using Json = nlohmann::ordered_json;

namespace {

constexpr unsigned MaxTimingMs = 60'000;
constexpr std::uint32_t MaxTestSeconds = 86'400;

std::string oneLine(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::replace(text.begin(), text.end(), '\r', ' ');
    return text;
}

// A value as the error message quotes it.
std::string quoted(const Json& value) {
    std::string text = value.dump();
    if (text.size() > 40) text = text.substr(0, 37) + "...";
    return text;
}

std::string hexByte(std::uint8_t value) {
    char text[5];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

// ---- reading ------------------------------------------------------------------

// One JSON object of the file: knows where it sits, so that every complaint
// names the field; refuses fields it does not know, so that a misspelt fault
// setting is not silently ignored.
class ObjectReader {
public:
    ObjectReader(const Json& object, std::string path, const std::string& file,
                 std::initializer_list<std::string_view> known)
        : object_(object), path_(std::move(path)), file_(file) {
        for (const auto& item : object_.items())
            if (std::find(known.begin(), known.end(), item.key()) == known.end())
                fail(item.key(), "unknown field");
    }

    [[noreturn]] void fail(const std::string& key, const std::string& problem) const {
        throw LineFileError(file_, field(key), problem);
    }

    std::string field(const std::string& key) const { return path_.empty() ? key : path_ + "." + key; }

    // Absent and null both count as "not given".
    const Json* find(const std::string& key) const {
        const auto it = object_.find(key);
        if (it == object_.end() || it->is_null()) return nullptr;
        return &*it;
    }

    const Json& required(const std::string& key) const {
        const Json* value = find(key);
        if (!value) fail(key, "missing");
        return *value;
    }

    bool boolean(const std::string& key, bool fallback) const {
        const Json* value = find(key);
        if (!value) return fallback;
        if (!value->is_boolean()) fail(key, "expected true or false, got " + quoted(*value));
        return value->get<bool>();
    }

    template <typename T>
    T integer(const std::string& key, std::uint64_t low, std::uint64_t high, T fallback) const {
        const Json* value = find(key);
        return value ? integerValue<T>(*value, field(key), low, high) : fallback;
    }

    template <typename T>
    std::optional<T> optionalInteger(const std::string& key, std::uint64_t low, std::uint64_t high) const {
        const Json* value = find(key);
        if (!value) return std::nullopt;
        return integerValue<T>(*value, field(key), low, high);
    }

    template <typename T>
    T integerValue(const Json& value, const std::string& where, std::uint64_t low, std::uint64_t high) const {
        if (!value.is_number_unsigned() || value.get<std::uint64_t>() < low || value.get<std::uint64_t>() > high)
            throw LineFileError(file_, where, "expected an integer from " + std::to_string(low) + " to " +
                                                  std::to_string(high) + ", got " + quoted(value));
        return static_cast<T>(value.get<std::uint64_t>());
    }

    double number(const std::string& key, double low, double high, double fallback) const {
        const Json* value = find(key);
        if (!value) return fallback;
        if (!value->is_number() || value->get<double>() < low || value->get<double>() > high) {
            std::ostringstream range;
            range << "expected a number from " << low << " to " << high << ", got " << quoted(*value);
            fail(key, range.str());
        }
        return value->get<double>();
    }

    const Json& array(const std::string& key) const {
        const Json& value = *find(key);
        if (!value.is_array()) fail(key, "expected a list, got " + quoted(value));
        return value;
    }

    const Json* object(const std::string& key) const {
        const Json* value = find(key);
        if (value && !value->is_object()) fail(key, "expected an object, got " + quoted(*value));
        return value;
    }

    const std::string& file() const { return file_; }

private:
    const Json& object_;
    std::string path_;
    const std::string& file_;
};

Timing readTiming(const ObjectReader& top) {
    Timing t;
    const Json* object = top.object("timing");
    if (!object) return t;
    const ObjectReader r(*object, "timing", top.file(),
                         {"write_ms", "read_ms", "command_frame_ms", "query_frame_ms", "twice_frame_ms",
                          "gateway_op_ms"});
    t.writeMs = r.integer<unsigned>("write_ms", 0, MaxTimingMs, t.writeMs);
    t.readMs = r.integer<unsigned>("read_ms", 0, MaxTimingMs, t.readMs);
    t.commandFrameMs = r.integer<unsigned>("command_frame_ms", 0, MaxTimingMs, t.commandFrameMs);
    t.queryFrameMs = r.integer<unsigned>("query_frame_ms", 0, MaxTimingMs, t.queryFrameMs);
    t.twiceFrameMs = r.integer<unsigned>("twice_frame_ms", 0, MaxTimingMs, t.twiceFrameMs);
    t.gatewayOpMs = r.integer<unsigned>("gateway_op_ms", 0, MaxTimingMs, t.gatewayOpMs);
    return t;
}

Faults readFaults(const ObjectReader& top) {
    Faults f;
    const Json* object = top.object("faults");
    if (!object) return f;
    const ObjectReader r(*object, "faults", top.file(), {"lost_answer_probability"});
    f.lostAnswerProbability = r.number("lost_answer_probability", 0.0, 1.0, f.lostAnswerProbability);
    return f;
}

std::uint16_t readGroups(const ObjectReader& r) {
    std::uint16_t groups = 0;
    if (!r.find("groups")) return groups;
    const Json& list = r.array("groups");
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string where = r.field("groups") + "[" + std::to_string(i) + "]";
        const auto g = r.integerValue<unsigned>(list[i], where, 0, dali::GroupCount - 1);
        if (groups & (1u << g)) throw LineFileError(r.file(), where, "group " + std::to_string(g) + " is listed twice");
        groups = static_cast<std::uint16_t>(groups | (1u << g));
    }
    return groups;
}

std::array<std::uint8_t, 16> readScenes(const ObjectReader& r) {
    std::array<std::uint8_t, 16> scenes = GearState::filledScenes();
    if (!r.find("scenes")) return scenes;
    const Json& list = r.array("scenes");
    if (list.size() != scenes.size())
        r.fail("scenes", "expected 16 levels (255 = not in the scene), got " + std::to_string(list.size()));
    for (std::size_t s = 0; s < scenes.size(); ++s)
        scenes[s] = r.integerValue<std::uint8_t>(list[s], r.field("scenes") + "[" + std::to_string(s) + "]", 0, 255);
    return scenes;
}

bool isQueryOpcode(std::uint8_t opcode) {
    for (const dali::CommandEntry* entry : {dali::findGearCommand(opcode), dali::findEmergencyCommand(opcode)})
        if (entry && entry->reply != dali::Reply::None) return true;
    return false;
}

// Opcodes may be written as numbers or as "0xB3".
std::uint8_t readOpcode(const ObjectReader& r, const Json& value, const std::string& where) {
    std::uint8_t opcode = 0;
    if (value.is_string()) {
        const std::string text = value.get<std::string>();
        char* end = nullptr;
        const unsigned long parsed = std::strtoul(text.c_str(), &end, 16);
        if (text.size() < 3 || text.compare(0, 2, "0x") != 0 || *end != '\0' || parsed > 0xFF)
            throw LineFileError(r.file(), where, "expected an opcode such as 179 or \"0xB3\", got " + quoted(value));
        opcode = static_cast<std::uint8_t>(parsed);
    } else {
        opcode = r.integerValue<std::uint8_t>(value, where, 0, 255);
    }
    if (!isQueryOpcode(opcode)) throw LineFileError(r.file(), where, hexByte(opcode) + " is not a query opcode");
    return opcode;
}

std::vector<std::uint8_t> readIgnoredQueries(const ObjectReader& r) {
    std::vector<std::uint8_t> opcodes;
    if (!r.find("ignored_queries")) return opcodes;
    const Json& list = r.array("ignored_queries");
    for (std::size_t i = 0; i < list.size(); ++i)
        opcodes.push_back(readOpcode(r, list[i], r.field("ignored_queries") + "[" + std::to_string(i) + "]"));
    return opcodes;
}

std::vector<std::uint32_t> readNextRandomAddresses(const ObjectReader& r) {
    std::vector<std::uint32_t> addresses;
    if (!r.find("next_random_addresses")) return addresses;
    const Json& list = r.array("next_random_addresses");
    for (std::size_t i = 0; i < list.size(); ++i)
        addresses.push_back(r.integerValue<std::uint32_t>(
            list[i], r.field("next_random_addresses") + "[" + std::to_string(i) + "]", 0, dali::RandomAddressMask));
    return addresses;
}

constexpr std::array<std::pair<std::string_view, EmergencyMode>, 3> EmergencyModeNames{{
    {"normal", EmergencyMode::Normal},
    {"emergency", EmergencyMode::Emergency},
    {"rest", EmergencyMode::Rest},
}};

EmergencyMode readEmergencyMode(const ObjectReader& r, EmergencyMode fallback) {
    const Json* value = r.find("mode");
    if (!value) return fallback;
    if (value->is_string())
        for (const auto& [name, mode] : EmergencyModeNames)
            if (value->get<std::string>() == name) return mode;
    r.fail("mode", "expected \"normal\", \"emergency\" or \"rest\", got " + quoted(*value));
}

std::string_view emergencyModeName(EmergencyMode mode) {
    for (const auto& [name, m] : EmergencyModeNames)
        if (m == mode) return name;
    return "normal";
}

EmergencyState readEmergency(const ObjectReader& gear) {
    EmergencyState e;
    const Json* object = gear.object("emergency");
    if (!object) return e;
    const ObjectReader r(*object, gear.field("emergency"), gear.file(),
                         {"battery_charge", "rated_duration", "duration_test_result", "lamp_emergency_time",
                          "lamp_total_operation_time", "level", "min_level", "max_level", "features",
                          "failure_status", "mode", "function_test_done", "duration_test_done",
                          "function_test_interval", "duration_test_interval", "test_execution_timeout",
                          "prolong_time", "test_delay_time", "next_function_test", "next_duration_test",
                          "function_test_seconds", "duration_test_seconds"});
    e.batteryCharge = r.integer<std::uint8_t>("battery_charge", 0, 255, e.batteryCharge);
    e.ratedDuration = r.integer<std::uint8_t>("rated_duration", 0, 255, e.ratedDuration);
    e.durationTestResult = r.integer<std::uint8_t>("duration_test_result", 0, 255, e.durationTestResult);
    e.lampEmergencyTime = r.integer<std::uint8_t>("lamp_emergency_time", 0, 255, e.lampEmergencyTime);
    e.lampTotalOperationTime = r.integer<std::uint8_t>("lamp_total_operation_time", 0, 255, e.lampTotalOperationTime);
    e.level = r.integer<std::uint8_t>("level", 0, 255, e.level);
    e.minLevel = r.integer<std::uint8_t>("min_level", 0, 255, e.minLevel);
    e.maxLevel = r.integer<std::uint8_t>("max_level", 0, 255, e.maxLevel);
    e.features = r.integer<std::uint8_t>("features", 0, 255, e.features);
    e.failureStatus = r.integer<std::uint8_t>("failure_status", 0, 255, e.failureStatus);
    e.mode = readEmergencyMode(r, e.mode);
    e.functionTestDone = r.boolean("function_test_done", e.functionTestDone);
    e.durationTestDone = r.boolean("duration_test_done", e.durationTestDone);
    e.functionTestInterval = r.integer<std::uint8_t>("function_test_interval", 0, 255, e.functionTestInterval);
    e.durationTestInterval = r.integer<std::uint8_t>("duration_test_interval", 0, 255, e.durationTestInterval);
    e.testExecutionTimeout = r.integer<std::uint8_t>("test_execution_timeout", 0, 255, e.testExecutionTimeout);
    e.prolongTime = r.integer<std::uint8_t>("prolong_time", 0, 255, e.prolongTime);
    e.testDelayTime = r.integer<std::uint16_t>("test_delay_time", 0, 0xFFFF, e.testDelayTime);
    e.nextFunctionTest = r.integer<std::uint16_t>("next_function_test", 0, 0xFFFF, e.nextFunctionTest);
    e.nextDurationTest = r.integer<std::uint16_t>("next_duration_test", 0, 0xFFFF, e.nextDurationTest);
    e.functionTestSeconds = r.integer<std::uint32_t>("function_test_seconds", 1, MaxTestSeconds, e.functionTestSeconds);
    e.durationTestSeconds = r.integer<std::uint32_t>("duration_test_seconds", 1, MaxTestSeconds, e.durationTestSeconds);
    if (e.minLevel > e.maxLevel)
        r.fail("min_level", std::to_string(e.minLevel) + " is above max_level " + std::to_string(e.maxLevel));
    return e;
}

void checkLevels(const ObjectReader& r, const GearState& g) {
    if (g.minLevel > g.maxLevel)
        r.fail("min_level", std::to_string(g.minLevel) + " is above max_level " + std::to_string(g.maxLevel));
    if (g.physicalMinLevel > g.minLevel)
        r.fail("physical_min_level",
               std::to_string(g.physicalMinLevel) + " is above min_level " + std::to_string(g.minLevel));
}

GearState readGear(const Json& value, std::size_t index, const std::string& file) {
    const std::string path = "gears[" + std::to_string(index) + "]";
    if (!value.is_object()) throw LineFileError(file, path, "expected an object, got " + quoted(value));
    const ObjectReader r(value, path, file,
                         {"device_type", "short_address", "random_address", "actual_level", "max_level",
                          "min_level", "physical_min_level", "power_on_level", "system_failure_level", "fade_time",
                          "fade_rate", "groups", "scenes", "version_number", "lamp_failure", "emergency",
                          "next_random_addresses", "ignored_queries"});
    GearState g;
    g.deviceType = r.integerValue<std::uint8_t>(r.required("device_type"), r.field("device_type"), 0, 255);
    g.shortAddress = r.optionalInteger<std::uint8_t>("short_address", 0, dali::MaxShortAddress);
    g.randomAddress = r.optionalInteger<std::uint32_t>("random_address", 0, dali::RandomAddressMask);
    g.actualLevel = r.optionalInteger<std::uint8_t>("actual_level", 0, dali::MaxLevel);
    g.maxLevel = r.integer<std::uint8_t>("max_level", 1, dali::MaxLevel, g.maxLevel);
    g.minLevel = r.integer<std::uint8_t>("min_level", 1, dali::MaxLevel, g.minLevel);
    g.physicalMinLevel = r.integer<std::uint8_t>("physical_min_level", 1, dali::MaxLevel, g.physicalMinLevel);
    g.powerOnLevel = r.integer<std::uint8_t>("power_on_level", 0, 255, g.powerOnLevel);
    g.systemFailureLevel = r.integer<std::uint8_t>("system_failure_level", 0, 255, g.systemFailureLevel);
    g.fadeTime = r.integer<std::uint8_t>("fade_time", 0, 15, g.fadeTime);
    g.fadeRate = r.integer<std::uint8_t>("fade_rate", 1, 15, g.fadeRate);
    g.groups = readGroups(r);
    g.scenes = readScenes(r);
    g.versionNumber = r.integer<std::uint8_t>("version_number", 0, 255, g.versionNumber);
    g.lampFailure = r.boolean("lamp_failure", g.lampFailure);
    if (r.find("emergency") && g.deviceType != dali::EmergencyDeviceType)
        r.fail("emergency", "only a gear of device type 1 has emergency values");
    g.emergency = readEmergency(r);
    g.nextRandomAddresses = readNextRandomAddresses(r);
    g.ignoredQueries = readIgnoredQueries(r);
    checkLevels(r, g);
    return g;
}

std::vector<GearState> readGears(const ObjectReader& top, const std::string& file) {
    std::vector<GearState> gears;
    if (!top.find("gears")) return gears;
    const Json& list = top.array("gears");
    for (std::size_t i = 0; i < list.size(); ++i) gears.push_back(readGear(list[i], i, file));
    return gears;
}

// "[json.exception.parse_error.101] parse error at line 3, column 7: syntax
// error ..." becomes field "line 3, column 7" and the reason after it.
[[noreturn]] void failSyntax(const std::string& file, const Json::parse_error& e) {
    const std::string what = oneLine(e.what());
    const std::size_t at = what.find("line ");
    const std::size_t colon = what.find(": ", at == std::string::npos ? 0 : at);
    if (at == std::string::npos || colon == std::string::npos)
        throw LineFileError(file, "(document)", "not valid JSON: " + what);
    throw LineFileError(file, what.substr(at, colon - at), "not valid JSON: " + what.substr(colon + 2));
}

// ---- writing ------------------------------------------------------------------

Json optionalJson(const std::optional<std::uint8_t>& value) { return value ? Json(*value) : Json(nullptr); }

Json emergencyJson(const EmergencyState& e) {
    Json j = Json::object();
    j["battery_charge"] = e.batteryCharge;
    j["rated_duration"] = e.ratedDuration;
    j["duration_test_result"] = e.durationTestResult;
    j["lamp_emergency_time"] = e.lampEmergencyTime;
    j["lamp_total_operation_time"] = e.lampTotalOperationTime;
    j["level"] = e.level;
    j["min_level"] = e.minLevel;
    j["max_level"] = e.maxLevel;
    j["features"] = e.features;
    j["failure_status"] = e.failureStatus;
    j["mode"] = emergencyModeName(e.mode);
    j["function_test_done"] = e.functionTestDone;
    j["duration_test_done"] = e.durationTestDone;
    j["function_test_interval"] = e.functionTestInterval;
    j["duration_test_interval"] = e.durationTestInterval;
    j["test_execution_timeout"] = e.testExecutionTimeout;
    j["prolong_time"] = e.prolongTime;
    j["test_delay_time"] = e.testDelayTime;
    j["next_function_test"] = e.nextFunctionTest;
    j["next_duration_test"] = e.nextDurationTest;
    j["function_test_seconds"] = e.functionTestSeconds;
    j["duration_test_seconds"] = e.durationTestSeconds;
    return j;
}

Json gearJson(const GearState& g) {
    Json j = Json::object();
    j["device_type"] = g.deviceType;
    j["short_address"] = optionalJson(g.shortAddress);
    if (g.randomAddress) j["random_address"] = *g.randomAddress;
    if (g.actualLevel) j["actual_level"] = *g.actualLevel;
    j["max_level"] = g.maxLevel;
    j["min_level"] = g.minLevel;
    j["physical_min_level"] = g.physicalMinLevel;
    j["power_on_level"] = g.powerOnLevel;
    j["system_failure_level"] = g.systemFailureLevel;
    j["fade_time"] = g.fadeTime;
    j["fade_rate"] = g.fadeRate;
    Json groups = Json::array();
    for (unsigned group = 0; group < dali::GroupCount; ++group)
        if (g.groups & (1u << group)) groups.push_back(group);
    j["groups"] = groups;
    j["scenes"] = g.scenes;
    j["version_number"] = g.versionNumber;
    j["lamp_failure"] = g.lampFailure;
    if (g.deviceType == dali::EmergencyDeviceType) j["emergency"] = emergencyJson(g.emergency);
    if (!g.nextRandomAddresses.empty()) j["next_random_addresses"] = g.nextRandomAddresses;
    if (!g.ignoredQueries.empty()) {
        Json opcodes = Json::array();
        for (std::uint8_t opcode : g.ignoredQueries) opcodes.push_back(hexByte(opcode));
        j["ignored_queries"] = opcodes;
    }
    return j;
}

Json timingJson(const Timing& t) {
    Json j = Json::object();
    j["write_ms"] = t.writeMs;
    j["read_ms"] = t.readMs;
    j["command_frame_ms"] = t.commandFrameMs;
    j["query_frame_ms"] = t.queryFrameMs;
    j["twice_frame_ms"] = t.twiceFrameMs;
    j["gateway_op_ms"] = t.gatewayOpMs;
    return j;
}

std::string errnoText() { return std::strerror(errno); }

// Write everything or report why not.
bool writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The new file keeps the permissions of the one it replaces.
mode_t modeFor(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return st.st_mode & 07777;
    return 0644;
}

}  // namespace

// ---- public --------------------------------------------------------------------

LineFileError::LineFileError(std::string file, std::string field, const std::string& problem)
    : std::runtime_error(oneLine(file + ": " + field + ": " + problem)), file_(std::move(file)),
      field_(std::move(field)) {}

LineFile parseLineFile(std::string_view text, const std::string& fileName) {
    Json doc;
    try {
        doc = Json::parse(text.begin(), text.end());
    } catch (const Json::parse_error& e) {
        failSyntax(fileName, e);
    }
    if (!doc.is_object()) throw LineFileError(fileName, "(document)", "expected a JSON object, got " + quoted(doc));
    const ObjectReader top(doc, "", fileName,
                           {"fast_search", "gateway_reachable", "seed", "timing", "faults", "gears"});
    LineFile line;
    line.fastSearch = top.boolean("fast_search", line.fastSearch);
    line.gatewayReachable = top.boolean("gateway_reachable", line.gatewayReachable);
    line.seed = top.optionalInteger<std::uint32_t>("seed", 0, 0xFFFFFFFFu);
    line.timing = readTiming(top);
    line.faults = readFaults(top);
    line.gears = readGears(top, fileName);
    return line;
}

LineFile loadLineFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw LineFileError(path.string(), "(file)", "cannot be read: " + errnoText());
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) throw LineFileError(path.string(), "(file)", "cannot be read: " + errnoText());
    return parseLineFile(text.str(), path.string());
}

std::string formatLineFile(const LineFile& line) {
    Json j = Json::object();
    j["fast_search"] = line.fastSearch;
    j["gateway_reachable"] = line.gatewayReachable;
    if (line.seed) j["seed"] = *line.seed;
    j["timing"] = timingJson(line.timing);
    j["faults"] = Json{{"lost_answer_probability", line.faults.lostAnswerProbability}};
    Json gears = Json::array();
    for (const GearState& g : line.gears) gears.push_back(gearJson(g));
    j["gears"] = gears;
    return j.dump(2) + "\n";
}

void saveLineFile(const std::filesystem::path& path, const LineFile& line) {
    const std::string text = formatLineFile(line);
    std::filesystem::path temp = path;
    temp += ".tmp." + std::to_string(::getpid());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, modeFor(path));
    if (fd < 0) throw LineFileError(path.string(), "(file)", "cannot be written: " + errnoText());
    const bool written = writeAll(fd, text) && ::fsync(fd) == 0;
    const std::string why = errnoText();
    if (::close(fd) != 0 || !written) {
        ::unlink(temp.c_str());
        throw LineFileError(path.string(), "(file)", "cannot be written: " + why);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const std::string renameWhy = errnoText();
        ::unlink(temp.c_str());
        throw LineFileError(path.string(), "(file)", "cannot be replaced: " + renameWhy);
    }
}

LineFile loadOrCreateLineFile(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) saveLineFile(path, demoLine());
    return loadLineFile(path);
}

LineFile demoLine() {
    auto gear = [](std::uint8_t deviceType, std::optional<std::uint8_t> shortAddress, std::uint32_t random) {
        GearState g;
        g.deviceType = deviceType;
        g.shortAddress = shortAddress;
        g.randomAddress = random;
        return g;
    };
    LineFile line;
    GearState led = gear(6, 0, 0x1A2B3C);  // LED module, in group 0, with two scenes
    led.groups = 0x0001;
    led.scenes[0] = 254;
    led.scenes[1] = 128;
    line.gears.push_back(led);
    GearState led2 = gear(6, 1, 0x2F0010);  // LED module in groups 0 and 1
    led2.groups = 0x0003;
    led2.scenes[0] = 254;
    line.gears.push_back(led2);
    GearState fluorescent = gear(0, 2, 0x4C1D22);  // fluorescent ballast, cannot dim below 85
    fluorescent.physicalMinLevel = 85;
    fluorescent.minLevel = 85;
    fluorescent.fadeTime = 4;
    line.gears.push_back(fluorescent);
    line.gears.push_back(gear(1, 3, 0x5E0F01));  // emergency gear
    line.gears.push_back(gear(4, 4, 0x7A3300));  // incandescent dimmer
    line.gears.push_back(gear(6, std::nullopt, 0x3B0C44));  // new LED module, not yet addressed
    return line;
}

}  // namespace gateway
