// Telegrams written as hex text, so that a test reads like a bus trace.
#pragma once

#include "knx/Transport.h"

#include <cstdio>
#include <sstream>
#include <string>

namespace knx::golden {

inline Bytes Hex(const std::string& text)
{
    Bytes bytes;
    std::istringstream words(text);
    std::string word;
    while (words >> word)
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(word, nullptr, 16)));
    return bytes;
}

inline std::string Text(const Bytes& bytes)
{
    std::string text;
    for (std::uint8_t b : bytes) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X", b);
        text += (text.empty() ? "" : " ") + std::string(hex);
    }
    return text;
}

}  // namespace knx::golden
