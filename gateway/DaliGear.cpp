#include "gateway/DaliGear.h"

#include <algorithm>
#include <utility>

namespace gateway {

using namespace commands;

namespace {

// Also the level a gear comes up with when it should restore its last level but none was saved.
constexpr std::uint8_t ResetLevel = 254;
// reset() writes this value and inResetState() compares with it, so both must keep using the same
// constant.
constexpr std::uint8_t ResetFadeRate = 7;
constexpr std::uint8_t ExtendedVersion = 1;

// On the line a "no" is silence, not a byte, so false becomes an empty reply.
std::optional<std::uint8_t> yesNo(bool yes)
{
    if (yes)
        return Yes;
    return std::nullopt;
}

// Takes an int so that a sum below 0 or above 255 is limited before it is narrowed to a byte. low
// must not exceed high, since std::clamp is undefined otherwise.
std::uint8_t clampLevel(int level, std::uint8_t low, std::uint8_t high)
{
    return static_cast<std::uint8_t>(std::clamp(level, int{low}, int{high}));
}

std::uint8_t highByte(std::uint16_t v) { return static_cast<std::uint8_t>(v >> 8); }
std::uint8_t lowByte(std::uint16_t v) { return static_cast<std::uint8_t>(v & 0xFF); }

// UP and DOWN move this many steps in their 200 ms, rounded, at least one.
int stepsPerUpDown(std::uint8_t fadeRate)
{
    // The index is kept in 1..15, so a fade rate of 0 uses the entry for 1.
    const int tenths = FadeRatesTenthStepsPerSecond[std::clamp<int>(fadeRate, 1, 15)];
    // Tenths of a step per second times milliseconds gives ten-thousandths of a step, and adding
    // 5000 rounds to nearest. With 200 ms, an entry of 447 gives (89400 + 5000) / 10000 = 9 steps;
    // an entry of 20 gives 0, which is raised to 1.
    return std::max(1, (tenths * static_cast<int>(UpDownMs) + 5000) / 10000);
}

}  // namespace

// ---- power-up, time -----------------------------------------------------------

DaliGear::DaliGear(const GearState& saved, std::uint64_t powerUpMs) : s_(saved), now_(powerUpMs)
{
    // MASK as power-on level means "the level it last had".
    const std::uint8_t wanted = s_.powerOnLevel != Mask ? s_.powerOnLevel : s_.actualLevel.value_or(ResetLevel);
    level_ = wanted == 0 ? 0 : clampLevel(wanted, s_.minLevel, s_.maxLevel);
    s_.actualLevel.reset();
    colourAtPowerUp();
    if (s_.hasType(EmergencyDeviceType) && autoTests()) {
        if (s_.emergency.functionTestInterval)
            functionTestDueMs_ = now_ + s_.emergency.nextFunctionTest * QuarterHourMs;
        if (s_.emergency.durationTestInterval)
            durationTestDueMs_ = now_ + s_.emergency.nextDurationTest * QuarterHourMs;
    }
    endIdentifyWhenDue();
}


void DaliGear::passWhileAway(std::uint64_t ms)
{
    const auto pass = [this, ms](std::optional<std::uint64_t>& dueMs, std::uint64_t intervalMs,
                                 std::optional<std::uint64_t>& endsAt, bool& pending, std::uint32_t seconds) {
        if (!dueMs)
            return;
        const std::uint64_t due = *dueMs > now_ ? *dueMs - now_ : 0;
        if (due > ms) {
            *dueMs -= ms;
            return;
        }
        // The test ran while nobody watched; the next one is as many
        // intervals on as came due meanwhile.
        const std::uint64_t late = ms - due;
        *dueMs = now_ + intervalMs - late % intervalMs;
        startTest(endsAt, pending, seconds);
        if (endsAt)
            endsAt = now_;  // long over
        finishTests();
    };
    const EmergencyState& e = s_.emergency;
    pass(functionTestDueMs_, e.functionTestInterval * DayMs, functionTestEndsAt_, functionTestPending_,
         e.functionTestSeconds);
    pass(durationTestDueMs_, e.durationTestInterval * WeekMs, durationTestEndsAt_, durationTestPending_,
         e.durationTestSeconds);
}

// The line file keeps a running IDENTIFY DEVICE with its end, so that a
// gateway started again within the 10 s still shows it.
void DaliGear::endIdentifyWhenDue()
{
    if (s_.identifyUntilMs && now_ >= *s_.identifyUntilMs)
        s_.identifyUntilMs.reset();
}

void DaliGear::advanceTo(std::uint64_t ms)
{
    now_ = std::max(now_, ms);
    if (fade_ && now_ >= fade_->startMs + fade_->durationMs)
        fade_.reset();
    if (initialisedUntil_ && now_ >= *initialisedUntil_) {
        initialisedUntil_.reset();
        withdrawn_ = false;
    }
    if (inhibitUntil_ && now_ >= *inhibitUntil_)
        inhibitUntil_.reset();
    if (identificationUntil_ && now_ >= *identificationUntil_)
        identificationUntil_.reset();
    endIdentifyWhenDue();
    finishTests();
    startScheduledTests();
}

GearState DaliGear::state() const
{
    GearState saved = s_;
    saved.actualLevel = levelAt(now_);
    saved.emergency.nextFunctionTest = quartersUntil(functionTestDueMs_, s_.emergency.nextFunctionTest);
    saved.emergency.nextDurationTest = quartersUntil(durationTestDueMs_, s_.emergency.nextDurationTest);
    return saved;
}

// ---- receiving a frame ----------------------------------------------------------

std::optional<std::uint8_t> DaliGear::receive(const BusFrame& bus, std::mt19937& random)
{
    advanceTo(bus.atMs);
    // QUERY NEXT DEVICE TYPE counts only right after QUERY DEVICE TYPE or
    // another QUERY NEXT DEVICE TYPE: any frame between ends the listing.
    typesListedBefore_ = std::exchange(typesListed_, std::nullopt);
    const std::optional<std::uint8_t> deviceType = takeDeviceTypeFor(bus.repeatsPrevious);
    const Target target = decodeAddress(bus.frame.address);
    if (target.form == AddressForm::Special)
        return special(bus, random);
    if (target.form == AddressForm::Reserved || !addressedBy(target))
        return std::nullopt;
    if (target.directArcPower) {
        s_.identifyUntilMs.reset();
        directArcPower(bus.frame.data);
        return std::nullopt;
    }
    return addressed(bus, deviceType);
}

// ENABLE DEVICE TYPE holds for the very next frame only, whoever that frame is
// for; the repeat of a send-twice command still belongs to the same command.
std::optional<std::uint8_t> DaliGear::takeDeviceTypeFor(bool repeat)
{
    // Both stores are emptied whichever one is used. After ENABLE DEVICE TYPE 1, the first half of
    // a pair takes the 1 from enabledDeviceType_, addressed() puts it in pairDeviceType_, and the
    // repeat takes it from there. special() stores a newly enabled type after this call, so it
    // survives until the next frame.
    const std::optional<std::uint8_t> enabled = repeat ? pairDeviceType_ : enabledDeviceType_;
    enabledDeviceType_.reset();
    pairDeviceType_.reset();
    return enabled;
}

bool DaliGear::addressedBy(const Target& target) const
{
    switch (target.form) {
    // An empty short address equals no number, so a gear without one does not react to short
    // addressing.
    case AddressForm::Short: return s_.shortAddress == target.number;
    // Bit n stands for group n: with groups = 0x0008 the gear belongs to group 3 only.
    case AddressForm::Group: return (s_.groups >> target.number) & 1;
    case AddressForm::Broadcast: return true;
    case AddressForm::BroadcastUnaddressed: return !s_.shortAddress;
    default: return false;
    }
}

std::optional<std::uint8_t> DaliGear::addressed(const BusFrame& bus, std::optional<std::uint8_t> deviceType)
{
    const std::uint8_t opcode = bus.frame.data;
    const std::optional<std::uint8_t> mine =
        deviceType && s_.hasType(*deviceType) ? deviceType : std::optional<std::uint8_t>{};
    const CommandEntry* entry = findAddressedCommand(opcode, mine);
    if (!entry)
        return std::nullopt;
    if (entry->repeat == Repeat::Twice && !bus.repeatsPrevious) {
        pairDeviceType_ = mine;  // wait for the repeat
        return std::nullopt;
    }
    if (ignores(*entry, opcode))
        return std::nullopt;
    if (endsIdentify(*entry, opcode, mine))
        s_.identifyUntilMs.reset();
    if (opcode < FirstExtendedOpcode)
        return gearCommand(static_cast<Command>(entry->first), static_cast<std::uint8_t>(opcode - entry->first));
    if (*mine == EmergencyDeviceType)
        return emergencyCommand(static_cast<EmergencyCommand>(opcode));
    if (*mine == ColourDeviceType)
        return colourCommand(static_cast<ColourCommand>(opcode), opcode);
    return ExtendedVersion;  // QUERY EXTENDED VERSION NUMBER of any other type
}

// IDENTIFY DEVICE stops at any command that acts on the gear, except the
// ones an installer uses while finding it (RECALL MAX / MIN LEVEL, IDENTIFY
// DEVICE itself). Queries only look, and leave it running.
bool DaliGear::endsIdentify(const CommandEntry& entry, std::uint8_t opcode, std::optional<std::uint8_t> deviceType)
{
    if (entry.reply != Reply::None)
        return false;
    if (deviceType)
        return true;
    return opcode != op(Command::IdentifyDevice) && opcode != op(Command::RecallMaxLevel) &&
           opcode != op(Command::RecallMinLevel);
}

// Silences chosen queries, but commands without a reply are carried out even if their opcode is
// listed. The opcode itself is compared, not the start of its range, so one scene's query can be
// muted while the others still answer.
bool DaliGear::ignores(const CommandEntry& entry, std::uint8_t opcode) const
{
    if (entry.reply == Reply::None)
        return false;
    return std::find(s_.ignoredQueries.begin(), s_.ignoredQueries.end(), opcode) != s_.ignoredQueries.end();
}

// ---- IEC 62386-102 addressed commands -------------------------------------------

std::optional<std::uint8_t> DaliGear::gearCommand(Command command, std::uint8_t n)
{
    const auto code = static_cast<std::uint8_t>(command);
    if (code < static_cast<std::uint8_t>(Command::Reset)) {
        arcPowerCommand(command, n);
        return std::nullopt;
    }
    if (code < static_cast<std::uint8_t>(Command::QueryStatus)) {
        configurationCommand(command, n);
        return std::nullopt;
    }
    if (command == Command::ReadMemoryLocation)
        return readMemoryLocation();
    if (command == Command::QueryDeviceType)
        return queryDeviceType();
    if (command == Command::QueryNextDeviceType)
        return queryNextDeviceType();
    return query(command, n);
}

void DaliGear::arcPowerCommand(Command command, std::uint8_t n)
{
    powerFailure_ = false;
    limitError_ = false;
    const std::uint8_t level = actualLevel();
    const bool on = level > 0;
    switch (command) {
    case Command::Off: setLevelNow(0); break;
    case Command::Up:
        if (on)
            dimAtFadeRate(+1);
        break;
    case Command::Down:
        if (on)
            dimAtFadeRate(-1);
        break;
    case Command::StepUp:
        if (on)
            setLevelNow(std::min<std::uint8_t>(level + 1, s_.maxLevel));
        break;
    case Command::StepDown:
        if (on)
            setLevelNow(std::max<std::uint8_t>(level - 1, s_.minLevel));
        break;
    case Command::RecallMaxLevel: setLevelNow(s_.maxLevel); break;
    case Command::RecallMinLevel: setLevelNow(s_.minLevel); break;
    case Command::StepDownAndOff:
        if (on)
            setLevelNow(level <= s_.minLevel ? 0 : static_cast<std::uint8_t>(level - 1));
        break;
    case Command::OnAndStepUp: setLevelNow(on ? std::min<std::uint8_t>(level + 1, s_.maxLevel) : s_.minLevel); break;
    case Command::GoToScene:
        if (s_.scenes[n] != Mask) {
            goToLevel(s_.scenes[n], FadeTimesMs[s_.fadeTime]);
            recallSceneColour(n);
        }
        break;
    default: break;
    }
}

void DaliGear::configurationCommand(Command command, std::uint8_t n)
{
    switch (command) {
    case Command::Reset: reset(); break;
    case Command::StoreActualLevelInDtr: dtr_ = actualLevel(); break;
    case Command::IdentifyDevice: s_.identifyUntilMs = now_ + IdentificationPeriodMs; break;
    case Command::StoreDtrAsMaxLevel:
        s_.maxLevel = clampLevel(dtr_, s_.minLevel, MaxLevel);
        if (actualLevel() > s_.maxLevel)
            setLevelNow(s_.maxLevel);
        break;
    case Command::StoreDtrAsMinLevel:
        s_.minLevel = clampLevel(dtr_, s_.physicalMinLevel, s_.maxLevel);
        if (actualLevel() > 0 && actualLevel() < s_.minLevel)
            setLevelNow(s_.minLevel);
        break;
    case Command::StoreDtrAsSystemFailureLevel: s_.systemFailureLevel = dtr_; break;
    case Command::StoreDtrAsPowerOnLevel:
        s_.powerOnLevel = dtr_;
        keepColourWith(s_.colour.powerOn, dtr_ != Mask);
        break;
    case Command::StoreDtrAsFadeTime: s_.fadeTime = std::min<std::uint8_t>(dtr_, 15); break;
    case Command::StoreDtrAsFadeRate: s_.fadeRate = clampLevel(dtr_, 1, 15); break;
    case Command::StoreDtrAsScene:
        s_.scenes[n] = dtr_;
        keepColourWith(s_.colour.scenes[n], dtr_ != Mask);
        break;
    case Command::RemoveFromScene:
        s_.scenes[n] = Mask;
        keepColourWith(s_.colour.scenes[n], false);
        break;
    case Command::AddToGroup: s_.groups = static_cast<std::uint16_t>(s_.groups | (1u << n)); break;
    case Command::RemoveFromGroup: s_.groups = static_cast<std::uint16_t>(s_.groups & ~(1u << n)); break;
    case Command::StoreDtrAsShortAddress:
        if (dtr_ == Mask)
            s_.shortAddress.reset();
        else if (auto a = shortAddressInData(dtr_))
            s_.shortAddress = *a;
        break;
    default: break;
    }
}

std::optional<std::uint8_t> DaliGear::query(Command command, std::uint8_t n) const
{
    const std::uint32_t random = *s_.randomAddress;
    switch (command) {
    case Command::QueryStatus: return statusByte();
    case Command::QueryControlGearPresent: return Yes;
    case Command::QueryLampFailure: return yesNo(s_.lampFailure);
    case Command::QueryLampPowerOn: return yesNo(statusByte() & status::LampArcPowerOn);
    case Command::QueryLimitError: return yesNo(limitError_);
    case Command::QueryResetState: return yesNo(inResetState());
    case Command::QueryMissingShortAddress: return yesNo(!s_.shortAddress);
    case Command::QueryVersionNumber: return s_.versionNumber;
    case Command::QueryContentDtr: return dtr_;
    case Command::QueryPhysicalMinimumLevel: return s_.physicalMinLevel;
    case Command::QueryPowerFailure: return yesNo(powerFailure_);
    case Command::QueryContentDtr1: return dtr1_;
    case Command::QueryContentDtr2: return dtr2_;
    case Command::QueryActualLevel: return actualLevel();
    case Command::QueryMaxLevel: return s_.maxLevel;
    case Command::QueryMinLevel: return s_.minLevel;
    case Command::QueryPowerOnLevel: return s_.powerOnLevel;
    case Command::QuerySystemFailureLevel: return s_.systemFailureLevel;
    case Command::QueryFadeTimeFadeRate: return static_cast<std::uint8_t>(s_.fadeTime << 4 | s_.fadeRate);
    case Command::QuerySceneLevel: return s_.scenes[n];
    case Command::QueryGroupsZeroToSeven: return lowByte(s_.groups);
    case Command::QueryGroupsEightToFifteen: return highByte(s_.groups);
    case Command::QueryRandomAddressH: return static_cast<std::uint8_t>(random >> 16);
    case Command::QueryRandomAddressM: return static_cast<std::uint8_t>(random >> 8);
    case Command::QueryRandomAddressL: return static_cast<std::uint8_t>(random);
    default: return std::nullopt;
    }
}

// A gear of several types answers MASK and then lists them, lowest first,
// to QUERY NEXT DEVICE TYPE.
std::optional<std::uint8_t> DaliGear::queryDeviceType()
{
    if (s_.deviceTypes.size() <= 1)
        return s_.types().front();
    typesListed_ = 0;
    return Mask;
}

std::optional<std::uint8_t> DaliGear::queryNextDeviceType()
{
    if (!typesListedBefore_)
        return std::nullopt;
    const std::size_t next = *typesListedBefore_;
    if (next >= s_.deviceTypes.size()) {
        typesListed_ = next;  // all told: 254 again
        return NoNextDeviceType;
    }
    typesListed_ = next + 1;
    return s_.deviceTypes[next];
}

// The bank in DTR1, the location in DTR0; a read of an implemented bank moves
// DTR0 on, so that successive reads walk the bank.
std::optional<std::uint8_t> DaliGear::readMemoryLocation()
{
    // In this case DTR0 stays where it is.
    if (dtr1_ != 0 || !s_.memoryBank0)
        return std::nullopt;
    // Read before DTR0 moves. A reserved location gives no answer but still counts as a step, so a
    // walk through the bank gets past it.
    const std::optional<std::uint8_t> value = memoryBank0Byte(dtr_);
    // Stops at 0xFF instead of wrapping, so a long series of reads does not start the bank again
    // from 0.
    if (dtr_ < 0xFF)
        ++dtr_;
    return value;
}

std::optional<std::uint8_t> DaliGear::memoryBank0Byte(std::uint8_t location) const
{
    namespace b = bank0;
    // The bank is known to be present because readMemoryLocation() returns early without one.
    const MemoryBank0& m = *s_.memoryBank0;
    // Picks one byte of a number stored highest byte first. For a 6-byte value, index 0 shifts by
    // 40 bits and index 5 by 0.
    const auto byteOf = [](std::uint64_t value, unsigned bytes, unsigned index) {
        return static_cast<std::uint8_t>(value >> (8 * (bytes - 1 - index)));
    };
    if (location >= b::Gtin && location < b::Gtin + b::GtinBytes)
        return byteOf(m.gtin, b::GtinBytes, location - b::Gtin);
    if (location >= b::IdentificationNumber && location < b::IdentificationNumber + b::IdentificationNumberBytes)
        return byteOf(m.identificationNumber, b::IdentificationNumberBytes, location - b::IdentificationNumber);
    switch (location) {
    case b::LastAccessibleLocation: return static_cast<std::uint8_t>(b::Size - 1);
    case b::LastAccessibleBank: return 0;
    case b::FirmwareVersionMajor: return m.firmwareMajor;
    case b::FirmwareVersionMinor: return m.firmwareMinor;
    case b::HardwareVersionMajor: return 1;
    case b::HardwareVersionMinor: return 0;
    case b::Part101Version:
    case b::Part102Version: return b::Version2_0;
    case b::Part103Version: return Mask;  // no control device part
    case b::LogicalControlDeviceUnits: return 0;
    case b::LogicalControlGearUnits: return 1;
    case b::IndexOfThisUnit: return 0;
    default: return std::nullopt;  // reserved (0x01) or beyond the bank
    }
}

// ---- levels and fades -------------------------------------------------------------

void DaliGear::directArcPower(std::uint8_t level)
{
    powerFailure_ = false;
    if (level == Mask) {  // stop a running fade where it stands
        setLevelNow(actualLevel());
        return;
    }
    goToLevel(level, FadeTimesMs[s_.fadeTime]);
    autoActivateColour();
}

// A level outside min..max is brought inside and flagged as a limit error;
// 0 switches off.
void DaliGear::goToLevel(std::uint8_t requested, std::uint64_t fadeMs)
{
    std::uint8_t target = 0;
    // The flag describes the latest request only. With limits 85 to 254, a request for 50 gives 85
    // and sets it, while 0 switches off without an error.
    limitError_ = false;
    if (requested != 0) {
        target = clampLevel(requested, s_.minLevel, s_.maxLevel);
        limitError_ = target != requested;
    }
    fadeTo(target, fadeMs);
}

void DaliGear::setLevelNow(std::uint8_t level)
{
    // A fade left in place would override the new level, since levelAt() prefers it to level_.
    fade_.reset();
    level_ = level;
}

// A lamp that is off lights at its minimum level and fades from there.
void DaliGear::fadeTo(std::uint8_t target, std::uint64_t durationMs)
{
    // Taken from the running fade if there is one, so a new fade continues from the visible level
    // without a jump.
    std::uint8_t from = actualLevel();
    if (from == 0 && target != 0)
        from = s_.minLevel;
    // A dark lamp sent to its minimum also ends here, because its starting level has just been set
    // to that same value.
    if (durationMs == 0 || from == target) {
        setLevelNow(target);
        return;
    }
    // The fade starts at the gear's clock, which receive() has set to the frame's time. level_
    // already gets the target, so the end of the fade needs no further write.
    fade_ = Fade{from, target, now_, durationMs};
    level_ = target;
}

// UP and DOWN neither light a lamp nor put it out: they stay within min..max.
void DaliGear::dimAtFadeRate(int direction)
{
    // Kept as int because the sum can leave the byte range before it is clamped: level 5 with 9
    // steps down gives -4.
    const int target = actualLevel() + direction * stepsPerUpDown(s_.fadeRate);
    fadeTo(clampLevel(target, s_.minLevel, s_.maxLevel), UpDownMs);
}

std::uint8_t DaliGear::levelAt(std::uint64_t ms) const
{
    if (!fade_ || ms >= fade_->startMs + fade_->durationMs)
        return level_;
    // Signed, because span is negative when dimming down and unsigned arithmetic would wrap.
    const auto elapsed = static_cast<std::int64_t>(ms - fade_->startMs);
    const auto span = static_cast<std::int64_t>(fade_->to) - fade_->from;
    // Multiplies before dividing, or the fraction would be cut to 0. From 200 to 100 in 1000 ms,
    // after 250 ms: 200 + (-100 * 250) / 1000 = 175.
    return static_cast<std::uint8_t>(fade_->from + span * elapsed / static_cast<std::int64_t>(fade_->durationMs));
}

bool DaliGear::fadeRunning() const { return fade_ && now_ < fade_->startMs + fade_->durationMs; }

// Everything back to its reset value except the short address.
void DaliGear::reset()
{
    setLevelNow(ResetLevel);
    s_.powerOnLevel = ResetLevel;
    s_.systemFailureLevel = ResetLevel;
    s_.minLevel = s_.physicalMinLevel;
    s_.maxLevel = MaxLevel;
    s_.fadeRate = ResetFadeRate;
    s_.fadeTime = 0;
    s_.randomAddress = RandomAddressMask;
    search_ = RandomAddressMask;
    s_.groups = 0;
    s_.scenes = GearState::filledScenes();
    limitError_ = false;
    powerFailure_ = false;
    resetColour();
}

bool DaliGear::inResetState() const
{
    // Worked out from the values instead of being remembered, so it also becomes true when single
    // commands happen to restore them all. A value added to reset() that should count needs a
    // comparison here too.
    return actualLevel() == ResetLevel && s_.powerOnLevel == ResetLevel && s_.systemFailureLevel == ResetLevel &&
           s_.minLevel == s_.physicalMinLevel && s_.maxLevel == MaxLevel && s_.fadeRate == ResetFadeRate &&
           s_.fadeTime == 0 && *s_.randomAddress == RandomAddressMask && s_.groups == 0 &&
           s_.scenes == GearState::filledScenes();
}

std::uint8_t DaliGear::statusByte() const
{
    std::uint8_t b = 0;
    if (s_.lampFailure)
        b |= status::LampFailure;
    // A failed lamp is reported as not lit even though the gear still holds a level for it.
    if (actualLevel() > 0 && !s_.lampFailure)
        b |= status::LampArcPowerOn;
    if (limitError_)
        b |= status::LimitError;
    if (fadeRunning())
        b |= status::FadeRunning;
    if (inResetState())
        b |= status::ResetState;
    if (!s_.shortAddress)
        b |= status::MissingShortAddress;
    // Set from power-up until the first level command or RESET, which tells the controller that
    // the gear has restarted.
    if (powerFailure_)
        b |= status::PowerFailure;
    return b;
}

// ---- special commands -------------------------------------------------------------

std::optional<std::uint8_t> DaliGear::special(const BusFrame& bus, std::mt19937& random)
{
    // For special commands the address byte selects the command and the data byte is its operand.
    const SpecialEntry* entry = findSpecialCommand(bus.frame.address);
    if (!entry)
        return std::nullopt;
    // Checked before the repeat rule and before any change, so outside the initialisation period
    // these commands leave no trace.
    if (entry->initialisationOnly && !initialising())
        return std::nullopt;
    if (entry->repeat == Repeat::Twice && !bus.repeatsPrevious)
        return std::nullopt;
    const std::uint8_t data = bus.frame.data;
    switch (entry->code) {
    case SpecialCommand::Terminate:
        initialisedUntil_.reset();
        withdrawn_ = false;
        return std::nullopt;
    case SpecialCommand::DataTransferRegister: dtr_ = data; return std::nullopt;
    case SpecialCommand::DataTransferRegister1: dtr1_ = data; return std::nullopt;
    case SpecialCommand::DataTransferRegister2: dtr2_ = data; return std::nullopt;
    case SpecialCommand::Initialise:
        // A selected gear starts a full new period and rejoins the search if it was withdrawn. A
        // gear that is not selected keeps its present period and state.
        if (selectedByInitialise(data)) {
            initialisedUntil_ = now_ + InitialisationPeriodMs;
            withdrawn_ = false;
        }
        return std::nullopt;
    case SpecialCommand::Randomise: randomise(random); return std::nullopt;
    // The controller narrows the search by halves: a gear at 0x123456 answers yes to 0x7FFFFF and
    // is silent at 0x0FFFFF. Withdrawn gears stay silent so that the next higher address can be
    // found.
    case SpecialCommand::Compare: return yesNo(!withdrawn_ && *s_.randomAddress <= search_);
    case SpecialCommand::Withdraw:
        // Needs an exact match, unlike COMPARE, so that only the gear just found leaves the
        // search.
        if (matchesSearch())
            withdrawn_ = true;
        return std::nullopt;
    case SpecialCommand::SearchAddrH: setSearchByte(16, data); return std::nullopt;
    case SpecialCommand::SearchAddrM: setSearchByte(8, data); return std::nullopt;
    case SpecialCommand::SearchAddrL: setSearchByte(0, data); return std::nullopt;
    case SpecialCommand::ProgramShortAddress:
        if (!matchesSearch())
            return std::nullopt;
        if (data == Mask)
            s_.shortAddress.reset();
        else if (auto a = shortAddressInData(data))
            s_.shortAddress = *a;
        return std::nullopt;
    case SpecialCommand::VerifyShortAddress:
        // The first test matters: with invalid data and no short address both sides would be
        // empty, and two empty optionals compare equal.
        return yesNo(s_.shortAddress && shortAddressInData(data) == s_.shortAddress);
    case SpecialCommand::QueryShortAddress:
        if (!matchesSearch())
            return std::nullopt;
        // MASK tells the controller that the gear was found but has no short address, which
        // silence could not express.
        return s_.shortAddress ? shortAddressAsData(*s_.shortAddress) : Mask;
    case SpecialCommand::EnableDeviceType: enabledDeviceType_ = data; return std::nullopt;
    }
    return std::nullopt;
}

bool DaliGear::selectedByInitialise(std::uint8_t data) const
{
    if (data == InitialiseAll)
        return true;
    if (data == InitialiseUnaddressed)
        return !s_.shortAddress;
    const std::optional<std::uint8_t> a = shortAddressInData(data);
    // Invalid data must not select a gear without a short address, although the two empty values
    // would compare equal.
    return a && s_.shortAddress == a;
}

void DaliGear::randomise(std::mt19937& random)
{
    // Planned addresses are used up in order, one for each RANDOMISE, which makes a search
    // repeatable. The generator is used only once the list is empty.
    if (!s_.nextRandomAddresses.empty()) {
        s_.randomAddress = s_.nextRandomAddresses.front() & RandomAddressMask;
        s_.nextRandomAddresses.erase(s_.nextRandomAddresses.begin());
        return;
    }
    s_.randomAddress = static_cast<std::uint32_t>(random()) & RandomAddressMask;
}

void DaliGear::setSearchByte(int shift, std::uint8_t value)
{
    // Replaces one byte and keeps the other two: 0xFFFFFF with shift 8 and value 0x12 becomes
    // 0xFF12FF. The controller can thus resend only the bytes that change.
    search_ = (search_ & ~(0xFFu << shift)) | (std::uint32_t{value} << shift);
}

// ---- IEC 62386-202, device type 1 ---------------------------------------------------

std::optional<std::uint8_t> DaliGear::emergencyCommand(EmergencyCommand command)
{
    // Opcodes below QueryBatteryCharge act and stay silent; from there on they ask.
    if (static_cast<std::uint8_t>(command) < static_cast<std::uint8_t>(EmergencyCommand::QueryBatteryCharge)) {
        emergencyControl(command);
        return std::nullopt;
    }
    return emergencyQuery(command);
}

void DaliGear::emergencyControl(EmergencyCommand command)
{
    EmergencyState& e = s_.emergency;
    switch (command) {
    case EmergencyCommand::Rest:
        if (e.mode == EmergencyMode::Emergency)
            e.mode = EmergencyMode::Rest;
        break;
    case EmergencyCommand::Inhibit:
        if (e.mode == EmergencyMode::Normal)
            inhibitUntil_ = now_ + InhibitPeriodMs;
        break;
    case EmergencyCommand::ReLightResetInhibit:
        inhibitUntil_.reset();
        if (e.mode == EmergencyMode::Rest)
            e.mode = EmergencyMode::Emergency;
        break;
    case EmergencyCommand::StartFunctionTest:
        startTest(functionTestEndsAt_, functionTestPending_, e.functionTestSeconds);
        break;
    case EmergencyCommand::StartDurationTest:
        startTest(durationTestEndsAt_, durationTestPending_, e.durationTestSeconds);
        break;
    case EmergencyCommand::StopTest:
        functionTestEndsAt_.reset();
        durationTestEndsAt_.reset();
        functionTestPending_ = durationTestPending_ = false;
        break;
    case EmergencyCommand::ResetFunctionTestDoneFlag: e.functionTestDone = false; break;
    case EmergencyCommand::ResetDurationTestDoneFlag: e.durationTestDone = false; break;
    case EmergencyCommand::ResetLampTime: e.lampEmergencyTime = e.lampTotalOperationTime = 0; break;
    case EmergencyCommand::StoreDtrAsEmergencyLevel: e.level = clampLevel(dtr_, e.minLevel, e.maxLevel); break;
    case EmergencyCommand::StoreTestDelayTimeHighByte:
        if (!autoTests())
            break;
        e.testDelayTime = static_cast<std::uint16_t>(dtr_ << 8 | lowByte(e.testDelayTime));
        break;
    case EmergencyCommand::StoreTestDelayTimeLowByte:
        if (!autoTests())
            break;
        e.testDelayTime = static_cast<std::uint16_t>((e.testDelayTime & 0xFF00) | dtr_);
        break;
    case EmergencyCommand::StoreFunctionTestInterval:
        if (!autoTests())
            break;
        e.functionTestInterval = dtr_;
        schedule(functionTestDueMs_, e.nextFunctionTest, dtr_, DayMs);
        break;
    case EmergencyCommand::StoreDurationTestInterval:
        if (!autoTests())
            break;
        e.durationTestInterval = dtr_;
        schedule(durationTestDueMs_, e.nextDurationTest, dtr_, WeekMs);
        break;
    case EmergencyCommand::StoreTestExecutionTimeout: e.testExecutionTimeout = dtr_; break;
    case EmergencyCommand::StoreProlongTime: e.prolongTime = dtr_; break;
    case EmergencyCommand::StartIdentification: identificationUntil_ = now_ + IdentificationPeriodMs; break;
    default: break;
    }
}

std::optional<std::uint8_t> DaliGear::emergencyQuery(EmergencyCommand command)
{
    const EmergencyState& e = s_.emergency;
    // Compared as a raw opcode before the switch.
    if (static_cast<std::uint8_t>(command) == QueryExtendedVersionNumber)
        return ExtendedVersion;
    switch (command) {
    case EmergencyCommand::QueryBatteryCharge: return e.batteryCharge;
    case EmergencyCommand::QueryTestTiming: return testTiming();
    case EmergencyCommand::QueryDurationTestResult: return e.durationTestResult;
    case EmergencyCommand::QueryLampEmergencyTime: return e.lampEmergencyTime;
    case EmergencyCommand::QueryLampTotalOperationTime: return e.lampTotalOperationTime;
    case EmergencyCommand::QueryEmergencyLevel: return e.level;
    case EmergencyCommand::QueryEmergencyMinLevel: return e.minLevel;
    case EmergencyCommand::QueryEmergencyMaxLevel: return e.maxLevel;
    case EmergencyCommand::QueryRatedDuration: return e.ratedDuration;
    case EmergencyCommand::QueryEmergencyMode: return emergencyModeByte();
    case EmergencyCommand::QueryFeatures: return e.features;
    case EmergencyCommand::QueryFailureStatus: return e.failureStatus;
    case EmergencyCommand::QueryEmergencyStatus: return emergencyStatusByte();
    default: return std::nullopt;
    }
}

// A test starts at once in normal mode; otherwise it waits, pending.
void DaliGear::startTest(std::optional<std::uint64_t>& endsAt, bool& pending, std::uint32_t seconds)
{
    // A second start during a test is ignored, so it does not push back the end time.
    if (endsAt)
        return;
    if (s_.emergency.mode != EmergencyMode::Normal) {
        pending = true;
        return;
    }
    // Widened before multiplying, since long tests could overflow 32 bits in milliseconds. 10800 s
    // end 10800000 ms from now.
    endsAt = now_ + std::uint64_t{seconds} * 1000;
}

// A test passes unless the failures it looks for are present.
void DaliGear::finishTests()
{
    EmergencyState& e = s_.emergency;
    constexpr std::uint8_t functionFaults =
        failure_status::CircuitFailure | failure_status::BatteryFailure | failure_status::EmergencyLampFailure;
    constexpr std::uint8_t durationFaults = functionFaults | failure_status::BatteryDurationFailure;
    // The test finds no faults of its own: it reads those already in failureStatus when its time
    // is up. The done flag then stays until its reset command.
    if (functionTestEndsAt_ && now_ >= *functionTestEndsAt_) {
        functionTestEndsAt_.reset();
        e.functionTestDone = true;
        // The old verdict is cleared first, so a test that passes removes an earlier failure.
        e.failureStatus &= static_cast<std::uint8_t>(~failure_status::FunctionTestFailed);
        if (e.failureStatus & functionFaults)
            e.failureStatus |= failure_status::FunctionTestFailed;
    }
    if (durationTestEndsAt_ && now_ >= *durationTestEndsAt_) {
        durationTestEndsAt_.reset();
        e.durationTestDone = true;
        // Decided once, before the verdict bit changes, so that the result and the failure bit
        // agree.
        const bool failed = e.failureStatus & durationFaults;
        // A passed test reports the full rated duration and a failed one 0; nothing between is
        // measured.
        e.durationTestResult = failed ? 0 : e.ratedDuration;
        e.failureStatus &= static_cast<std::uint8_t>(~failure_status::DurationTestFailed);
        if (failed)
            e.failureStatus |= failure_status::DurationTestFailed;
    }
}

std::uint8_t DaliGear::emergencyModeByte() const
{
    std::uint8_t b = 0;
    switch (s_.emergency.mode) {
    case EmergencyMode::Normal: b = emergency_mode::NormalMode; break;
    case EmergencyMode::Emergency: b = emergency_mode::EmergencyMode; break;
    case EmergencyMode::Rest: b = emergency_mode::RestMode; break;
    }
    // The mode bits exclude each other, while the test bits are added to them, and both tests can
    // run at once. A set end time means running, because advanceTo() clears those that have
    // passed.
    if (functionTestEndsAt_)
        b |= emergency_mode::FunctionTestInProgress;
    if (durationTestEndsAt_)
        b |= emergency_mode::DurationTestInProgress;
    return b;
}

std::uint8_t DaliGear::emergencyStatusByte() const
{
    const EmergencyState& e = s_.emergency;
    std::uint8_t b = 0;
    // Inhibition is a timer beside the mode, so the gear still reports normal mode while this bit
    // is set.
    if (inhibitUntil_)
        b |= emergency_status::InhibitMode;
    if (e.functionTestDone)
        b |= emergency_status::FunctionTestDone;
    if (e.durationTestDone)
        b |= emergency_status::DurationTestDone;
    if (e.batteryCharge == MaxLevel)
        b |= emergency_status::BatteryFullyCharged;
    if (functionTestPending_)
        b |= emergency_status::FunctionTestPending;
    if (durationTestPending_)
        b |= emergency_status::DurationTestPending;
    if (identificationUntil_)
        b |= emergency_status::IdentificationActive;
    return b;
}

bool DaliGear::autoTests() const { return s_.emergency.features & AutoTestCapability; }

// A new interval counts from now, the test delay added, so that gears given
// different delays do not all test (and darken their escape routes) at once.
// 0 ends the schedule.
void DaliGear::schedule(std::optional<std::uint64_t>& dueMs, std::uint16_t& stored, std::uint8_t interval,
                        std::uint64_t unitMs)
{
    dueMs.reset();
    stored = 0;
    if (interval)
        dueMs = now_ + s_.emergency.testDelayTime * QuarterHourMs + interval * unitMs;
}

// A test the schedule comes to starts as one asked for by hand does; a test
// already running lets that turn pass.
void DaliGear::startScheduledTests()
{
    EmergencyState& e = s_.emergency;
    if (functionTestDueMs_ && now_ >= *functionTestDueMs_) {
        startTest(functionTestEndsAt_, functionTestPending_, e.functionTestSeconds);
        const std::uint64_t intervalMs = e.functionTestInterval * DayMs;
        *functionTestDueMs_ += intervalMs * ((now_ - *functionTestDueMs_) / intervalMs + 1);
    }
    if (durationTestDueMs_ && now_ >= *durationTestDueMs_) {
        startTest(durationTestEndsAt_, durationTestPending_, e.durationTestSeconds);
        const std::uint64_t intervalMs = e.durationTestInterval * WeekMs;
        *durationTestDueMs_ += intervalMs * ((now_ - *durationTestDueMs_) / intervalMs + 1);
    }
}

// Quarter hours until the test is due, rounded up so that a test is never
// told due before it is, and short of MASK, which would read as "no
// automatic tests"; the stored figure while no schedule runs.
std::uint16_t DaliGear::quartersUntil(const std::optional<std::uint64_t>& dueMs, std::uint16_t stored) const
{
    if (!dueMs)
        return stored;
    const std::uint64_t left = *dueMs > now_ ? *dueMs - now_ : 0;
    return static_cast<std::uint16_t>(std::min<std::uint64_t>((left + QuarterHourMs - 1) / QuarterHourMs, 0xFFFE));
}

// Reading the high byte of a 16-bit time puts its low byte in DTR1, so the
// two halves belong together. Without automatic tests there are no next
// tests to tell.
std::optional<std::uint8_t> DaliGear::testTiming()
{
    const EmergencyState& e = s_.emergency;
    const std::uint16_t nextFunction = autoTests() ? quartersUntil(functionTestDueMs_, 0) : 0xFFFF;
    const std::uint16_t nextDuration = autoTests() ? quartersUntil(durationTestDueMs_, 0) : 0xFFFF;
    switch (static_cast<TestTimingSelector>(dtr_)) {
    case TestTimingSelector::NextFunctionTestHigh: dtr1_ = lowByte(nextFunction); return highByte(nextFunction);
    case TestTimingSelector::NextFunctionTestLow: return lowByte(nextFunction);
    case TestTimingSelector::NextDurationTestHigh: dtr1_ = lowByte(nextDuration); return highByte(nextDuration);
    case TestTimingSelector::NextDurationTestLow: return lowByte(nextDuration);
    case TestTimingSelector::FunctionTestInterval: return e.functionTestInterval;
    case TestTimingSelector::DurationTestInterval: return e.durationTestInterval;
    case TestTimingSelector::TestExecutionTimeout: return e.testExecutionTimeout;
    case TestTimingSelector::ProlongTime: return e.prolongTime;
    }
    return std::nullopt;
}

}  // namespace gateway
