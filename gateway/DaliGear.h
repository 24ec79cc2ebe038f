// One control gear on the simulated DALI line: IEC 62386-102 behaviour,
// IEC 62386-202 for an emergency gear (device type 1) and IEC 62386-209 for a
// colour gear (device type 8); a gear of several types is each of them.
//
// Owns its levels, registers, search state and emergency values. Every frame
// on the line reaches every gear through receive(), synchronously, with the
// time it was sent; the gear answers with a backward frame or nothing. Time
// inside the gear (fades, the initialisation period, running tests) moves
// only with those frame times and advanceTo().
//
// The gear is strict on purpose: a configuration command counts only when it
// is repeated at once; special commands of the search are ignored outside the
// initialisation state; a withdrawn gear does not answer COMPARE; an
// application extended command counts only right after ENABLE DEVICE TYPE of
// the gear's own type.
#pragma once

#include "gateway/DaliCommands.h"
#include "gateway/GearState.h"

#include <array>
#include <cstdint>
#include <optional>
#include <random>

namespace gateway {

// A forward frame as the line hands it to every gear.
struct BusFrame {
    commands::ForwardFrame frame;
    std::uint64_t atMs = 0;
    // The same frame as the one before, within the repeat window, and that
    // one was not itself a repeat: the second half of a send-twice pair.
    bool repeatsPrevious = false;
};

class DaliGear {
public:
    // The gear as it comes up after a power-up at powerUpMs. saved.randomAddress
    // must be set (the line draws missing ones).
    DaliGear(const GearState& saved, std::uint64_t powerUpMs);

    // One frame on the line. random serves RANDOMISE when no planned value is left.
    std::optional<std::uint8_t> receive(const BusFrame& bus, std::mt19937& random);

    // Let time pass without a frame (ends fades, tests, the initialisation
    // period; starts the tests the schedule has come to).
    void advanceTo(std::uint64_t ms);

    // The line was unpowered for the tool, not for the gear: `ms` of wall
    // time passed since the line was saved. The schedule's next-test times
    // count down by it, and a test that came due meanwhile has run and
    // ended (its result is in the status as if the gear had been watched).
    void passWhileAway(std::uint64_t ms);

    // What the gear keeps, as of the latest time it has seen.
    GearState state() const;

    std::uint8_t deviceType() const { return s_.deviceType; }
    std::optional<std::uint8_t> shortAddress() const { return s_.shortAddress; }
    std::uint32_t randomAddress() const { return *s_.randomAddress; }
    std::uint32_t searchAddress() const { return search_; }
    std::uint8_t actualLevel() const { return levelAt(now_); }
    bool initialising() const { return initialisedUntil_.has_value(); }
    bool withdrawn() const { return withdrawn_; }

private:
    struct Fade {
        std::uint8_t from;
        std::uint8_t to;
        std::uint64_t startMs;
        std::uint64_t durationMs;
    };

    std::optional<std::uint8_t> takeDeviceTypeFor(bool repeat);
    bool addressedBy(const commands::Target& target) const;
    std::optional<std::uint8_t> addressed(const BusFrame& bus, std::optional<std::uint8_t> deviceType);
    bool ignores(const commands::CommandEntry& entry, std::uint8_t opcode) const;
    static bool endsIdentify(const commands::CommandEntry& entry, std::uint8_t opcode,
                             std::optional<std::uint8_t> deviceType);
    void endIdentifyWhenDue();

    // IEC 62386-102 addressed commands.
    std::optional<std::uint8_t> gearCommand(commands::Command command, std::uint8_t n);
    void arcPowerCommand(commands::Command command, std::uint8_t n);
    void configurationCommand(commands::Command command, std::uint8_t n);
    std::optional<std::uint8_t> query(commands::Command command, std::uint8_t n) const;
    std::optional<std::uint8_t> readMemoryLocation();
    std::optional<std::uint8_t> queryDeviceType();
    std::optional<std::uint8_t> queryNextDeviceType();
    std::optional<std::uint8_t> memoryBank0Byte(std::uint8_t location) const;

    // Levels and fades.
    void directArcPower(std::uint8_t level);
    void goToLevel(std::uint8_t requested, std::uint64_t fadeMs);
    void setLevelNow(std::uint8_t level);
    void fadeTo(std::uint8_t target, std::uint64_t durationMs);
    void dimAtFadeRate(int direction);
    std::uint8_t levelAt(std::uint64_t ms) const;
    bool fadeRunning() const;
    void reset();
    bool inResetState() const;
    std::uint8_t statusByte() const;

    // Special commands.
    std::optional<std::uint8_t> special(const BusFrame& bus, std::mt19937& random);
    bool selectedByInitialise(std::uint8_t data) const;
    void randomise(std::mt19937& random);
    void setSearchByte(int shift, std::uint8_t value);
    bool matchesSearch() const { return *s_.randomAddress == search_; }

    // IEC 62386-202, device type 1.
    std::optional<std::uint8_t> emergencyCommand(commands::EmergencyCommand command);
    void emergencyControl(commands::EmergencyCommand command);
    std::optional<std::uint8_t> emergencyQuery(commands::EmergencyCommand command);
    void startTest(std::optional<std::uint64_t>& endsAt, bool& pending, std::uint32_t seconds);
    void finishTests();
    std::uint8_t emergencyModeByte() const;

    // IEC 62386-209, device type 8 (DaliGearColour.cpp).
    struct TemporaryColour {
        std::optional<ColourType> type;  // none: MASK, nothing to activate
        std::uint16_t x = commands::Mask16;
        std::uint16_t y = commands::Mask16;
        std::uint16_t tc = commands::Mask16;
        std::array<std::uint16_t, 6> primary{commands::Mask16, commands::Mask16, commands::Mask16,
                                             commands::Mask16, commands::Mask16, commands::Mask16};
        std::array<std::uint8_t, 6> rgbwaf{commands::Mask, commands::Mask, commands::Mask,
                                           commands::Mask, commands::Mask, commands::Mask};
        std::uint8_t rgbwafControl = commands::Mask;
    };
    static std::optional<ColourPoint> deliveredColour(const ColourState& c);
    bool colourGear() const;
    std::uint16_t dtr16() const;
    std::optional<std::uint8_t> colourCommand(commands::ColourCommand command, std::uint8_t opcode);
    void setTemporaryRgbwaf(std::size_t first);
    void copyReportToTemporary();
    std::optional<ColourPoint> temporaryPoint(bool* clipped) const;
    void activateColour();
    std::optional<ColourPoint> colourToKeep() const;
    void stepXy(std::uint16_t ColourPoint::*coordinate, int direction);
    void stepTc(int direction);
    void storeTcLimit();
    std::uint8_t colourStatus() const;
    std::uint8_t answer16(std::uint16_t value);
    std::uint8_t colourPointValue(std::uint8_t index, const std::optional<ColourPoint>& p, bool temporary);
    std::uint8_t colourValue();
    void colourAtPowerUp();
    void autoActivateColour();
    void recallSceneColour(std::uint8_t scene);
    void keepColourWith(std::optional<ColourPoint>& kept, bool keep);
    void resetColour();
    std::uint8_t emergencyStatusByte() const;
    std::optional<std::uint8_t> testTiming();
    bool autoTests() const;
    void schedule(std::optional<std::uint64_t>& dueMs, std::uint16_t& stored, std::uint8_t interval,
                  std::uint64_t unitMs);
    void startScheduledTests();
    std::uint16_t quartersUntil(const std::optional<std::uint64_t>& dueMs, std::uint16_t stored) const;

    GearState s_;
    std::uint64_t now_;

    std::uint8_t level_;  // the level, or the target of the running fade
    std::optional<Fade> fade_;
    bool limitError_ = false;
    bool powerFailure_ = true;

    std::uint8_t dtr_ = 0;
    std::uint8_t dtr1_ = 0;
    std::uint8_t dtr2_ = 0;

    std::uint32_t search_ = commands::RandomAddressMask;
    std::optional<std::uint64_t> initialisedUntil_;
    bool withdrawn_ = false;

    // The types of a gear of several told so far, while QUERY NEXT DEVICE
    // TYPE may follow: set by this frame, and as the frame before left it.
    std::optional<std::size_t> typesListed_;
    std::optional<std::size_t> typesListedBefore_;

    std::optional<std::uint8_t> enabledDeviceType_;  // set by ENABLE DEVICE TYPE, for the next frame
    std::optional<std::uint8_t> pairDeviceType_;     // kept for the repeat of a send-twice command

    TemporaryColour temporary_;
    bool tcOutOfRange_ = false;

    std::optional<std::uint64_t> functionTestEndsAt_;
    std::optional<std::uint64_t> durationTestEndsAt_;
    bool functionTestPending_ = false;
    bool durationTestPending_ = false;
    // When the schedule starts the next test, on the line's time; none when
    // the interval is 0 (or the gear has no automatic tests).
    std::optional<std::uint64_t> functionTestDueMs_;
    std::optional<std::uint64_t> durationTestDueMs_;
    std::optional<std::uint64_t> inhibitUntil_;
    std::optional<std::uint64_t> identificationUntil_;
};

}  // namespace gateway
