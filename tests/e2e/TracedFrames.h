// The DALI frames the gateway traced, read back from the host's standard
// error in one place.
//
// The gateway traces each forward frame as one line
//   trace 4 gateway: dali AA DD  MEANING[ -> XX| -> no answer][ (collision)]
// or, for a frame sent twice in a row,
//   trace 4 gateway: dali AA DD  MEANING (twice)
// Tests look at the fields, never at the line's text positions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

struct TracedFrame {
    std::uint8_t address = 0;
    std::uint8_t data = 0;
    std::string meaning;  // the gateway's decoding ("QUERY DEVICE TYPE", ...)
    bool twice = false;
    bool query = false;  // the gateway waited for a backward frame
    std::optional<std::uint8_t> answer;
    bool collision = false;

    // "dali 07 2D", with " twice" for a frame sent twice: how the tests
    // write the frames they expect.
    std::string Sent() const;
};

// Every frame line of `hostErrors`, in order; other lines are passed over.
std::vector<TracedFrame> FramesFromTrace(const std::string& hostErrors);

}  // namespace e2e
