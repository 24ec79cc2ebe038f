// Where the project keeps the report's site, client and installer: the last
// 768 bytes of the configurator's script block. The plug-in already stores
// that block in the project beside the record (its own text parameters), the
// record's format has no room to spare, and nothing else writes the block's
// tail, so the fields need no new storage and old projects read as "none
// given". A mark in front tells our fields from bytes someone else put there.
//
// Contract: pure functions over the 6144-byte block. Write puts the mark and
// the three fields (each cut to FieldBytes at a character boundary) and
// clears the rest of the tail; Read answers none unless the mark is there.
#pragma once

#include "installation/RecordLayout.h"
#include "report/ReportContent.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace report {

using ScriptBytes = std::array<std::uint8_t, record::ScriptSize>;

inline constexpr std::size_t CommissioningBytes = 768;
inline constexpr std::size_t CommissioningOffset = record::ScriptSize - CommissioningBytes;
inline constexpr std::string_view CommissioningMark = "LUMAR commissioning 1";
inline constexpr std::size_t FieldBytes = 240;

std::optional<Commissioning> ReadCommissioning(const ScriptBytes& script);
void WriteCommissioning(ScriptBytes& script, const Commissioning& fields);

// The script block as the plug-in's stored blocks carry it (hex text in
// 2048-character chunks, ScriptBlocks order); missing chunks read as zeros.
ScriptBytes DecodeScript(const std::array<std::string, 8>& chunks);

}  // namespace report
