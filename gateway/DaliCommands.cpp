/*
 * Works out what a DALI forward frame means: whether an answer is due, and what text a trace
 * shows. Both expectsAnswer and describe decode the address byte first, because it settles whether
 * the data byte is an opcode, an arc power level or a special command's operand. Addressed opcodes
 * then go through findAddressedCommand. No state is kept between frames, so the caller passes in
 * the device type enabled just before.
 */
#include "gateway/DaliCommands.h"

#include <cstdio>

namespace gateway::commands {

const CommandEntry* findAddressedCommand(std::uint8_t opcode, std::optional<std::uint8_t> enabledDeviceType)
{
    // Below 0xE0 the enabled type is ignored: 0xA0 is QUERY ACTUAL LEVEL even after type 8 was
    // enabled.
    if (opcode < FirstExtendedOpcode)
        return findGearCommand(opcode);
    if (!enabledDeviceType)
        return nullptr;
    if (*enabledDeviceType == EmergencyDeviceType)
        return findEmergencyCommand(opcode);
    if (*enabledDeviceType == ColourDeviceType)
        return findColourCommand(opcode);
    // Types without a table here share just this one query; with type 6, 0xFF is found and 0xE3
    // gives null.
    if (opcode == QueryExtendedVersionNumber)
        return &ExtendedVersionQuery;
    return nullptr;
}

bool expectsAnswer(ForwardFrame frame, std::optional<std::uint8_t> enabledDeviceType)
{
    const Target target = decodeAddress(frame.address);
    if (target.form == AddressForm::Special) {
        const SpecialEntry* entry = findSpecialCommand(frame.address);
        return entry && entry->reply != Reply::None;
    }
    // With the selector bit clear the data byte is a level, and a table lookup would misread it:
    // 0A A0 sets level 160 at short address 5, although 0xA0 is also a query opcode.
    if (target.form == AddressForm::Reserved || target.directArcPower)
        return false;
    // A device-type command without ENABLE DEVICE TYPE in front could be any
    // type's query: the gateway cannot tell, so it waits for an answer (and
    // reports none when no gear takes the frame).
    if (frame.data >= FirstExtendedOpcode && !enabledDeviceType && frame.data != QueryExtendedVersionNumber)
        return true;
    // 0xFF with no type enabled also arrives here, finds no entry and so expects no answer.
    const CommandEntry* entry = findAddressedCommand(frame.data, enabledDeviceType);
    return entry && entry->reply != Reply::None;
}

namespace {

std::string hex2(std::uint8_t value)
{
    // Two hex digits and the terminating null.
    char text[3];
    std::snprintf(text, sizeof text, "%02X", value);
    return text;
}

std::string targetText(const Target& target)
{
    switch (target.form) {
    case AddressForm::Short: return ", short address " + std::to_string(target.number);
    case AddressForm::Group: return ", group " + std::to_string(target.number);
    case AddressForm::Broadcast: return ", broadcast";
    case AddressForm::BroadcastUnaddressed: return ", broadcast to gears without short address";
    default: return "";
    }
}

std::string addressedMeaning(ForwardFrame frame, const Target& target, std::optional<std::uint8_t> enabledDeviceType)
{
    if (target.directArcPower)
        return "DIRECT ARC POWER " + std::to_string(frame.data) + targetText(target);
    const CommandEntry* entry = findAddressedCommand(frame.data, enabledDeviceType);
    if (!entry)
        return "(unknown command)" + targetText(target);
    std::string name(entry->name);
    // Numbered ranges show their offset: opcode 0x13 lies 3 past 0x10 and reads "GO TO SCENE 3".
    if (entry->count > 1)
        name += " " + std::to_string(frame.data - entry->first);
    return name + targetText(target);
}

std::string specialMeaning(ForwardFrame frame)
{
    const SpecialEntry* entry = findSpecialCommand(frame.address);
    if (!entry)
        return "(unknown special command)";
    return std::string(entry->name) + " " + std::to_string(frame.data);
}

}  // namespace

std::string describe(ForwardFrame frame, std::optional<std::uint8_t> enabledDeviceType)
{
    const Target target = decodeAddress(frame.address);
    std::string meaning;
    if (target.form == AddressForm::Special)
        meaning = specialMeaning(frame);
    else if (target.form == AddressForm::Reserved)
        meaning = "(reserved address byte)";
    else
        meaning = addressedMeaning(frame, target, enabledDeviceType);
    return hex2(frame.address) + " " + hex2(frame.data) + "  " + meaning;
}

}  // namespace gateway::commands
