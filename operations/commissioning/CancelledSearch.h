// What a New Initialization cut short by a cancel leaves on the line. The
// line reset deletes every gear's short address, and the search gives them
// back one gear at a time; a cancel stops it anywhere in between, and the
// line's state is then told from the frames that reached it.
//
// Contract:
// - SearchRecorder stands between the search and its line: every call goes
//   to `line` unchanged; it notes the frames that went out (a frame the line
//   refused, or lost with the link, did not). One thread; `line` must
//   outlive it.
// - CancelledSearchNote is one log line, from what the frames did: it names
//   no number the frames do not tell (gears the search never reached are
//   not counted; they are "the other gears on the line").
#pragma once

#include "operations/commissioning/LineSearch.h"

#include <optional>
#include <string>

namespace commissioning {

struct LineAfterSearch {
    bool addressesDeleted = false;  // the reset's STORE DTR AS SHORT ADDRESS went out
    unsigned addressed = 0;         // gears given an address and withdrawn from the search
    // A PROGRAM SHORT ADDRESS went out and was neither confirmed nor taken
    // back: the gear that took it holds this address without a node.
    std::optional<unsigned> unconfirmed;
};

class SearchRecorder final : public LinePort {
public:
    explicit SearchRecorder(LinePort& line) : line_(line) {}
    Reply send(std::uint8_t c, std::uint8_t d1, std::uint8_t d2, std::uint8_t retry) override;
    std::optional<std::uint8_t> query(unsigned a, std::uint8_t opcode) override { return line_.query(a, opcode); }
    bool cancelled() override { return line_.cancelled(); }
    bool linkLost() override { return line_.linkLost(); }
    void log(const std::string& text) override { line_.log(text); }
    void progress(unsigned done, unsigned all) override { line_.progress(done, all); }
    std::uint64_t nowMs() override { return line_.nowMs(); }
    void passBegins() override { line_.passBegins(); }
    void randomAddressFound(std::uint32_t randomAddress) override { line_.randomAddressFound(randomAddress); }

    const LineAfterSearch& state() const { return state_; }

private:
    LinePort& line_;
    LineAfterSearch state_;
};

// "The search was cancelled: no gear on the line has a short address; run
// System Extension to address them", and the like.
std::string CancelledSearchNote(const LineAfterSearch& state);

}  // namespace commissioning
