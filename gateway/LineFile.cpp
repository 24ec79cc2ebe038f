#include "gateway/LineFile.h"

#include "gateway/DaliCommands.h"

#include "common/AtomicFile.h"
#include "common/TextFormat.h"
#include "knx/Address.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <array>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace gateway {

using Json = nlohmann::ordered_json;

namespace {

// One minute, the upper bound of each entry in TimingFields.
constexpr unsigned MaxTimingMs = 60'000;
// One day, the upper bound for how long a simulated test may run.
constexpr std::uint32_t MaxTestSeconds = 86'400;

// What a file may hold, so that a hostile one is refused in bounded time and
// memory. A full line of 64 gears with every field and long fault lists
// stays well below these.
constexpr std::size_t MaxFileBytes = 1u << 20;
constexpr std::size_t MaxNesting = 8;  // the file's own structure is 4 deep
constexpr std::size_t MaxGears = 64;   // what one DALI line can carry
constexpr std::size_t MaxFaultEntries = 256;
constexpr std::size_t MaxDeviceTypes = 16;
constexpr const char* DeviceTypesKey = "device_types";
// How much of a value or a field name an error message quotes, and of the
// parser's own reason (which quotes the token it stopped at).
constexpr std::size_t MaxQuoted = 40;
constexpr std::size_t MaxReason = 160;

// The message is one line of UTF-8 for a terminal or a log: no line breaks,
// no control characters that a field name in the file could smuggle in, and
// no raw bytes of a file that is not UTF-8 (or of its name, or of a quote
// cut in the middle of a character).
std::string oneLine(std::string text)
{
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = ' ';
    return text::validUtf8(text);
}

// Reads errno at the moment of the call, so it belongs right after the system call that failed,
// before another call can overwrite it.
std::string errnoText() { return std::strerror(errno); }

std::string tooLarge() { return "too large for a line file: more than " + std::to_string(MaxFileBytes) + " bytes"; }

std::string cut(std::string text, std::size_t limit = MaxQuoted)
{
    // The dots count towards the limit: with 40, a text of 41 characters keeps its first 37 and
    // gains three dots. A limit below 3 would wrap the unsigned subtraction.
    if (text.size() > limit)
        text = text.substr(0, limit - 3) + "...";
    return text;
}

// Writes at most about `limit` characters of `value`, however large or deep
// it is: the message needs its start only.
void appendQuoted(std::string& out, const Json& value, std::size_t limit)
{
    // Measures the whole text gathered so far, not this value alone, so once an outer level has
    // filled the limit the nested calls add nothing and the recursion ends.
    if (out.size() > limit)
        return;
    if (value.is_string()) {
        // Wrapping the shortened string in Json again gives it quotes and escapes. Cutting by
        // bytes can split a UTF-8 character, on which dump() would throw by default; the replace
        // handler puts a substitute character there instead.
        out += Json(value.get_ref<const std::string&>().substr(0, limit))
                   .dump(-1, ' ', false, Json::error_handler_t::replace);
    } else if (value.is_object()) {
        out += '{';
        for (auto it = value.begin(); it != value.end() && out.size() <= limit; ++it) {
            if (it != value.begin())
                out += ',';
            // The key goes through the string branch as well, so it is shortened and escaped in
            // the same way as a string value.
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
        // Numbers, booleans and null are left here, and their text is short whatever the file
        // holds.
        out += value.dump();
    }
}

// A value as the error message quotes it.
std::string quoted(const Json& value)
{
    std::string text;
    // The result may run a little over the limit, which the cut below settles. A list of a
    // thousand zeros stops at 41 characters, gets its closing bracket as the 42nd, and is then cut
    // to 37 and three dots.
    appendQuoted(text, value, MaxQuoted);
    return cut(std::move(text));
}

std::string hexByte(std::uint8_t value)
{
    // Room for "0x", two digits and the terminator: 179 gives "0xB3".
    char text[5];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

// ---- reading ------------------------------------------------------------------

class ObjectReader;

// One field of an object in the file, described once: its name, how it is
// read and how it is written. From the table of an object's fields come the
// fields the reader accepts, the order it reads them in (the first problem
// found is the one reported) and the order they are written in. A field's
// default is its member's initialiser: reading starts from a default object
// and changes only what the file gives.
template <class Object>
struct Field {
    // Doubles as the JSON key. The tables give string literals here, so the view stays valid for
    // the whole run.
    std::string_view name;
    // Reads the field, where the file gives it, into the object; throws LineFileError.
    void (*read)(const ObjectReader& r, const std::string& key, Object& object);
    // Adds the field to `out`, or nothing where the file goes without it.
    void (*write)(const Object& object, const std::string& key, Json& out);
};

// One JSON object of the file: knows where it sits, so that every complaint
// names the field; refuses fields its table does not know, so that a
// misspelt fault setting is not silently ignored.
class ObjectReader {
public:
    // `index`: the object's place in its list (a gear's in the line).
    template <class Fields>
    ObjectReader(const Json& object, std::string path, const std::string& file, const Fields& fields,
                 std::size_t index = 0)
        : object_(object), path_(std::move(path)), file_(file), index_(index)
    {
        // Runs after the members are set, because fail() needs the path and the file name.
        // ordered_json keeps the order of the file, so of several unknown fields the earliest is
        // reported.
        for (const auto& item : object_.items())
            if (std::none_of(fields.begin(), fields.end(), [&](const auto& f) { return f.name == item.key(); }))
                fail(item.key(), "unknown field");
    }

    [[noreturn]] void fail(const std::string& key, const std::string& problem) const
    {
        throw LineFileError(file_, field(key), problem);
    }

    // With path "gears[2]" and key "max_level" this gives "gears[2].max_level"; the top object has
    // an empty path and gives the bare key. The key is cut because an unknown field's name comes
    // from the file and can be of great length.
    std::string field(const std::string& key) const { return path_.empty() ? cut(key) : path_ + "." + cut(key); }

    // Absent and null both count as "not given".
    const Json* find(const std::string& key) const
    {
        // Treating null as absent lets a saved "short_address": null read back as no address, and
        // makes "max_level": null leave the default in place.
        const auto it = object_.find(key);
        if (it == object_.end() || it->is_null())
            return nullptr;
        return &*it;
    }

    // For a field without a default. The reference points into the parsed document and lives as
    // long as that does.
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
        // The fallback is returned without a range check; the field tables pass the member's
        // present value, which is how a default survives a field that is not given.
        const Json* value = find(key);
        return value ? integerValue<T>(*value, field(key), low, high) : fallback;
    }

    template <typename T>
    std::optional<T> optionalInteger(const std::string& key, std::uint64_t low, std::uint64_t high) const
    {
        // There is no fallback here: a field that is not given yields nullopt, and optionalField
        // assigns that over whatever the member held.
        const Json* value = find(key);
        if (!value)
            return std::nullopt;
        return integerValue<T>(*value, field(key), low, high);
    }

    // The range check comes before the cast, so `high` must not exceed what T can hold; otherwise
    // an accepted value would lose its upper bits. `where` is the full path, since a list entry
    // has no key of its own.
    template <typename T>
    T integerValue(const Json& value, const std::string& where, std::uint64_t low, std::uint64_t high) const
    {
        // The parser stores an integer without a minus sign as unsigned, so -1 and 1.0 are both
        // refused by the first test. That test also has to come first because get() on a string
        // would throw the library's own exception, which names no field.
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
        // is_number() takes integers too, so 1 is as good as 1.0. As with the integers, the type
        // is tested before get() may be called.
        if (!value->is_number() || value->get<double>() < low || value->get<double>() > high) {
            std::ostringstream range;
            range << "expected a number from " << low << " to " << high << ", got " << quoted(*value);
            fail(key, range.str());
        }
        return value->get<double>();
    }

    const Json& array(const std::string& key) const
    {
        // find() is dereferenced unchecked: the caller must already know that the field is given.
        // The list readers in this file return early when it is not.
        const Json& value = *find(key);
        if (!value.is_array())
            fail(key, "expected a list, got " + quoted(value));
        return value;
    }

    const Json& boundedArray(const std::string& key, std::size_t maxSize, const char* entries) const
    {
        const Json& value = array(key);
        // Checked before an entry is read, so an overlong list costs one comparison and no work
        // per entry. A list of exactly maxSize entries passes.
        if (value.size() > maxSize)
            fail(key, "at most " + std::to_string(maxSize) + " " + entries + ", got " + std::to_string(value.size()));
        return value;
    }

    // Returns null when the field is not given, and throws when it holds something other than an
    // object, so a non-null result can be read without another type check.
    const Json* object(const std::string& key) const
    {
        const Json* value = find(key);
        if (value && !value->is_object())
            fail(key, "expected an object, got " + quoted(*value));
        return value;
    }

    const std::string& file() const { return file_; }
    std::size_t index() const { return index_; }

private:
    // The reader holds references to the JSON object and to the file name, so both must outlive
    // it. Only the path is its own copy.
    const Json& object_;
    std::string path_;
    const std::string& file_;
    std::size_t index_;
};

// Hex digits only, upper or lower case.
std::optional<std::uint64_t> parseHexDigits(const std::string& digits)
{
    // Sixteen digits fill 64 bits exactly, so the shifts below cannot push a digit out.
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
        // Each digit moves the earlier ones up by four bits: "0705" goes through 0, 7, 0x70 and
        // ends at 0x705.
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
    // Anything but a string goes to the integer check, which also words the refusal for a list, a
    // boolean or a negative number.
    if (!value->is_string())
        return r.integerValue<std::uint16_t>(*value, r.field(key), 0, 0xFFFF);
    const std::string text = value->get<std::string>();
    // Three to six characters mean "0x" and one to four digits, so the result fits 16 bits and the
    // cast at the end loses nothing. The prefix must be in lower case, while the digits may be in
    // either.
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
    // The length is compared first, so a text that is too short is refused and not padded. No
    // prefix is allowed: an "x" is no hex digit and fails the parse.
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
    // Puts the most significant byte first, in the order the digits are written. For a six-byte
    // identifier "008300000001", i = 0 shifts by 40 and gives 0x00, i = 1 shifts by 32 and gives
    // 0x83, and i = 5 shifts by 0 and gives 0x01.
    for (std::size_t i = 0; i < id.size(); ++i)
        id[i] = static_cast<std::uint8_t>(*value >> (8 * (id.size() - 1 - i)));
    return id;
}

// "1.1.5": a device's individual address, never a coupler's (x.y.0).
std::uint16_t readIndividualAddress(const ObjectReader& r, const std::string& key, std::uint16_t fallback)
{
    const Json* value = r.find(key);
    if (!value)
        return fallback;
    const auto parsed = value->is_string() ? knx::ParseIndividualAddress(value->get<std::string>()) : std::nullopt;
    if (!parsed || (*parsed & 0xFF) == 0)
        r.fail(key, "expected a device's individual address in a string such as \"1.1.5\", got " + quoted(*value));
    return *parsed;
}

// A standard frame carries an APDU of 15 bytes; an extended one 254.
constexpr unsigned MinApduLength = 15;
constexpr unsigned MaxApduLength = 254;
// Eight hex digits are 32 bits, which is why the reader of "key" can cast to a 32-bit value
// without loss.
constexpr std::size_t KeyDigits = 8;

std::uint16_t readGroups(const ObjectReader& r, const std::string& key)
{
    std::uint16_t groups = 0;
    if (!r.find(key))
        return groups;
    const Json& list = r.array(key);
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string where = r.field(key) + "[" + std::to_string(i) + "]";
        const auto g = r.integerValue<unsigned>(list[i], where, 0, commands::GroupCount - 1);
        if (groups & (1u << g))
            throw LineFileError(r.file(), where, "group " + std::to_string(g) + " is listed twice");
        groups = static_cast<std::uint16_t>(groups | (1u << g));
    }
    return groups;
}

std::array<std::uint8_t, 16> readScenes(const ObjectReader& r, const std::string& key)
{
    std::array<std::uint8_t, 16> scenes = GearState::filledScenes();
    if (!r.find(key))
        return scenes;
    const Json& list = r.array(key);
    // The position in the list is the scene number, so it is sixteen levels or no list at all. The
    // check also has to precede the loop, which indexes the list up to 15.
    if (list.size() != scenes.size())
        r.fail(key, "expected 16 levels (255 = not in the scene), got " + std::to_string(list.size()));
    for (std::size_t s = 0; s < scenes.size(); ++s)
        scenes[s] = r.integerValue<std::uint8_t>(list[s], r.field(key) + "[" + std::to_string(s) + "]", 0, 255);
    return scenes;
}

bool isQueryOpcode(std::uint8_t opcode)
{
    for (const commands::CommandEntry* entry :
         {commands::findGearCommand(opcode), commands::findEmergencyCommand(opcode),
          commands::findColourCommand(opcode)})
        if (entry && entry->reply != commands::Reply::None)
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
        // strtoul would also accept leading blanks, a sign or no prefix, so the test below insists
        // that the text starts with "0x". It stops at the first character that is no hex digit,
        // which *end then reveals, and an overflow returns its largest value, which fails the 0xFF
        // limit.
        const unsigned long parsed = std::strtoul(text.c_str(), &end, 16);
        if (text.size() < 3 || text.compare(0, 2, "0x") != 0 || *end != '\0' || parsed > 0xFF)
            throw LineFileError(r.file(), where, "expected an opcode such as 179 or \"0xB3\", got " + quoted(value));
        opcode = static_cast<std::uint8_t>(parsed);
    } else {
        opcode = r.integerValue<std::uint8_t>(value, where, 0, 255);
    }
    // Applies to both spellings, so 179 and "0xB3" are judged alike.
    if (!isQueryOpcode(opcode))
        throw LineFileError(r.file(), where, hexByte(opcode) + " is not a query opcode");
    return opcode;
}

// The entries of a fault list, each read by `entry(value, where)`.
template <class Entry, class ReadEntry>
std::vector<Entry> readFaultList(const ObjectReader& r, const std::string& key, const char* entries, ReadEntry entry)
{
    std::vector<Entry> list;
    if (!r.find(key))
        return list;
    const Json& values = r.boundedArray(key, MaxFaultEntries, entries);
    // Keeps the order of the file and any duplicates; for the random addresses the order decides
    // which one is drawn first.
    for (std::size_t i = 0; i < values.size(); ++i)
        list.push_back(entry(values[i], r.field(key) + "[" + std::to_string(i) + "]"));
    return list;
}

std::vector<std::uint8_t> readIgnoredQueries(const ObjectReader& r, const std::string& key)
{
    return readFaultList<std::uint8_t>(
        r, key, "opcodes", [&](const Json& value, const std::string& where) { return readOpcode(r, value, where); });
}

std::vector<std::uint32_t> readNextRandomAddresses(const ObjectReader& r, const std::string& key)
{
    return readFaultList<std::uint32_t>(r, key, "addresses", [&](const Json& value, const std::string& where) {
        return r.integerValue<std::uint32_t>(value, where, 0, commands::RandomAddressMask);
    });
}

// Read in both directions, by readEmergencyMode and emergencyModeName, so one entry here makes a
// mode both readable and writable.
constexpr std::array<std::pair<std::string_view, EmergencyMode>, 3> EmergencyModeNames{{
    {"normal", EmergencyMode::Normal},
    {"emergency", EmergencyMode::Emergency},
    {"rest", EmergencyMode::Rest},
}};

EmergencyMode readEmergencyMode(const ObjectReader& r, const std::string& key, EmergencyMode fallback)
{
    const Json* value = r.find(key);
    if (!value)
        return fallback;
    // A value of another type skips the loop and ends in the same error as an unknown name. The
    // comparison is exact, so "Normal" is refused.
    if (value->is_string())
        for (const auto& [name, mode] : EmergencyModeNames)
            if (value->get<std::string>() == name)
                return mode;
    // fail() does not return, so no value is needed after it.
    r.fail(key, "expected \"normal\", \"emergency\" or \"rest\", got " + quoted(*value));
}

std::string_view emergencyModeName(EmergencyMode mode)
{
    for (const auto& [name, m] : EmergencyModeNames)
        if (m == mode)
            return name;
    // Reached only by a value that has no entry in EmergencyModeNames.
    return "normal";
}

Json groupsJson(std::uint16_t groups)
{
    Json list = Json::array();
    for (unsigned group = 0; group < commands::GroupCount; ++group)
        if (groups & (1u << group))
            list.push_back(group);
    return list;
}

Json opcodesJson(const std::vector<std::uint8_t>& opcodes)
{
    Json list = Json::array();
    // Opcodes are written as hex text even if the file gave them as numbers, so 179 comes back as
    // "0xB3".
    for (std::uint8_t opcode : opcodes)
        list.push_back(hexByte(opcode));
    return list;
}

std::string hexText(std::uint64_t value, int digits, const char* prefix = "")
{
    char text[24];
    // `digits` is a minimum width: shorter values get leading zeros, longer ones are not cut.
    // 0x0705 with four digits and the prefix "0x" gives "0x0705".
    std::snprintf(text, sizeof text, "%s%0*llX", prefix, digits, static_cast<unsigned long long>(value));
    return text;
}

std::string identifierText(const DeviceSettings::Identifier& id)
{
    std::string text;
    // Two digits per byte keep the leading zeros, so the text has exactly the length that
    // readHexText demands when the file is loaded again.
    for (std::uint8_t b : id)
        text += hexText(b, 2);
    return text;
}

// ---- the fields ---------------------------------------------------------------

template <class Object, std::size_t N>
void readFields(const ObjectReader& r, const std::array<Field<Object>, N>& fields, Object& object)
{
    // Table order is reading order, and some readers rely on fields read before them. The first
    // error leaves through an exception with the object partly filled, so the object must not be
    // used after a throw.
    for (const Field<Object>& f : fields)
        f.read(r, std::string(f.name), object);
}

template <class Object, std::size_t N>
Json writeFields(const std::array<Field<Object>, N>& fields, const Object& object)
{
    // Starts as an empty object and not as the default null, so a table whose fields all stay out
    // still yields {}.
    Json out = Json::object();
    for (const Field<Object>& f : fields)
        f.write(object, std::string(f.name), out);
    return out;
}

// The object and the type of a data member, from a pointer to it.
template <class>
struct MemberOf;
// For &GearState::minLevel, O is GearState and T is std::uint8_t. The primary template has no
// definition, so an argument that is no member pointer fails to compile.
template <class O, class T>
struct MemberOf<T O::*> {
    using Object = O;
    using Type = T;
};
template <auto Member>
using ObjectOf = typename MemberOf<decltype(Member)>::Object;
template <auto Member>
using TypeOf = typename MemberOf<decltype(Member)>::Type;

template <auto Member>
void writeMember(const ObjectOf<Member>& object, const std::string& key, Json& out)
{
    // Writes the value even where it equals the default, so a saved file shows the setting.
    out[key] = object.*Member;
}

template <auto Member>
constexpr Field<ObjectOf<Member>> booleanField(std::string_view name)
{
    // The member is a template argument and not a capture, so the lambda converts to the plain
    // function pointer that Field holds and the table can be constexpr.
    return {name,
            [](const ObjectReader& r, const std::string& key, ObjectOf<Member>& o) {
                o.*Member = r.boolean(key, o.*Member);
            },
            writeMember<Member>};
}

// An integer from Low to High.
template <auto Member, std::uint64_t Low = 0, std::uint64_t High = 255>
constexpr Field<ObjectOf<Member>> integerField(std::string_view name)
{
    return {name,
            [](const ObjectReader& r, const std::string& key, ObjectOf<Member>& o) {
                // The member's present value is the fallback. The default range fits a one-byte
                // member; a wider one, such as testDelayTime with 0xFFFF, has to name its High.
                o.*Member = r.integer<TypeOf<Member>>(key, Low, High, o.*Member);
            },
            writeMember<Member>};
}

// What an optional field that is not set becomes in the file.
enum class Unset { Omitted, Null };

// An integer from Low to High, or not set.
template <auto Member, std::uint64_t Low, std::uint64_t High, Unset Absent>
constexpr Field<ObjectOf<Member>> optionalField(std::string_view name)
{
    return {name,
            [](const ObjectReader& r, const std::string& key, ObjectOf<Member>& o) {
                // value_type is the type inside the optional, which is what the range check casts
                // to.
                o.*Member = r.optionalInteger<typename TypeOf<Member>::value_type>(key, Low, High);
            },
            [](const ObjectOf<Member>& o, const std::string& key, Json& out) {
                // Both choices read back as not set: Null leaves the key visible in the saved
                // file, Omitted leaves it out.
                if (o.*Member)
                    out[key] = *(o.*Member);
                else if (Absent == Unset::Null)
                    out[key] = nullptr;
            }};
}

// A 16-bit code, written as "0x0705".
template <auto Member>
constexpr Field<ObjectOf<Member>> codeField(std::string_view name)
{
    return {
        name,
        [](const ObjectReader& r, const std::string& key, ObjectOf<Member>& o) {
            // The file may give a number here, but the writer below always uses hex text: 1797 is
            // saved as "0x0705".
            o.*Member = readCode(r, key, o.*Member);
        },
        [](const ObjectOf<Member>& o, const std::string& key, Json& out) { out[key] = hexText(o.*Member, 4, "0x"); }};
}

template <auto Member>
constexpr Field<ObjectOf<Member>> identifierField(std::string_view name)
{
    return {name,
            [](const ObjectReader& r, const std::string& key, ObjectOf<Member>& o) {
                o.*Member = readIdentifier(r, key, o.*Member);
            },
            [](const ObjectOf<Member>& o, const std::string& key, Json& out) { out[key] = identifierText(o.*Member); }};
}

// A nested object, read and written by its own table.
template <auto Member, const auto& Fields>
constexpr Field<ObjectOf<Member>> objectField(std::string_view name)
{
    return {name,
            [](const ObjectReader& r, const std::string& key, ObjectOf<Member>& o) {
                // Reads into the member in place, so a nested object that gives one field leaves
                // the others at their defaults, and an absent one leaves them all. The path is
                // extended on the way, which makes a complaint read "timing.write_ms".
                if (const Json* object = r.object(key))
                    readFields(ObjectReader(*object, r.field(key), r.file(), Fields), Fields, o.*Member);
            },
            [](const ObjectOf<Member>& o, const std::string& key, Json& out) {
                out[key] = writeFields(Fields, o.*Member);
            }};
}

constexpr auto TimingFields = std::to_array<Field<Timing>>({
    integerField<&Timing::writeMs, 0, MaxTimingMs>("write_ms"),
    integerField<&Timing::readMs, 0, MaxTimingMs>("read_ms"),
    integerField<&Timing::commandFrameMs, 0, MaxTimingMs>("command_frame_ms"),
    integerField<&Timing::queryFrameMs, 0, MaxTimingMs>("query_frame_ms"),
    integerField<&Timing::twiceFrameMs, 0, MaxTimingMs>("twice_frame_ms"),
    integerField<&Timing::gatewayOpMs, 0, MaxTimingMs>("gateway_op_ms"),
});

constexpr auto FaultsFields = std::to_array<Field<Faults>>({
    {"lost_answer_probability",
     [](const ObjectReader& r, const std::string& key, Faults& f) {
         f.lostAnswerProbability = r.number(key, 0.0, 1.0, f.lostAnswerProbability);
     },
     writeMember<&Faults::lostAnswerProbability>},
    booleanField<&Faults::noBusPower>("no_bus_power"),
});

constexpr auto DeviceFields = std::to_array<Field<DeviceSettings>>({
    {"individual_address",
     [](const ObjectReader& r, const std::string& key, DeviceSettings& d) {
         d.individualAddress = readIndividualAddress(r, key, d.individualAddress);
     },
     [](const DeviceSettings& d, const std::string& key, Json& out) {
         out[key] = knx::FormatIndividualAddress(d.individualAddress);
     }},
    codeField<&DeviceSettings::maskVersion>("mask_version"),
    codeField<&DeviceSettings::manufacturerId>("manufacturer_id"),
    identifierField<&DeviceSettings::serialNumber>("serial_number"),
    identifierField<&DeviceSettings::hardwareType>("hardware_type"),
    integerField<&DeviceSettings::maxApduLength, MinApduLength, MaxApduLength>("max_apdu_length"),
    {"key",
     [](const ObjectReader& r, const std::string& key, DeviceSettings& d) {
         if (const auto value = readHexText(r, key, KeyDigits))
             d.key = static_cast<std::uint32_t>(*value);
     },
     [](const DeviceSettings& d, const std::string& key, Json& out) {
         if (d.key)
             out[key] = hexText(*d.key, static_cast<int>(KeyDigits));
     }},
});

constexpr auto EmergencyFields = std::to_array<Field<EmergencyState>>({
    integerField<&EmergencyState::batteryCharge>("battery_charge"),
    integerField<&EmergencyState::ratedDuration>("rated_duration"),
    integerField<&EmergencyState::durationTestResult>("duration_test_result"),
    integerField<&EmergencyState::lampEmergencyTime>("lamp_emergency_time"),
    integerField<&EmergencyState::lampTotalOperationTime>("lamp_total_operation_time"),
    integerField<&EmergencyState::level>("level"),
    integerField<&EmergencyState::minLevel>("min_level"),
    integerField<&EmergencyState::maxLevel>("max_level"),
    integerField<&EmergencyState::features>("features"),
    integerField<&EmergencyState::failureStatus>("failure_status"),
    {"mode",
     [](const ObjectReader& r, const std::string& key, EmergencyState& e) {
         // Needs its own reader because the file holds the mode as a word.
         e.mode = readEmergencyMode(r, key, e.mode);
     },
     [](const EmergencyState& e, const std::string& key, Json& out) { out[key] = emergencyModeName(e.mode); }},
    booleanField<&EmergencyState::functionTestDone>("function_test_done"),
    booleanField<&EmergencyState::durationTestDone>("duration_test_done"),
    integerField<&EmergencyState::functionTestInterval>("function_test_interval"),
    integerField<&EmergencyState::durationTestInterval>("duration_test_interval"),
    integerField<&EmergencyState::testExecutionTimeout>("test_execution_timeout"),
    integerField<&EmergencyState::prolongTime>("prolong_time"),
    integerField<&EmergencyState::testDelayTime, 0, 0xFFFF>("test_delay_time"),
    integerField<&EmergencyState::nextFunctionTest, 0, 0xFFFF>("next_function_test"),
    integerField<&EmergencyState::nextDurationTest, 0, 0xFFFF>("next_duration_test"),
    integerField<&EmergencyState::functionTestSeconds, 1, MaxTestSeconds>("function_test_seconds"),
    integerField<&EmergencyState::durationTestSeconds, 1, MaxTestSeconds>("duration_test_seconds"),
});

// The defaults of bank 0 depend on the gear (defaultMemoryBank0), so the
// gear's reader sets them before these fields are read.
constexpr auto MemoryBank0Fields = std::to_array<Field<MemoryBank0>>({
    integerField<&MemoryBank0::gtin, 0, MaxGtin>("gtin"),
    integerField<&MemoryBank0::firmwareMajor>("firmware_major"),
    integerField<&MemoryBank0::firmwareMinor>("firmware_minor"),
    integerField<&MemoryBank0::identificationNumber, 0, ~std::uint64_t{0}>("identification_number"),
});

// ---- a colour gear's colour (device type 8) --------------------------------------

constexpr std::uint16_t MaxMirek = 0xFFFE;  // 0xFFFF is MASK
constexpr std::uint8_t MaxColourChannels = 6;

constexpr std::array<std::pair<std::string_view, ColourType>, 4> ColourTypeKeys{{
    {"tc_mirek", ColourType::Tc},
    {"x", ColourType::Xy},
    {"primary", ColourType::Primary},
    {"rgbwaf", ColourType::Rgbwaf},
}};

bool colourTypeCapable(const ColourState& c, ColourType type)
{
    switch (type) {
    case ColourType::Tc: return c.tcCapable;
    case ColourType::Xy: return c.xyCapable;
    case ColourType::Primary: return c.primaries > 0;
    case ColourType::Rgbwaf: return c.rgbwafChannels > 0;
    }
    return false;
}

template <typename T>
void readLevels(const ObjectReader& r, const std::string& key, std::size_t count, std::uint64_t high, T& levels)
{
    r.required(key);
    const Json& list = r.boundedArray(key, count, "levels (one per channel)");
    for (std::size_t i = 0; i < list.size(); ++i)
        levels[i] =
            r.integerValue<typename T::value_type>(list[i], r.field(key) + "[" + std::to_string(i) + "]", 0, high);
}

// The fields a colour may have; each colour type reads its own.
constexpr std::array<Field<ColourPoint>, 5> ColourPointKeys{{
    {"tc_mirek", nullptr, nullptr},
    {"x", nullptr, nullptr},
    {"y", nullptr, nullptr},
    {"primary", nullptr, nullptr},
    {"rgbwaf", nullptr, nullptr},
}};

// A colour: {"tc_mirek": 250}, {"x": 21845, "y": 21845}, {"primary": [..]}
// or {"rgbwaf": [..]}, of a colour type the gear is capable of.
ColourPoint readColourPoint(const ObjectReader& parent, const Json& value, const std::string& where,
                            const ColourState& c)
{
    if (!value.is_object())
        throw LineFileError(parent.file(), where, "expected a colour object, got " + quoted(value));
    std::optional<ColourType> type;
    for (const auto& [key, t] : ColourTypeKeys)
        if (value.contains(key))
            type = type ? throw LineFileError(parent.file(), where, "one colour type only") : t;
    if (!type)
        throw LineFileError(parent.file(), where, "expected tc_mirek, x and y, primary or rgbwaf");
    if (!colourTypeCapable(c, *type))
        throw LineFileError(parent.file(), where, "a colour type the gear is not capable of");
    if (*type != ColourType::Xy && value.contains("y"))
        throw LineFileError(parent.file(), where + ".y", "only an xy colour has y");
    const ObjectReader r(value, where, parent.file(), ColourPointKeys);
    ColourPoint p;
    p.type = *type;
    switch (*type) {
    case ColourType::Tc:
        p.tc = r.integerValue<std::uint16_t>(r.required("tc_mirek"), r.field("tc_mirek"), 1, MaxMirek);
        break;
    case ColourType::Xy:
        p.x = r.integerValue<std::uint16_t>(r.required("x"), r.field("x"), 0, commands::Mask16 - 1);
        p.y = r.integerValue<std::uint16_t>(r.required("y"), r.field("y"), 0, commands::Mask16 - 1);
        break;
    case ColourType::Primary: readLevels(r, "primary", c.primaries, commands::Mask16 - 1, p.primary); break;
    case ColourType::Rgbwaf: readLevels(r, "rgbwaf", c.rgbwafChannels, commands::MaxLevel, p.rgbwaf); break;
    }
    return p;
}

Json colourPointJson(const ColourPoint& p, const ColourState& c)
{
    switch (p.type) {
    case ColourType::Tc: return {{"tc_mirek", p.tc}};
    case ColourType::Xy: return {{"x", p.x}, {"y", p.y}};
    case ColourType::Primary:
        return {{"primary", std::vector<std::uint16_t>(p.primary.begin(), p.primary.begin() + c.primaries)}};
    case ColourType::Rgbwaf:
        return {{"rgbwaf", std::vector<std::uint8_t>(p.rgbwaf.begin(), p.rgbwaf.begin() + c.rgbwafChannels)}};
    }
    return nullptr;
}

Json optionalPointJson(const std::optional<ColourPoint>& p, const ColourState& c)
{
    return p ? colourPointJson(*p, c) : Json(nullptr);
}

// A physical Tc limit given makes the gear colour temperature capable.
template <std::uint16_t ColourState::*Member>
constexpr Field<ColourState> physicalTcField(std::string_view name)
{
    return {name,
            [](const ObjectReader& r, const std::string& key, ColourState& c) {
                if (const auto v = r.optionalInteger<std::uint16_t>(key, 1, MaxMirek)) {
                    c.*Member = *v;
                    c.tcCapable = true;
                }
            },
            [](const ColourState& c, const std::string& key, Json& out) {
                if (c.tcCapable)
                    out[key] = c.*Member;
            }};
}

// A stored Tc limit: the physical one unless the file says otherwise.
template <std::uint16_t ColourState::*Member, std::uint16_t ColourState::*Physical>
constexpr Field<ColourState> tcLimitField(std::string_view name)
{
    return {name,
            [](const ObjectReader& r, const std::string& key, ColourState& c) {
                c.*Member = r.integer<std::uint16_t>(key, 1, MaxMirek, c.*Physical);
            },
            [](const ColourState& c, const std::string& key, Json& out) {
                if (c.tcCapable)
                    out[key] = c.*Member;
            }};
}

constexpr auto ColourFields = std::to_array<Field<ColourState>>({
    physicalTcField<&ColourState::tcPhysicalCoolest>("tc_coolest_mirek"),
    physicalTcField<&ColourState::tcPhysicalWarmest>("tc_warmest_mirek"),
    tcLimitField<&ColourState::tcCoolest, &ColourState::tcPhysicalCoolest>("tc_limit_coolest_mirek"),
    tcLimitField<&ColourState::tcWarmest, &ColourState::tcPhysicalWarmest>("tc_limit_warmest_mirek"),
    booleanField<&ColourState::xyCapable>("xy"),
    integerField<&ColourState::primaries, 0, MaxColourChannels>("primaries"),
    integerField<&ColourState::rgbwafChannels, 0, MaxColourChannels>("rgbwaf_channels"),
    booleanField<&ColourState::autoActivation>("auto_activation"),
    integerField<&ColourState::rgbwafControl>("rgbwaf_control"),
    {"shown",
     [](const ObjectReader& r, const std::string& key, ColourState& c) {
         if (const Json* v = r.find(key))
             c.shown = readColourPoint(r, *v, r.field(key), c);
     },
     [](const ColourState& c, const std::string& key, Json& out) {
         if (c.shown)
             out[key] = colourPointJson(*c.shown, c);
     }},
    {"power_on",
     [](const ObjectReader& r, const std::string& key, ColourState& c) {
         if (const Json* v = r.find(key))
             c.powerOn = readColourPoint(r, *v, r.field(key), c);
     },
     [](const ColourState& c, const std::string& key, Json& out) { out[key] = optionalPointJson(c.powerOn, c); }},
    {"scenes",
     [](const ObjectReader& r, const std::string& key, ColourState& c) {
         if (!r.find(key))
             return;
         const Json& list = r.array(key);
         if (list.size() != c.scenes.size())
             r.fail(key, "expected 16 colours (null: the scene keeps none), got " + std::to_string(list.size()));
         for (std::size_t s = 0; s < c.scenes.size(); ++s)
             if (!list[s].is_null())
                 c.scenes[s] = readColourPoint(r, list[s], r.field(key) + "[" + std::to_string(s) + "]", c);
     },
     [](const ColourState& c, const std::string& key, Json& out) {
         Json list = Json::array();
         for (const auto& scene : c.scenes)
             list.push_back(optionalPointJson(scene, c));
         out[key] = list;
     }},
});

void checkColour(const ObjectReader& r, const ColourState& c)
{
    if (!c.tcCapable)
        return;
    if (!r.find("tc_coolest_mirek") || !r.find("tc_warmest_mirek"))
        r.fail(r.find("tc_coolest_mirek") ? "tc_warmest_mirek" : "tc_coolest_mirek",
               "missing: a colour temperature capable gear gives both physical limits");
    if (c.tcPhysicalCoolest > c.tcPhysicalWarmest)
        r.fail("tc_coolest_mirek", std::to_string(c.tcPhysicalCoolest) + " is above tc_warmest_mirek " +
                                       std::to_string(c.tcPhysicalWarmest) + " (a cooler light has fewer mirek)");
    if (c.tcCoolest < c.tcPhysicalCoolest || c.tcCoolest > c.tcWarmest)
        r.fail("tc_limit_coolest_mirek",
               "expected from tc_coolest_mirek to tc_limit_warmest_mirek, got " + std::to_string(c.tcCoolest));
    if (c.tcWarmest > c.tcPhysicalWarmest)
        r.fail("tc_limit_warmest_mirek", "expected at most tc_warmest_mirek " + std::to_string(c.tcPhysicalWarmest) +
                                             ", got " + std::to_string(c.tcWarmest));
}

void readColour(const ObjectReader& gear, const std::string& key, GearState& g)
{
    if (gear.find(key) && !g.hasType(commands::ColourDeviceType))
        gear.fail(key, "only a gear of device type 8 has colour values");
    const Json* object = gear.object(key);
    if (!object)
        return;
    const ObjectReader r(*object, gear.field(key), gear.file(), ColourFields);
    readFields(r, ColourFields, g.colour);
    checkColour(r, g.colour);
}

void writeColour(const GearState& g, const std::string& key, Json& out)
{
    if (g.hasType(commands::ColourDeviceType))
        out[key] = writeFields(ColourFields, g.colour);
}

// One type ("device_type") or several ("device_types"), never both.
void readDeviceType(const ObjectReader& r, const std::string& key, GearState& g)
{
    const Json* one = r.find(key);
    const bool several = r.find(DeviceTypesKey) != nullptr;
    if (one && several)
        r.fail(key, "give device_type or device_types, not both");
    if (!one && !several)
        r.fail(key, "missing (or device_types for a gear of several types)");
    if (one)
        g.deviceType = r.integerValue<std::uint8_t>(*one, r.field(key), 0, 255);
}

// The types of a gear of several, each once; kept lowest first, as the gear
// lists them. 254 and MASK are answers, not types.
void readDeviceTypes(const ObjectReader& r, const std::string& key, GearState& g)
{
    if (!r.find(key))
        return;
    const Json& list = r.boundedArray(key, MaxDeviceTypes, "device types");
    if (list.empty())
        r.fail(key, "expected at least one device type");
    std::vector<std::uint8_t> types;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string where = r.field(key) + "[" + std::to_string(i) + "]";
        const auto t = r.integerValue<std::uint8_t>(list[i], where, 0, commands::NoNextDeviceType - 1);
        if (std::find(types.begin(), types.end(), t) != types.end())
            throw LineFileError(r.file(), where, "device type " + std::to_string(t) + " is listed twice");
        types.push_back(t);
    }
    std::sort(types.begin(), types.end());
    g.deviceTypes = types;
    g.deviceType = types.front();
}

void readEmergency(const ObjectReader& gear, const std::string& key, GearState& g)
{
    if (gear.find(key) && !g.hasType(commands::EmergencyDeviceType))
        gear.fail(key, "only a gear of device type 1 has emergency values");
    const Json* object = gear.object(key);
    if (!object)
        return;
    const ObjectReader r(*object, gear.field(key), gear.file(), EmergencyFields);
    EmergencyState& e = g.emergency;
    readFields(r, EmergencyFields, e);
    if (e.minLevel > e.maxLevel)
        r.fail("min_level", std::to_string(e.minLevel) + " is above max_level " + std::to_string(e.maxLevel));
}

void writeEmergency(const GearState& g, const std::string& key, Json& out)
{
    if (g.hasType(commands::EmergencyDeviceType))
        out[key] = writeFields(EmergencyFields, g.emergency);
}

// Absent or true: the defaults; false: a gear without memory bank 0.
void readMemoryBank0(const ObjectReader& gear, const std::string& key, GearState& g)
{
    // Set before the file is looked at, so that an absent field, true, and the members missing
    // from a given object all end at these defaults. They come from the device type, read earlier,
    // and from the gear's place in the list.
    g.memoryBank0 = defaultMemoryBank0(g.deviceType, gear.index());
    const Json* value = gear.find(key);
    if (!value)
        return;
    // Booleans have to be handled before gear.object(), which would refuse them.
    if (value->is_boolean()) {
        if (!value->get<bool>())
            g.memoryBank0.reset();
        return;
    }
    // Not null here, because the field is known to be given; a value that is neither boolean nor
    // object throws inside the call.
    const Json* object = gear.object(key);
    readFields(ObjectReader(*object, gear.field(key), gear.file(), MemoryBank0Fields), MemoryBank0Fields,
               *g.memoryBank0);
}

void writeMemoryBank0(const GearState& g, const std::string& key, Json& out)
{
    // An explicit false is needed for a gear without the bank: if the key were left out, the next
    // load would give the gear the default bank again.
    out[key] = g.memoryBank0 ? writeFields(MemoryBank0Fields, *g.memoryBank0) : Json(false);
}

constexpr auto GearFields = std::to_array<Field<GearState>>({
    {"device_type", readDeviceType,
     [](const GearState& g, const std::string& key, Json& out) {
         if (g.deviceTypes.empty())
             out[key] = g.deviceType;
     }},
    {"device_types", readDeviceTypes,
     [](const GearState& g, const std::string& key, Json& out) {
         if (!g.deviceTypes.empty())
             out[key] = g.deviceTypes;
     }},
    optionalField<&GearState::shortAddress, 0, commands::MaxShortAddress, Unset::Null>("short_address"),
    optionalField<&GearState::randomAddress, 0, commands::RandomAddressMask, Unset::Omitted>("random_address"),
    optionalField<&GearState::actualLevel, 0, commands::MaxLevel, Unset::Omitted>("actual_level"),
    integerField<&GearState::maxLevel, 1, commands::MaxLevel>("max_level"),
    integerField<&GearState::minLevel, 1, commands::MaxLevel>("min_level"),
    integerField<&GearState::physicalMinLevel, 1, commands::MaxLevel>("physical_min_level"),
    integerField<&GearState::powerOnLevel>("power_on_level"),
    integerField<&GearState::systemFailureLevel>("system_failure_level"),
    integerField<&GearState::fadeTime, 0, 15>("fade_time"),
    integerField<&GearState::fadeRate, 1, 15>("fade_rate"),
    {"groups", [](const ObjectReader& r, const std::string& key, GearState& g) { g.groups = readGroups(r, key); },
     [](const GearState& g, const std::string& key, Json& out) { out[key] = groupsJson(g.groups); }},
    {"scenes", [](const ObjectReader& r, const std::string& key, GearState& g) { g.scenes = readScenes(r, key); },
     writeMember<&GearState::scenes>},
    integerField<&GearState::versionNumber>("version_number"),
    booleanField<&GearState::lampFailure>("lamp_failure"),
    {"emergency", readEmergency, writeEmergency},
    {"colour", readColour, writeColour},
    {"memory_bank_0", readMemoryBank0, writeMemoryBank0},
    optionalField<&GearState::identifyUntilMs, 0, ~std::uint64_t{0}, Unset::Omitted>("identify_until_ms"),
    {"next_random_addresses",
     [](const ObjectReader& r, const std::string& key, GearState& g) {
         g.nextRandomAddresses = readNextRandomAddresses(r, key);
     },
     [](const GearState& g, const std::string& key, Json& out) {
         if (!g.nextRandomAddresses.empty())
             out[key] = g.nextRandomAddresses;
     }},
    {"ignored_queries",
     [](const ObjectReader& r, const std::string& key, GearState& g) { g.ignoredQueries = readIgnoredQueries(r, key); },
     [](const GearState& g, const std::string& key, Json& out) {
         if (!g.ignoredQueries.empty())
             out[key] = opcodesJson(g.ignoredQueries);
     }},
});

void checkLevels(const ObjectReader& r, const GearState& g)
{
    // Together with the next test this keeps physical minimum <= minimum <= maximum. Defaults take
    // part: "physical_min_level": 85 on its own is refused because min_level is still 1, so a file
    // has to raise both.
    if (g.minLevel > g.maxLevel)
        r.fail("min_level", std::to_string(g.minLevel) + " is above max_level " + std::to_string(g.maxLevel));
    if (g.physicalMinLevel > g.minLevel)
        r.fail("physical_min_level",
               std::to_string(g.physicalMinLevel) + " is above min_level " + std::to_string(g.minLevel));
}

GearState readGear(const Json& value, std::size_t index, const std::string& file)
{
    const std::string path = "gears[" + std::to_string(index) + "]";
    // Has to come before the ObjectReader, which walks the value's members and looks fields up in
    // it as an object.
    if (!value.is_object())
        throw LineFileError(file, path, "expected an object, got " + quoted(value));
    const ObjectReader r(value, path, file, GearFields, index);
    GearState g;
    readFields(r, GearFields, g);
    checkLevels(r, g);
    return g;
}

std::vector<GearState> readGears(const ObjectReader& top, const std::string& key)
{
    std::vector<GearState> gears;
    if (!top.find(key))
        return gears;
    const Json& list = top.boundedArray(key, MaxGears, "gears (what one DALI line carries)");
    // The index ends up in the error path and, through the gear's reader, in its default
    // identification number.
    for (std::size_t i = 0; i < list.size(); ++i)
        gears.push_back(readGear(list[i], i, top.file()));
    return gears;
}

constexpr auto LineFields = std::to_array<Field<LineFile>>({
    booleanField<&LineFile::fastSearch>("fast_search"),
    booleanField<&LineFile::gatewayReachable>("gateway_reachable"),
    booleanField<&LineFile::busyDuringSearch>("busy_during_search"),
    optionalField<&LineFile::seed, 0, 0xFFFFFFFFu, Unset::Omitted>("seed"),
    optionalField<&LineFile::savedAt, 0, MaxSavedAt, Unset::Omitted>("saved_at"),
    objectField<&LineFile::timing, TimingFields>("timing"),
    objectField<&LineFile::faults, FaultsFields>("faults"),
    objectField<&LineFile::device, DeviceFields>("device"),
    {"gears", [](const ObjectReader& r, const std::string& key, LineFile& line) { line.gears = readGears(r, key); },
     [](const LineFile& line, const std::string& key, Json& out) {
         Json gears = Json::array();
         for (const GearState& g : line.gears)
             gears.push_back(writeFields(GearFields, g));
         out[key] = gears;
     }},
});

// "[json.exception.parse_error.101] parse error at line 3, column 7: syntax
// error ..." becomes field "line 3, column 7" and the reason after it.
[[noreturn]] void failSyntax(const std::string& file, const Json::parse_error& e)
{
    const std::string what = oneLine(e.what());
    const std::size_t at = what.find("line ");
    // The search for the colon starts at "line ", so colon cannot lie before at and the length
    // colon - at cannot wrap. In the example above it finds the colon after "column 7", and the
    // reason starts two characters later.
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
    // Keeps a reference to the name, which must outlive the parse.
    explicit ParsePosition(const std::string& file) : file_(file) {}

    // The parser's callback; keeps every value.
    bool follow(int /*depth*/, Json::parse_event_t event, const Json& parsed)
    {
        switch (event) {
        case Json::parse_event_t::object_start:
        case Json::parse_event_t::array_start:
            // levels_ holds the containers open so far, so eight may be open at once and the start
            // of a ninth is refused. Throwing here ends the parse before the deeper values are
            // built.
            if (levels_.size() >= MaxNesting)
                throw LineFileError(file_, field(),
                                    "values nested deeper than " + std::to_string(MaxNesting) + " levels");
            levels_.push_back({event == Json::parse_event_t::array_start, 0, {}});
            break;
        // A key arrives only inside an open object, so there is a level to store it in.
        case Json::parse_event_t::key: levels_.back().key = cut(parsed.get<std::string>()); break;
        case Json::parse_event_t::object_end:
        case Json::parse_event_t::array_end:
            // The container is closed first and then counted as one finished entry of the list
            // around it, if there is one. Counting before the pop would advance its own index
            // instead.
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
        // Goes from the outermost container inwards. An object that has been opened but has no key
        // yet adds nothing, so the path then ends at its parent.
        for (const Level& level : levels_) {
            if (level.list)
                path += "[" + std::to_string(level.index) + "]";
            else if (!level.key.empty())
                path += (path.empty() ? "" : ".") + level.key;
        }
        // Without a leading key there is no field to name: the fourth entry of a top-level list
        // becomes "(document)[3]".
        return path.empty() || path.front() == '[' ? "(document)" + path : path;
    }

private:
    // One container that is open at this point of the parse; index is used for lists and key for
    // objects.
    struct Level {
        bool list;
        std::size_t index;  // of the entry being read, in a list
        std::string key;    // of the member being read, in an object
    };

    void countValue()
    {
        // Advances after the value is done, so during the parse the index names the entry being
        // read: a number that overflows right after two good entries is reported as [2]. No level
        // is open once the outermost value has ended.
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
    // A single quote mark makes both searches find the same place, which close <= open catches
    // before the length below could wrap.
    if (open == std::string::npos || close <= open)
        return "number out of range";
    return "number out of range: " + cut(what.substr(open + 1, close - open - 1));
}

Json parseDocument(std::string_view text, const std::string& file)
{
    // Needed here as well as in readText, because parseLineFile also takes text that did not come
    // from a file.
    if (text.size() > MaxFileBytes)
        throw LineFileError(file, "(file)", tooLarge());
    // Declared outside the try block so that the handler for out_of_range can still ask which
    // field was being read. A LineFileError thrown by the callback matches neither handler and
    // passes through unchanged.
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
    // Negative after a failed open, and then not closed. The struct owns the descriptor, so it
    // must not be copied: each copy would close it.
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
    // Asks about the open descriptor and not the path, so the checks below concern the same file
    // that is then read, even if the path is replaced meanwhile.
    if (::fstat(in.fd, &st) != 0)
        throw LineFileError(file, "(file)", "cannot be read: " + errnoText());
    if (S_ISDIR(st.st_mode))
        throw LineFileError(file, "(file)", "is a directory");
    if (!S_ISREG(st.st_mode))
        throw LineFileError(file, "(file)", "is not a regular file");
    // Refuses a large file before the buffer is allocated and filled.
    if (static_cast<std::uintmax_t>(st.st_size) > MaxFileBytes)
        throw LineFileError(file, "(file)", tooLarge());
    // The size may change under us: read no more than the limit and one byte.
    std::string text(MaxFileBytes + 1, '\0');
    std::size_t done = 0;
    while (done < text.size()) {
        // One call may deliver fewer bytes than asked for, so reading goes on behind what has
        // arrived until the file ends or the buffer is full.
        const ssize_t n = ::read(in.fd, text.data() + done, text.size() - done);
        // A signal arrived before anything was read; this is no error of the file, so the call is
        // repeated.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw LineFileError(file, "(file)", "cannot be read: " + errnoText());
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    // The one extra byte in the buffer tells a file of exactly the limit, which passes, from a
    // longer one.
    if (done > MaxFileBytes)
        throw LineFileError(file, "(file)", tooLarge());
    text.resize(done);
    return text;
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
    LineFile line;
    // The empty path makes top-level fields appear under their bare names. The reader refers to
    // doc, which therefore has to stay alive through this call.
    readFields(ObjectReader(doc, "", fileName, LineFields), LineFields, line);
    return line;
}

LineFile loadLineFile(const std::filesystem::path& path) { return parseLineFile(readText(path), path.string()); }

// Indented by two spaces, with a final line break. Ranges are checked when reading, not here, so
// the caller must hand over values that the reader will accept.
std::string formatLineFile(const LineFile& line) { return writeFields(LineFields, line).dump(2) + "\n"; }

void saveLineFile(const std::filesystem::path& path, const LineFile& line)
{
    // A non-empty result is the description of what went wrong, and becomes the problem part of
    // the error.
    if (const std::string problem = atomicfile::replaceFile(path, formatLineFile(line), 0644); !problem.empty())
        throw LineFileError(path.string(), "(file)", problem);
}

LineFile loadOrCreateLineFile(const std::filesystem::path& path)
{
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        LineFile demo = demoLine();
        demo.device.serialNumber = drawnSerialNumber();
        saveLineFile(path, demo);
    }
    return loadLineFile(path);
}

// The manufacturer's two bytes, then four drawn: the devices of a building,
// each made from a demo line, can be told apart by their serial numbers.
DeviceSettings::Identifier drawnSerialNumber()
{
    const DeviceSettings defaults;
    std::random_device random;
    std::uniform_int_distribution<std::uint32_t> draw;
    const std::uint32_t number = draw(random);
    return {defaults.serialNumber[0],
            defaults.serialNumber[1],
            static_cast<std::uint8_t>(number >> 24),
            static_cast<std::uint8_t>(number >> 16),
            static_cast<std::uint8_t>(number >> 8),
            static_cast<std::uint8_t>(number)};
}

MemoryBank0 defaultMemoryBank0(std::uint8_t deviceType, std::size_t index)
{
    MemoryBank0 m;
    // Gears of one device type share a GTIN, while the identification number differs by place:
    // index 0 gets the base plus 1, index 5 the base plus 6.
    m.gtin = DefaultGtinBase + deviceType;
    m.identificationNumber = DefaultIdentificationBase + index + 1;
    return m;
}

LineFile demoLine()
{
    // The random addresses are given as fixed numbers, so the demo line comes out the same each
    // time.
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
    // Raised together with the minimum level below, since checkLevels refuses a physical minimum
    // above it.
    fluorescent.physicalMinLevel = 85;
    fluorescent.minLevel = 85;
    fluorescent.fadeTime = 4;
    line.gears.push_back(fluorescent);
    line.gears.push_back(gear(1, 3, 0x5E0F01));  // emergency gear
    GearState dimmer = gear(4, 4, 0x7A3300);     // an older incandescent dimmer, without memory bank 0
    dimmer.memoryBank0.reset();
    line.gears.push_back(dimmer);
    line.gears.push_back(gear(6, std::nullopt, 0x3B0C44));  // new LED module, not yet addressed
    // Runs after the list is complete because the defaults depend on each gear's index. The dimmer
    // at index 4 keeps its missing bank but still takes up its place, so the gears around it get
    // the base plus 4 and the base plus 6, as the reader would assign them.
    for (std::size_t i = 0; i < line.gears.size(); ++i)
        if (line.gears[i].memoryBank0)
            line.gears[i].memoryBank0 = defaultMemoryBank0(line.gears[i].deviceType, i);
    return line;
}

}  // namespace gateway
