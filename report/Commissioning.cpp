/*
 * Packs the report's site, client and installer as NUL-separated text behind a mark in the script
 * block's tail, and reads them back. DecodeScript builds that block from stored hex chunks.
 */
#include "report/Commissioning.h"

#include "installation/GearIdentities.h"
#include "installation/HexText.h"

#include <algorithm>
#include <cstring>

namespace report {

// The gears' identities lie right before these fields in the same block.
static_assert(CommissioningOffset == record::IdentitiesEnd, "the report's fields follow the gears' identities");

namespace {

// At most `limit` bytes, never ending inside a UTF-8 character; no NUL,
// which separates the fields.
std::string Cut(std::string text, std::size_t limit)
{
    text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
    if (text.size() <= limit)
        return text;
    // text[end] is the first byte dropped. With limit 240 and a two-byte character at 239 and 240,
    // end steps back to 239 and the whole character goes.
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

}  // namespace

std::optional<Commissioning> ReadCommissioning(const ScriptBytes& script)
{
    const char* tail = reinterpret_cast<const char*>(script.data() + CommissioningOffset);
    const char* end = tail + CommissioningBytes;
    const auto next = [&](const char*& at) {
        const char* stop = std::find(at, end, '\0');
        std::string field(at, stop);
        // At the tail's end the position stays put, so further fields read as empty instead of
        // running past the block.
        at = stop == end ? end : stop + 1;
        return field;
    };
    const char* at = tail;
    if (next(at) != CommissioningMark)
        return std::nullopt;
    Commissioning fields;
    fields.site = next(at);
    fields.client = next(at);
    fields.installer = next(at);
    return fields;
}

void WriteCommissioning(ScriptBytes& script, const Commissioning& fields)
{
    std::string tail(CommissioningMark);
    for (const std::string* field : {&fields.site, &fields.client, &fields.installer})
        tail += '\0' + Cut(*field, FieldBytes);
    tail += '\0';
    std::uint8_t* at = script.data() + CommissioningOffset;
    std::fill(at, at + CommissioningBytes, 0);
    // Fits at full length: 21 mark bytes, three times 1 + 240, and a closing NUL make 745 of 768.
    std::memcpy(at, tail.data(), tail.size());
}

ScriptBytes DecodeScript(const std::array<std::string, 8>& chunks)
{
    std::string text;
    for (std::string chunk : chunks) {
        // Padding keeps a short chunk from shifting the later ones.
        chunk.resize(2048, '\0');
        text += chunk;
    }
    ScriptBytes script{};
    // Two digits a byte: 12288 characters, the first six chunks, fill the block.
    hextext::decode(text.substr(0, 2 * record::ScriptSize), script);
    return script;
}

}  // namespace report
