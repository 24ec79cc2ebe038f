/*
 * Converts between Tpdu values and their bytes on the wire, with one table of forms driving
 * encoding, decoding and the trace text. The first byte is shared: the form and sequence number
 * take the upper six bits and the APCI the lower two, so encoding merges the two parts and
 * decoding separates them again.
 */
#include "knx/Transport.h"

#include <algorithm>
#include <iterator>

namespace knx {

namespace {

// The TPCI forms as the standard numbers them: `pattern` under `mask` names
// the form; a numbered form carries the sequence number in bits 5..2; a data
// form lends bits 1..0 to the APCI.
struct TpciForm {
    TpduType type;
    const char* name;
    std::uint8_t pattern;
    std::uint8_t mask;
    bool numbered;
    bool data;
};

// No byte matches two rows, so their order does not matter. For example, 0x4C under mask 0xC0 is
// 0x40, T_Data_Connected, and its bits 5..2 give sequence 3.
constexpr TpciForm TpciForms[] = {
    {TpduType::T_Data_Individual, "T_Data_Individual", 0x00, 0xFC, false, true},
    {TpduType::T_Data_Connected, "T_Data_Connected", 0x40, 0xC0, true, true},
    {TpduType::T_Connect, "T_Connect", 0x80, 0xFF, false, false},
    {TpduType::T_Disconnect, "T_Disconnect", 0x81, 0xFF, false, false},
    {TpduType::T_ACK, "T_ACK", 0xC2, 0xC3, true, false},
    {TpduType::T_NAK, "T_NAK", 0xC3, 0xC3, true, false},
};

constexpr std::uint8_t SequenceShift = 2;
constexpr std::uint8_t SequenceBits = 0x3C;
constexpr std::uint8_t ApciHighBits = 0x03;

const TpciForm& FormOf(TpduType type)
{
    // The result is dereferenced without a check for the end, so every TpduType needs a row in the
    // table.
    return *std::find_if(std::begin(TpciForms), std::end(TpciForms),
                         [type](const TpciForm& form) { return form.type == type; });
}

}  // namespace

Tpdu ConnectTpdu() { return {TpduType::T_Connect, 0, {}}; }
Tpdu DisconnectTpdu() { return {TpduType::T_Disconnect, 0, {}}; }
Tpdu AckTpdu(std::uint8_t sequence) { return {TpduType::T_ACK, sequence, {}}; }
Tpdu NakTpdu(std::uint8_t sequence) { return {TpduType::T_NAK, sequence, {}}; }
Tpdu DataConnectedTpdu(std::uint8_t sequence, Bytes apdu)
{
    return {TpduType::T_Data_Connected, sequence, std::move(apdu)};
}

Bytes EncodeTpdu(const Tpdu& tpdu)
{
    const TpciForm& form = FormOf(tpdu.type);
    std::uint8_t first = form.pattern;
    // The modulo keeps the number inside its four bits; 16 would otherwise spill into the form's
    // bits.
    if (form.numbered)
        first |= (tpdu.sequence % SequenceModulo) << SequenceShift;
    if (!form.data)
        return {first};
    // An empty APDU becomes one zero byte, so that there is a bytes[0] to merge into.
    Bytes bytes = tpdu.apdu.empty() ? Bytes{0} : tpdu.apdu;
    // With sequence 3 and an APDU starting 0x02, T_Data_Connected gives 0x40 | 0x0C | 0x02 = 0x4E.
    bytes[0] = first | (bytes[0] & ApciHighBits);
    return bytes;
}

std::optional<Tpdu> DecodeTpdu(const Bytes& bytes)
{
    if (bytes.empty())
        return std::nullopt;
    const std::uint8_t first = bytes[0];
    const auto* form = std::find_if(std::begin(TpciForms), std::end(TpciForms),
                                    [first](const TpciForm& f) { return (first & f.mask) == f.pattern; });
    if (form == std::end(TpciForms))
        return std::nullopt;
    // A control telegram is the one byte; a data telegram has its APCI's
    // second byte at least.
    if (form->data ? bytes.size() < 2 : bytes.size() != 1)
        return std::nullopt;
    Tpdu tpdu;
    tpdu.type = form->type;
    if (form->numbered)
        tpdu.sequence = (first & SequenceBits) >> SequenceShift;
    if (form->data) {
        tpdu.apdu = bytes;
        tpdu.apdu[0] = first & ApciHighBits;
    }
    return tpdu;
}

std::string DescribeTpdu(const Tpdu& tpdu)
{
    const TpciForm& form = FormOf(tpdu.type);
    std::string text = form.name;
    if (form.numbered)
        text += " seq " + std::to_string(tpdu.sequence);
    return text;
}

}  // namespace knx
