/*
 * Formats in two passes: the first only measures the text, the second writes it into a string of
 * that size.
 */
#include "common/TextFormat.h"

#include <cstdarg>
#include <cstdio>

namespace text {

std::string format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list again;
    // The measuring pass uses up args, so the second needs its own copy.
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string result;
    if (length > 0) {
        result.resize(static_cast<std::size_t>(length));
        std::vsnprintf(result.data(), result.size() + 1, format, again);
    }
    va_end(again);
    return result;
}

}  // namespace text
