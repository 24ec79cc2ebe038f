/*
 * Converts between LData and the bytes of a cEMI frame, high byte first for both addresses.
 * EncodeCemi writes no additional information, while DecodeCemi steps over whatever is there, so
 * re-encoding a decoded frame can give fewer bytes. Both work on their arguments alone.
 */
#include "knx/Cemi.h"

#include <algorithm>
#include <iterator>

namespace knx {

namespace {

constexpr CemiCode LDataCodes[] = {CemiCode::L_Data_req, CemiCode::L_Data_con, CemiCode::L_Data_ind};

// Message code, additional information length; then after the additional
// information: control 1, control 2, source (2), destination (2), length.
constexpr std::size_t HeaderSize = 2;
constexpr std::size_t AddressingSize = 7;

}  // namespace

Bytes EncodeCemi(const LData& frame)
{
    Bytes bytes;
    bytes.reserve(HeaderSize + AddressingSize + frame.tpdu.size());
    // The length byte leaves out the first TPDU byte: 2 bytes give 1, and 1 gives 0. Empty is
    // tested first because size() - 1 would wrap.
    for (std::uint8_t b :
         {static_cast<std::uint8_t>(frame.code), std::uint8_t{0}, frame.control1, frame.control2,
          static_cast<std::uint8_t>(frame.source >> 8), static_cast<std::uint8_t>(frame.source & 0xFF),
          static_cast<std::uint8_t>(frame.destination >> 8), static_cast<std::uint8_t>(frame.destination & 0xFF),
          static_cast<std::uint8_t>(frame.tpdu.empty() ? 0 : frame.tpdu.size() - 1)})
        bytes.push_back(b);
    for (std::uint8_t b : frame.tpdu)
        bytes.push_back(b);
    return bytes;
}

std::optional<LData> DecodeCemi(const Bytes& bytes)
{
    if (bytes.size() < HeaderSize)
        return std::nullopt;
    const auto code = static_cast<CemiCode>(bytes[0]);
    if (std::find(std::begin(LDataCodes), std::end(LDataCodes), code) == std::end(LDataCodes))
        return std::nullopt;
    const std::size_t start = HeaderSize + bytes[1];
    // With 4 bytes of additional information, start is 6. The extra 1 demands a first TPDU byte,
    // and this check must come before field[6] is read.
    if (bytes.size() < start + AddressingSize + 1)
        return std::nullopt;
    const std::uint8_t* field = bytes.data() + start;
    const std::size_t tpduSize = std::size_t{field[6]} + 1;
    // Trailing bytes are refused too: length byte 1 without additional information means exactly 2
    // + 7 + 2 = 11 bytes.
    if (bytes.size() != start + AddressingSize + tpduSize)
        return std::nullopt;
    LData frame;
    frame.code = code;
    frame.control1 = field[0];
    frame.control2 = field[1];
    frame.source = static_cast<IndividualAddress>(field[2] << 8 | field[3]);
    frame.destination = static_cast<std::uint16_t>(field[4] << 8 | field[5]);
    frame.tpdu.assign(field + AddressingSize, field + AddressingSize + tpduSize);
    return frame;
}

}  // namespace knx
