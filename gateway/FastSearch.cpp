#include "FastSearch.h"

namespace gateway {

using namespace dali;

namespace {

// How often a question is asked before its silence is believed.
constexpr unsigned Tries = 3;
// Passes that address nobody (misled search, duplicates) are bounded too.
constexpr unsigned MaxPasses = 8 * (MaxShortAddress + 1);

class Searcher {
public:
    explicit Searcher(LineMaster& master) : m_(master) {}

    unsigned run() {
        resetLine();
        unsigned next = 0;
        for (unsigned pass = 0; pass < MaxPasses && next <= MaxShortAddress; ++pass) {
            const std::optional<std::uint32_t> lowest = lowestRandomAddress();
            if (!lowest) break;
            if (!isLowest(*lowest)) continue;
            if (addressGear(*lowest, static_cast<std::uint8_t>(next)))
                ++next;
            else
                m_.sendTwice(special(SpecialCommand::Randomise));
        }
        m_.sendOnce(special(SpecialCommand::Terminate));
        return next;
    }

private:
    void resetLine() {
        m_.sendOnce(special(SpecialCommand::Terminate));
        m_.sendTwice(special(SpecialCommand::Initialise, InitialiseAll));
        m_.sendOnce(special(SpecialCommand::DataTransferRegister, Mask));
        m_.sendTwice(toBroadcast(Command::StoreDtrAsShortAddress));
        for (std::uint8_t g = 0; g < GroupCount; ++g) m_.sendTwice(toBroadcast(Command::RemoveFromGroup, g));
        for (std::uint8_t sc = 0; sc < SceneCount; ++sc) m_.sendTwice(toBroadcast(Command::RemoveFromScene, sc));
    }

    // The lowest random address still in the search, bit by bit from the
    // top: a bit is 0 when someone answers COMPARE at or below the address
    // with that bit 0 and every lower bit 1. The address found is the lowest
    // itself, never its predecessor plus one, so 0 and 0xFFFFFF are found
    // like any other.
    std::optional<std::uint32_t> lowestRandomAddress() {
        setSearch(RandomAddressMask);
        if (!anyYes()) return std::nullopt;
        std::uint32_t lowest = 0;
        for (int bit = 23; bit >= 0; --bit) {
            setSearch(lowest | ((1u << bit) - 1));
            if (!compare()) lowest |= 1u << bit;
        }
        return lowest;
    }

    // A lost answer can only push the result up: check that nobody lies below
    // and that someone is there.
    bool isLowest(std::uint32_t address) {
        if (address > 0) {
            setSearch(address - 1);
            if (anyYes()) return false;
        }
        setSearch(address);
        return anyYes();
    }

    // Programs the gear at the search address; only an address that every
    // QUERY SHORT ADDRESS confirms is kept, since two gears on one random
    // address answer together and one lost answer could hide the other.
    bool addressGear(std::uint32_t address, std::uint8_t shortAddress) {
        setSearch(address);
        const std::uint8_t data = shortAddressAsData(shortAddress);
        m_.sendOnce(special(SpecialCommand::ProgramShortAddress, data));
        for (unsigned i = 0; i < Tries; ++i) {
            if (m_.sendOnce(special(SpecialCommand::QueryShortAddress)).answer == data) continue;
            m_.sendOnce(special(SpecialCommand::ProgramShortAddress, Mask));
            return false;
        }
        m_.sendOnce(special(SpecialCommand::Withdraw));
        return true;
    }

    bool compare() { return m_.sendOnce(special(SpecialCommand::Compare)).answer.has_value(); }

    bool anyYes() {
        for (unsigned i = 0; i < Tries; ++i)
            if (compare()) return true;
        return false;
    }

    // Only the bytes that change are sent.
    void setSearch(std::uint32_t address) {
        constexpr SpecialCommand byteCommands[] = {SpecialCommand::SearchAddrH, SpecialCommand::SearchAddrM,
                                                   SpecialCommand::SearchAddrL};
        for (int i = 0; i < 3; ++i) {
            const int shift = 16 - 8 * i;
            const auto value = static_cast<std::uint8_t>(address >> shift);
            if (search_ && static_cast<std::uint8_t>(*search_ >> shift) == value) continue;
            m_.sendOnce(special(byteCommands[i], value));
        }
        search_ = address;
    }

    LineMaster& m_;
    std::optional<std::uint32_t> search_;
};

}  // namespace

FastSearchResult runFastSearch(DaliLine& line, const Timing& timing, std::uint64_t startMs,
                               const LineMaster::Log& log) {
    ManualClock time(startMs);
    LineMaster master(line, timing, time);
    master.setLog(log);
    FastSearchResult result;
    result.addressed = Searcher(master).run();
    result.endMs = time.nowMs();
    return result;
}

}  // namespace gateway
