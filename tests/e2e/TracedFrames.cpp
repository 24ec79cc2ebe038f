/*
 * Turns the gateway's trace text back into frames that tests can compare field by field. A line
 * with the frame prefix loses it, the parser takes the two bytes from fixed positions, and the
 * optional endings are then cut off the back until the meaning is left. A line that does not parse
 * is dropped without a report, so it shows up in a test as a missing frame.
 */
#include "tests/e2e/TracedFrames.h"

#include "tests/e2e/HostHarness.h"

#include <cstdio>
#include <string_view>

namespace e2e {

namespace {

constexpr std::string_view FramePrefix = "trace 4 gateway: dali ";
constexpr std::string_view Twice = " (twice)";
constexpr std::string_view Collision = " (collision)";
constexpr std::string_view NoAnswer = " -> no answer";
// Also the beginning of NoAnswer, so ParseFrame tries NoAnswer first.
constexpr std::string_view Answer = " -> ";

bool TakeSuffix(std::string_view& text, std::string_view suffix)
{
    if (!text.ends_with(suffix))
        return false;
    text.remove_suffix(suffix.size());
    return true;
}

// Takes upper-case digits as the gateway prints them: "0B" gives 11, "0b" gives nullopt.
std::optional<std::uint8_t> Hex2(std::string_view text)
{
    if (text.size() != 2)
        return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (digit < 0)
            return std::nullopt;
        value = value * 16 + static_cast<unsigned>(digit);
    }
    return static_cast<std::uint8_t>(value);
}

// "AA DD  MEANING..." after the prefix; nullopt for anything else.
std::optional<TracedFrame> ParseFrame(std::string_view text)
{
    TracedFrame frame;
    const auto address = Hex2(text.substr(0, 2));
    const auto data = text.size() >= 5 && text[2] == ' ' ? Hex2(text.substr(3, 2)) : std::nullopt;
    // A failed byte ends the test early, which keeps substr(5, 2) from throwing on text shorter
    // than five characters.
    if (!address || !data || text.substr(5, 2) != "  ")
        return std::nullopt;
    frame.address = *address;
    frame.data = *data;
    text.remove_prefix(7);
    // The endings come off from the outside in; an answer before " (collision)" is reached once
    // that is gone.
    frame.twice = TakeSuffix(text, Twice);
    frame.collision = TakeSuffix(text, Collision);
    if (TakeSuffix(text, NoAnswer)) {
        frame.query = true;
    } else if (const auto at = text.rfind(Answer); at != std::string_view::npos) {
        // Without two hex digits after it, the arrow stays part of the meaning.
        if (const auto answer = Hex2(text.substr(at + Answer.size()))) {
            frame.query = true;
            frame.answer = answer;
            text = text.substr(0, at);
        }
    }
    frame.meaning = std::string(text);
    return frame;
}

}  // namespace

std::string TracedFrame::Sent() const
{
    char text[16];
    std::snprintf(text, sizeof text, "dali %02X %02X", address, data);
    return std::string(text) + (twice ? " twice" : "");
}

std::vector<TracedFrame> FramesFromTrace(const std::string& hostErrors)
{
    std::vector<TracedFrame> frames;
    for (const std::string& line : Lines(hostErrors)) {
        const std::string_view text(line);
        if (!text.starts_with(FramePrefix))
            continue;
        if (auto frame = ParseFrame(text.substr(FramePrefix.size())))
            frames.push_back(std::move(*frame));
    }
    return frames;
}

}  // namespace e2e
