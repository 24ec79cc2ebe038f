#include "gateway/LineFile.h"

#include "gateway/DaliCommands.h"

#include "common/AtomicFile.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace gateway {

using Json = nlohmann::ordered_json;

namespace {

constexpr unsigned MaxTimingMs = 60'000;
constexpr std::uint32_t MaxTestSeconds = 86'400;

// What a file may hold, so that a hostile one is refused in bounded time and
// memory. A full line of 64 gears with every field and long fault lists
// stays well below these.
constexpr std::size_t MaxFileBytes = 1u << 20;
constexpr std::size_t MaxNesting = 8;  // the file's own structure is 4 deep
constexpr std::size_t MaxGears = 64;   // what one DALI line can carry
constexpr std::size_t MaxFaultEntries = 256;
// How much of a value or a field name an error message quotes, and of the
// parser's own reason (which quotes the token it stopped at).
constexpr std::size_t MaxQuoted = 40;
constexpr std::size_t MaxReason = 160;

// The message is one line for a terminal or a log: no line breaks, and no
// control characters that a field name in the file could smuggle in.
std::string oneLine(std::string text)
{
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = ' ';
    return text;
}

std::string errnoText() { return std::strerror(errno); }

std::string tooLarge() { return "too large for a line file: more than " + std::to_string(MaxFileBytes) + " bytes"; }

std::string cut(std::string text, std::size_t limit = MaxQuoted)
{
    if (text.size() > limit)
        text = text.substr(0, limit - 3) + "...";
    return text;
}

// Writes at most about `limit` characters of `value`, however large or deep
// it is: the message needs its start only.
void appendQuoted(std::string& out, const Json& value, std::size_t limit)
{
    if (out.size() > limit)
        return;
    if (value.is_string()) {
        out += Json(value.get_ref<const std::string&>().substr(0, limit))
                   .dump(-1, ' ', false, Json::error_handler_t::replace);
    } else if (value.is_object()) {
        out += '{';
        for (auto it = value.begin(); it != value.end() && out.size() <= limit; ++it) {
            if (it != value.begin())
                out += ',';
            appendQuoted(out, Json(it.key().substr(0, limit)), limit);
            out += ':';
            appendQuoted(out, it.value(), limit);
        }
        out += '}';
    } else if (value.is_array()) {
        out += '[';
        for (auto it = value.begin(); it != value.end() && out.size() <= limit; ++it) {
            if (it != value.begin())
                out += ',';
            appendQuoted(out, *it, limit);
        }
        out += ']';
    } else {
        out += value.dump();
    }
}

// A value as the error message quotes it.
std::string quoted(const Json& value)
{
    std::string text;
    appendQuoted(text, value, MaxQuoted);
    return cut(std::move(text));
}

std::string hexByte(std::uint8_t value)
{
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
        : object_(object), path_(std::move(path)), file_(file)
    {
        for (const auto& item : object_.items())
            if (std::find(known.begin(), known.end(), item.key()) == known.end())
                fail(item.key(), "unknown field");
    }

    [[noreturn]] void fail(const std::string& key, const std::string& problem) const
    {
        throw LineFileError(file_, field(key), problem);
    }

    std::string field(const std::string& key) const { return path_.empty() ? cut(key) : path_ + "." + cut(key); }

    // Absent and null both count as "not given".
    const Json* find(const std::string& key) const
    {
        const auto it = object_.find(key);
        if (it == object_.end() || it->is_null())
            return nullptr;
        return &*it;
    }

    const Json& required(const std::string& key) const
    {
        const Json* value = find(key);
        if (!value)
            fail(key, "missing");
        return *value;
    }

    bool boolean(const std::string& key, bool fallback) const
    {
        const Json* value = find(key);
        if (!value)
            return fallback;
        if (!value->is_boolean())
            fail(key, "expected true or false, got " + quoted(*value));
        return value->get<bool>();
    }

    template <typename T>
    T integer(const std::string& key, std::uint64_t low, std::uint64_t high, T fallback) const
    {
        const Json* value = find(key);
        return value ? integerValue<T>(*value, field(key), low, high) : fallback;
    }

    template <typename T>
    std::optional<T> optionalInteger(const std::string& key, std::uint64_t low, std::uint64_t high) const
    {
        const Json* value = find(key);
        if (!value)
            return std::nullopt;
        return integerValue<T>(*value, field(key), low, high);
    }

    template <typename T>
    T integerValue(const Json& value, const std::string& where, std::uint64_t low, std::uint64_t high) const
    {
        if (!value.is_number_unsigned() || value.get<std::uint64_t>() < low || value.get<std::uint64_t>() > high)
            throw LineFileError(file_, where,
                                "expected an integer from " + std::to_string(low) + " to " + std::to_string(high) +
                                    ", got " + quoted(value));
        return static_cast<T>(value.get<std::uint64_t>());
    }

    double number(const std::string& key, double low, double high, double fallback) const
    {
        const Json* value = find(key);
        if (!value)
            return fallback;
        if (!value->is_number() || value->get<double>() < low || value->get<double>() > high) {
            std::ostringstream range;
            range << "expected a number from " << low << " to " << high << ", got " << quoted(*value);
            fail(key, range.str());
        }
        return value->get<double>();
    }

    const Json& array(const std::string& key) const
    {
        const Json& value = *find(key);
        if (!value.is_array())
            fail(key, "expected a list, got " + quoted(value));
        return value;
    }

    const Json& boundedArray(const std::string& key, std::size_t maxSize, const char* entries) const
    {
        const Json& value = array(key);
        if (value.size() > maxSize)
            fail(key, "at most " + std::to_string(maxSize) + " " + entries + ", got " + std::to_string(value.size()));
        return value;
    }

    const Json* object(const std::string& key) const
    {
        const Json* value = find(key);
        if (value && !value->is_object())
            fail(key, "expected an object, got " + quoted(*value));
        return value;
    }

    const std::string& file() const { return file_; }

private:
    const Json& object_;
    std::string path_;
    const std::string& file_;
};

Timing readTiming(const ObjectReader& top)
{
    Timing t;
    const Json* object = top.object("timing");
    if (!object)
        return t;
    const ObjectReader r(
        *object, "timing", top.file(),
        {"write_ms", "read_ms", "command_frame_ms", "query_frame_ms", "twice_frame_ms", "gateway_op_ms"});
    t.writeMs = r.integer<unsigned>("write_ms", 0, MaxTimingMs, t.writeMs);
    t.readMs = r.integer<unsigned>("read_ms", 0, MaxTimingMs, t.readMs);
    t.commandFrameMs = r.integer<unsigned>("command_frame_ms", 0, MaxTimingMs, t.commandFrameMs);
    t.queryFrameMs = r.integer<unsigned>("query_frame_ms", 0, MaxTimingMs, t.queryFrameMs);
    t.twiceFrameMs = r.integer<unsigned>("twice_frame_ms", 0, MaxTimingMs, t.twiceFrameMs);
    t.gatewayOpMs = r.integer<unsigned>("gateway_op_ms", 0, MaxTimingMs, t.gatewayOpMs);
    return t;
}

Faults readFaults(const ObjectReader& top)
{
    Faults f;
    const Json* object = top.object("faults");
    if (!object)
        return f;
    const ObjectReader r(*object, "faults", top.file(), {"lost_answer_probability"});
    f.lostAnswerProbability = r.number("lost_answer_probability", 0.0, 1.0, f.lostAnswerProbability);
    return f;
}

// Hex digits only, upper or lower case.
std::optional<std::uint64_t> parseHexDigits(const std::string& digits)
{
    if (digits.empty() || digits.size() > 16)
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                          : c >= 'a' && c <= 'f'                      ? c - 'a' + 10
                          : c >= 'A' && c <= 'F'                      ? c - 'A' + 10
                                                                      : -1;
        if (digit < 0)
            return std::nullopt;
        value = value << 4 | static_cast<unsigned>(digit);
    }
    return value;
}

// A 16-bit code written as a number or as "0x0705".
std::uint16_t readCode(const ObjectReader& r, const std::string& key, std::uint16_t fallback)
{
    const Json* value = r.find(key);
    if (!value)
        return fallback;
    if (!value->is_string())
        return r.integerValue<std::uint16_t>(*value, r.field(key), 0, 0xFFFF);
    const std::string text = value->get<std::string>();
    const auto parsed = text.size() >= 3 && text.size() <= 6 && text.compare(0, 2, "0x") == 0
                            ? parseHexDigits(text.substr(2))
                            : std::nullopt;
    if (!parsed)
        r.fail(key, "expected a number or up to four hex digits such as \"0x0705\", got " + quoted(*value));
    return static_cast<std::uint16_t>(*parsed);
}

// Exactly `digits` hex digits in a string: "008300000001".
std::optional<std::uint64_t> readHexText(const ObjectReader& r, const std::string& key, std::size_t digits)
{
    const Json* value = r.find(key);
    if (!value)
        return std::nullopt;
    const auto parsed = value->is_string() && value->get_ref<const std::string&>().size() == digits
                            ? parseHexDigits(value->get<std::string>())
                            : std::nullopt;
    if (!parsed)
        r.fail(key, "expected " + std::to_string(digits) + " hex digits in a string, got " + quoted(*value));
    return parsed;
}

DeviceSettings::Identifier readIdentifier(const ObjectReader& r, const std::string& key,
                                          const DeviceSettings::Identifier& fallback)
{
    const auto value = readHexText(r, key, 2 * DeviceSettings::IdentifierSize);
    if (!value)
        return fallback;
    DeviceSettings::Identifier id{};
    for (std::size_t i = 0; i < id.size(); ++i)
        id[i] = static_cast<std::uint8_t>(*value >> (8 * (id.size() - 1 - i)));
    return id;
}

// A standard frame carries an APDU of 15 bytes; an extended one 254.
constexpr unsigned MinApduLength = 15;
constexpr unsigned MaxApduLength = 254;
constexpr std::size_t KeyDigits = 8;

DeviceSettings readDevice(const ObjectReader& top)
{
    DeviceSettings d;
    const Json* object = top.object("device");
    if (!object)
        return d;
    const ObjectReader r(
        *object, "device", top.file(),
        {"mask_version", "manufacturer_id", "serial_number", "hardware_type", "max_apdu_length", "key"});
    d.maskVersion = readCode(r, "mask_version", d.maskVersion);
    d.manufacturerId = readCode(r, "manufacturer_id", d.manufacturerId);
    d.serialNumber = readIdentifier(r, "serial_number", d.serialNumber);
    d.hardwareType = readIdentifier(r, "hardware_type", d.hardwareType);
    d.maxApduLength = r.integer<std::uint16_t>("max_apdu_length", MinApduLength, MaxApduLength, d.maxApduLength);
    if (const auto key = readHexText(r, "key", KeyDigits))
        d.key = static_cast<std::uint32_t>(*key);
    return d;
}

std::uint16_t readGroups(const ObjectReader& r)
{
    std::uint16_t groups = 0;
    if (!r.find("groups"))
        return groups;
    const Json& list = r.array("groups");
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string where = r.field("groups") + "[" + std::to_string(i) + "]";
        const auto g = r.integerValue<unsigned>(list[i], where, 0, dali::GroupCount - 1);
        if (groups & (1u << g))
            throw LineFileError(r.file(), where, "group " + std::to_string(g) + " is listed twice");
        groups = static_cast<std::uint16_t>(groups | (1u << g));
    }
    return groups;
}

std::array<std::uint8_t, 16> readScenes(const ObjectReader& r)
{
    std::array<std::uint8_t, 16> scenes = GearState::filledScenes();
    if (!r.find("scenes"))
        return scenes;
    const Json& list = r.array("scenes");
    if (list.size() != scenes.size())
        r.fail("scenes", "expected 16 levels (255 = not in the scene), got " + std::to_string(list.size()));
    for (std::size_t s = 0; s < scenes.size(); ++s)
        scenes[s] = r.integerValue<std::uint8_t>(list[s], r.field("scenes") + "[" + std::to_string(s) + "]", 0, 255);
    return scenes;
}

bool isQueryOpcode(std::uint8_t opcode)
{
    for (const dali::CommandEntry* entry : {dali::findGearCommand(opcode), dali::findEmergencyCommand(opcode)})
        if (entry && entry->reply != dali::Reply::None)
            return true;
    return false;
}

// Opcodes may be written as numbers or as "0xB3".
std::uint8_t readOpcode(const ObjectReader& r, const Json& value, const std::string& where)
{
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
    if (!isQueryOpcode(opcode))
        throw LineFileError(r.file(), where, hexByte(opcode) + " is not a query opcode");
    return opcode;
}

std::vector<std::uint8_t> readIgnoredQueries(const ObjectReader& r)
{
    std::vector<std::uint8_t> opcodes;
    if (!r.find("ignored_queries"))
        return opcodes;
    const Json& list = r.boundedArray("ignored_queries", MaxFaultEntries, "opcodes");
    for (std::size_t i = 0; i < list.size(); ++i)
        opcodes.push_back(readOpcode(r, list[i], r.field("ignored_queries") + "[" + std::to_string(i) + "]"));
    return opcodes;
}

std::vector<std::uint32_t> readNextRandomAddresses(const ObjectReader& r)
{
    std::vector<std::uint32_t> addresses;
    if (!r.find("next_random_addresses"))
        return addresses;
    const Json& list = r.boundedArray("next_random_addresses", MaxFaultEntries, "addresses");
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

EmergencyMode readEmergencyMode(const ObjectReader& r, EmergencyMode fallback)
{
    const Json* value = r.find("mode");
    if (!value)
        return fallback;
    if (value->is_string())
        for (const auto& [name, mode] : EmergencyModeNames)
            if (value->get<std::string>() == name)
                return mode;
    r.fail("mode", "expected \"normal\", \"emergency\" or \"rest\", got " + quoted(*value));
}

std::string_view emergencyModeName(EmergencyMode mode)
{
    for (const auto& [name, m] : EmergencyModeNames)
        if (m == mode)
            return name;
    return "normal";
}

EmergencyState readEmergency(const ObjectReader& gear)
{
    EmergencyState e;
    const Json* object = gear.object("emergency");
    if (!object)
        return e;
    const ObjectReader r(*object, gear.field("emergency"), gear.file(),
                         {"battery_charge",
                          "rated_duration",
                          "duration_test_result",
                          "lamp_emergency_time",
                          "lamp_total_operation_time",
                          "level",
                          "min_level",
                          "max_level",
                          "features",
                          "failure_status",
                          "mode",
                          "function_test_done",
                          "duration_test_done",
                          "function_test_interval",
                          "duration_test_interval",
                          "test_execution_timeout",
                          "prolong_time",
                          "test_delay_time",
                          "next_function_test",
                          "next_duration_test",
                          "function_test_seconds",
                          "duration_test_seconds"});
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

// Absent: the defaults; false: a gear without memory bank 0.
std::optional<MemoryBank0> readMemoryBank0(const ObjectReader& gear, const MemoryBank0& fallback)
{
    const Json* value = gear.find("memory_bank_0");
    if (!value)
        return fallback;
    if (value->is_boolean()) {
        if (value->get<bool>())
            return fallback;
        return std::nullopt;
    }
    const Json* object = gear.object("memory_bank_0");
    const ObjectReader r(*object, gear.field("memory_bank_0"), gear.file(),
                         {"gtin", "firmware_major", "firmware_minor", "identification_number"});
    MemoryBank0 m;
    m.gtin = r.integer<std::uint64_t>("gtin", 0, MaxGtin, fallback.gtin);
    m.firmwareMajor = r.integer<std::uint8_t>("firmware_major", 0, 255, fallback.firmwareMajor);
    m.firmwareMinor = r.integer<std::uint8_t>("firmware_minor", 0, 255, fallback.firmwareMinor);
    m.identificationNumber =
        r.integer<std::uint64_t>("identification_number", 0, ~std::uint64_t{0}, fallback.identificationNumber);
    return m;
}

void checkLevels(const ObjectReader& r, const GearState& g)
{
    if (g.minLevel > g.maxLevel)
        r.fail("min_level", std::to_string(g.minLevel) + " is above max_level " + std::to_string(g.maxLevel));
    if (g.physicalMinLevel > g.minLevel)
        r.fail("physical_min_level",
               std::to_string(g.physicalMinLevel) + " is above min_level " + std::to_string(g.minLevel));
}

GearState readGear(const Json& value, std::size_t index, const std::string& file)
{
    const std::string path = "gears[" + std::to_string(index) + "]";
    if (!value.is_object())
        throw LineFileError(file, path, "expected an object, got " + quoted(value));
    const ObjectReader r(
        value, path, file,
        {"device_type", "short_address", "random_address", "actual_level", "max_level", "min_level",
         "physical_min_level", "power_on_level", "system_failure_level", "fade_time", "fade_rate", "groups", "scenes",
         "version_number", "lamp_failure", "emergency", "next_random_addresses", "ignored_queries", "memory_bank_0"});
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
    g.memoryBank0 = readMemoryBank0(r, defaultMemoryBank0(g.deviceType, index));
    g.nextRandomAddresses = readNextRandomAddresses(r);
    g.ignoredQueries = readIgnoredQueries(r);
    checkLevels(r, g);
    return g;
}

std::vector<GearState> readGears(const ObjectReader& top, const std::string& file)
{
    std::vector<GearState> gears;
    if (!top.find("gears"))
        return gears;
    const Json& list = top.boundedArray("gears", MaxGears, "gears (what one DALI line carries)");
    for (std::size_t i = 0; i < list.size(); ++i)
        gears.push_back(readGear(list[i], i, file));
    return gears;
}

// "[json.exception.parse_error.101] parse error at line 3, column 7: syntax
// error ..." becomes field "line 3, column 7" and the reason after it.
[[noreturn]] void failSyntax(const std::string& file, const Json::parse_error& e)
{
    const std::string what = oneLine(e.what());
    const std::size_t at = what.find("line ");
    const std::size_t colon = what.find(": ", at == std::string::npos ? 0 : at);
    if (at == std::string::npos || colon == std::string::npos)
        throw LineFileError(file, "(document)", "not valid JSON: " + cut(what, MaxReason));
    throw LineFileError(file, what.substr(at, colon - at), "not valid JSON: " + cut(what.substr(colon + 2), MaxReason));
}

// Follows the parser through the document, so that what the parser itself
// refuses (a number beyond any range) names its field, and stops it before
// nesting can grow without bound: values nested thousands deep would take
// the stack with them wherever they are walked.
class ParsePosition {
public:
    explicit ParsePosition(const std::string& file) : file_(file) {}

    // The parser's callback; keeps every value.
    bool follow(int /*depth*/, Json::parse_event_t event, const Json& parsed)
    {
        switch (event) {
        case Json::parse_event_t::object_start:
        case Json::parse_event_t::array_start:
            if (levels_.size() >= MaxNesting)
                throw LineFileError(file_, field(),
                                    "values nested deeper than " + std::to_string(MaxNesting) + " levels");
            levels_.push_back({event == Json::parse_event_t::array_start, 0, {}});
            break;
        case Json::parse_event_t::key: levels_.back().key = cut(parsed.get<std::string>()); break;
        case Json::parse_event_t::object_end:
        case Json::parse_event_t::array_end:
            levels_.pop_back();
            countValue();
            break;
        case Json::parse_event_t::value: countValue(); break;
        }
        return true;
    }

    // The field being read, as the readers name it: "gears[2].scenes[5]".
    std::string field() const
    {
        std::string path;
        for (const Level& level : levels_) {
            if (level.list)
                path += "[" + std::to_string(level.index) + "]";
            else if (!level.key.empty())
                path += (path.empty() ? "" : ".") + level.key;
        }
        return path.empty() || path.front() == '[' ? "(document)" + path : path;
    }

private:
    struct Level {
        bool list;
        std::size_t index;  // of the entry being read, in a list
        std::string key;    // of the member being read, in an object
    };

    void countValue()
    {
        if (!levels_.empty() && levels_.back().list)
            ++levels_.back().index;
    }

    const std::string& file_;
    std::vector<Level> levels_;
};

// "... number overflow parsing '1e400'": the number, as far as it is worth quoting.
std::string overflowingNumber(const Json::out_of_range& e)
{
    const std::string what = e.what();
    const std::size_t open = what.find('\'');
    const std::size_t close = what.rfind('\'');
    if (open == std::string::npos || close <= open)
        return "number out of range";
    return "number out of range: " + cut(what.substr(open + 1, close - open - 1));
}

Json parseDocument(std::string_view text, const std::string& file)
{
    if (text.size() > MaxFileBytes)
        throw LineFileError(file, "(file)", tooLarge());
    ParsePosition position(file);
    try {
        return Json::parse(text.begin(), text.end(), [&position](int depth, Json::parse_event_t event, Json& parsed) {
            return position.follow(depth, event, parsed);
        });
    } catch (const Json::parse_error& e) {
        failSyntax(file, e);
    } catch (const Json::out_of_range& e) {
        throw LineFileError(file, position.field(), overflowingNumber(e));
    }
}

// Closes a descriptor on every way out.
struct OpenFile {
    int fd;
    ~OpenFile()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// The file's text, refusing what is no regular file (a FIFO would wait for a
// writer forever, a directory reads as nothing) and what is too large.
std::string readText(const std::filesystem::path& path)
{
    const std::string file = path.string();
    // O_NONBLOCK so that opening a FIFO does not wait; regular files ignore it.
    const OpenFile in{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (in.fd < 0)
        throw LineFileError(file, "(file)", "cannot be read: " + errnoText());
    struct stat st {};
    if (::fstat(in.fd, &st) != 0)
        throw LineFileError(file, "(file)", "cannot be read: " + errnoText());
    if (S_ISDIR(st.st_mode))
        throw LineFileError(file, "(file)", "is a directory");
    if (!S_ISREG(st.st_mode))
        throw LineFileError(file, "(file)", "is not a regular file");
    if (static_cast<std::uintmax_t>(st.st_size) > MaxFileBytes)
        throw LineFileError(file, "(file)", tooLarge());
    // The size may change under us: read no more than the limit and one byte.
    std::string text(MaxFileBytes + 1, '\0');
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::read(in.fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw LineFileError(file, "(file)", "cannot be read: " + errnoText());
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    if (done > MaxFileBytes)
        throw LineFileError(file, "(file)", tooLarge());
    text.resize(done);
    return text;
}

// ---- writing ------------------------------------------------------------------

Json optionalJson(const std::optional<std::uint8_t>& value) { return value ? Json(*value) : Json(nullptr); }

Json emergencyJson(const EmergencyState& e)
{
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

Json memoryBank0Json(const std::optional<MemoryBank0>& m)
{
    if (!m)
        return false;
    Json j = Json::object();
    j["gtin"] = m->gtin;
    j["firmware_major"] = m->firmwareMajor;
    j["firmware_minor"] = m->firmwareMinor;
    j["identification_number"] = m->identificationNumber;
    return j;
}

Json gearJson(const GearState& g)
{
    Json j = Json::object();
    j["device_type"] = g.deviceType;
    j["short_address"] = optionalJson(g.shortAddress);
    if (g.randomAddress)
        j["random_address"] = *g.randomAddress;
    if (g.actualLevel)
        j["actual_level"] = *g.actualLevel;
    j["max_level"] = g.maxLevel;
    j["min_level"] = g.minLevel;
    j["physical_min_level"] = g.physicalMinLevel;
    j["power_on_level"] = g.powerOnLevel;
    j["system_failure_level"] = g.systemFailureLevel;
    j["fade_time"] = g.fadeTime;
    j["fade_rate"] = g.fadeRate;
    Json groups = Json::array();
    for (unsigned group = 0; group < dali::GroupCount; ++group)
        if (g.groups & (1u << group))
            groups.push_back(group);
    j["groups"] = groups;
    j["scenes"] = g.scenes;
    j["version_number"] = g.versionNumber;
    j["lamp_failure"] = g.lampFailure;
    if (g.deviceType == dali::EmergencyDeviceType)
        j["emergency"] = emergencyJson(g.emergency);
    j["memory_bank_0"] = memoryBank0Json(g.memoryBank0);
    if (!g.nextRandomAddresses.empty())
        j["next_random_addresses"] = g.nextRandomAddresses;
    if (!g.ignoredQueries.empty()) {
        Json opcodes = Json::array();
        for (std::uint8_t opcode : g.ignoredQueries)
            opcodes.push_back(hexByte(opcode));
        j["ignored_queries"] = opcodes;
    }
    return j;
}

std::string hexText(std::uint64_t value, int digits, const char* prefix = "")
{
    char text[24];
    std::snprintf(text, sizeof text, "%s%0*llX", prefix, digits, static_cast<unsigned long long>(value));
    return text;
}

std::string identifierText(const DeviceSettings::Identifier& id)
{
    std::string text;
    for (std::uint8_t b : id)
        text += hexText(b, 2);
    return text;
}

Json deviceJson(const DeviceSettings& d)
{
    Json j = Json::object();
    j["mask_version"] = hexText(d.maskVersion, 4, "0x");
    j["manufacturer_id"] = hexText(d.manufacturerId, 4, "0x");
    j["serial_number"] = identifierText(d.serialNumber);
    j["hardware_type"] = identifierText(d.hardwareType);
    j["max_apdu_length"] = d.maxApduLength;
    if (d.key)
        j["key"] = hexText(*d.key, static_cast<int>(KeyDigits));
    return j;
}

Json timingJson(const Timing& t)
{
    Json j = Json::object();
    j["write_ms"] = t.writeMs;
    j["read_ms"] = t.readMs;
    j["command_frame_ms"] = t.commandFrameMs;
    j["query_frame_ms"] = t.queryFrameMs;
    j["twice_frame_ms"] = t.twiceFrameMs;
    j["gateway_op_ms"] = t.gatewayOpMs;
    return j;
}

}  // namespace

// ---- public --------------------------------------------------------------------

LineFileError::LineFileError(std::string file, std::string field, const std::string& problem)
    : std::runtime_error(oneLine(file + ": " + field + ": " + problem)),
      file_(std::move(file)),
      field_(std::move(field))
{}

LineFile parseLineFile(std::string_view text, const std::string& fileName)
{
    const Json doc = parseDocument(text, fileName);
    if (!doc.is_object())
        throw LineFileError(fileName, "(document)", "expected a JSON object, got " + quoted(doc));
    const ObjectReader top(doc, "", fileName,
                           {"fast_search", "gateway_reachable", "busy_during_search", "seed", "timing", "faults",
                            "device", "gears"});
    LineFile line;
    line.fastSearch = top.boolean("fast_search", line.fastSearch);
    line.gatewayReachable = top.boolean("gateway_reachable", line.gatewayReachable);
    line.busyDuringSearch = top.boolean("busy_during_search", line.busyDuringSearch);
    line.seed = top.optionalInteger<std::uint32_t>("seed", 0, 0xFFFFFFFFu);
    line.timing = readTiming(top);
    line.faults = readFaults(top);
    line.device = readDevice(top);
    line.gears = readGears(top, fileName);
    return line;
}

LineFile loadLineFile(const std::filesystem::path& path) { return parseLineFile(readText(path), path.string()); }

std::string formatLineFile(const LineFile& line)
{
    Json j = Json::object();
    j["fast_search"] = line.fastSearch;
    j["gateway_reachable"] = line.gatewayReachable;
    j["busy_during_search"] = line.busyDuringSearch;
    if (line.seed)
        j["seed"] = *line.seed;
    j["timing"] = timingJson(line.timing);
    j["faults"] = Json{{"lost_answer_probability", line.faults.lostAnswerProbability}};
    j["device"] = deviceJson(line.device);
    Json gears = Json::array();
    for (const GearState& g : line.gears)
        gears.push_back(gearJson(g));
    j["gears"] = gears;
    return j.dump(2) + "\n";
}

void saveLineFile(const std::filesystem::path& path, const LineFile& line)
{
    if (const std::string problem = atomicfile::replaceFile(path, formatLineFile(line), 0644); !problem.empty())
        throw LineFileError(path.string(), "(file)", problem);
}

LineFile loadOrCreateLineFile(const std::filesystem::path& path)
{
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        saveLineFile(path, demoLine());
    return loadLineFile(path);
}

MemoryBank0 defaultMemoryBank0(std::uint8_t deviceType, std::size_t index)
{
    MemoryBank0 m;
    m.gtin = DefaultGtinBase + deviceType;
    m.identificationNumber = DefaultIdentificationBase + index + 1;
    return m;
}

LineFile demoLine()
{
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
    GearState dimmer = gear(4, 4, 0x7A3300);     // an older incandescent dimmer, without memory bank 0
    dimmer.memoryBank0.reset();
    line.gears.push_back(dimmer);
    line.gears.push_back(gear(6, std::nullopt, 0x3B0C44));  // new LED module, not yet addressed
    for (std::size_t i = 0; i < line.gears.size(); ++i)
        if (line.gears[i].memoryBank0)
            line.gears[i].memoryBank0 = defaultMemoryBank0(line.gears[i].deviceType, i);
    return line;
}

}  // namespace gateway
