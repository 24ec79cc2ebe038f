/*
 * Builds, encodes, decodes and describes KNX application layer messages (APDUs), driven by one
 * table, ApciForms. The builder functions fill an Apdu with a type, a parameter and data bytes;
 * EncodeApdu joins the type's code and the parameter into the 10-bit APCI and puts the data behind
 * it. DecodeApdu goes the other way and refuses unknown codes and data whose length does not fit
 * the table row. The field readers then take the data apart, testing the length themselves, since
 * an Apdu need not come from DecodeApdu. Numbers of several bytes go high byte first.
 */
#include "knx/Application.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace knx {

namespace {

// How long the data after the APCI is.
enum class Layout : std::uint8_t {
    Any,                    // a service we only name: not checked
    Exact,                  // `size` bytes
    AtLeast,                // `size` bytes or more
    MemoryAddressOnly,      // the 2-byte address
    MemoryAddressAndBytes,  // the address, then as many bytes as the parameter counts
};

// How DescribeApdu tells the fields.
enum class Fields : std::uint8_t {
    None,
    Memory,
    Descriptor,
    Property,
    Description,
    Level,
    Key,
    Restart,
    Address,
    Serial
};

// One row per service, which encoding, length checks and descriptions all read. `size` counts only
// for Exact and AtLeast; the other layouts ignore it.
struct ApciForm {
    ApduType type;
    const char* name;
    std::uint16_t code;          // the 10-bit APCI with the parameter bits zero
    std::uint8_t parameterBits;  // the bits of the APCI that carry a parameter
    Layout layout;
    std::uint8_t size;
    Fields fields;
};

constexpr std::uint8_t SixBits = 0x3F;
constexpr std::uint8_t RestartTypeBit = 0x01;

// No two rows match the same APCI once the parameter bits are masked out, so the order of rows
// does not matter; a new row has to keep that. Rows with SixBits leave the low six bits to a
// parameter such as a byte count or descriptor type, while codes such as 0x3D5 are matched whole.
constexpr ApciForm ApciForms[] = {
    {ApduType::A_GroupValue_Read, "A_GroupValue_Read", 0x000, 0, Layout::Exact, 0, Fields::None},
    {ApduType::A_GroupValue_Response, "A_GroupValue_Response", 0x040, SixBits, Layout::Any, 0, Fields::None},
    {ApduType::A_GroupValue_Write, "A_GroupValue_Write", 0x080, SixBits, Layout::Any, 0, Fields::None},
    {ApduType::A_IndividualAddress_Write, "A_IndividualAddress_Write", 0x0C0, SixBits, Layout::Exact, 2,
     Fields::Address},
    {ApduType::A_IndividualAddress_Read, "A_IndividualAddress_Read", 0x100, SixBits, Layout::Exact, 0, Fields::None},
    {ApduType::A_IndividualAddress_Response, "A_IndividualAddress_Response", 0x140, SixBits, Layout::Exact, 0,
     Fields::None},
    {ApduType::A_ADC_Read, "A_ADC_Read", 0x180, SixBits, Layout::Any, 0, Fields::None},
    {ApduType::A_ADC_Response, "A_ADC_Response", 0x1C0, SixBits, Layout::Any, 0, Fields::None},
    {ApduType::A_Memory_Read, "A_Memory_Read", 0x200, SixBits, Layout::MemoryAddressOnly, 0, Fields::Memory},
    {ApduType::A_Memory_Response, "A_Memory_Response", 0x240, SixBits, Layout::MemoryAddressAndBytes, 0,
     Fields::Memory},
    {ApduType::A_Memory_Write, "A_Memory_Write", 0x280, SixBits, Layout::MemoryAddressAndBytes, 0, Fields::Memory},
    {ApduType::A_UserMemory_Read, "A_UserMemory_Read", 0x2C0, 0, Layout::Any, 0, Fields::None},
    {ApduType::A_UserMemory_Response, "A_UserMemory_Response", 0x2C1, 0, Layout::Any, 0, Fields::None},
    {ApduType::A_UserMemory_Write, "A_UserMemory_Write", 0x2C2, 0, Layout::Any, 0, Fields::None},
    {ApduType::A_UserMemoryBit_Write, "A_UserMemoryBit_Write", 0x2C4, 0, Layout::Any, 0, Fields::None},
    {ApduType::A_UserManufacturerInfo_Read, "A_UserManufacturerInfo_Read", 0x2C5, 0, Layout::Any, 0, Fields::None},
    {ApduType::A_UserManufacturerInfo_Response, "A_UserManufacturerInfo_Response", 0x2C6, 0, Layout::Any, 0,
     Fields::None},
    {ApduType::A_DeviceDescriptor_Read, "A_DeviceDescriptor_Read", 0x300, SixBits, Layout::Exact, 0,
     Fields::Descriptor},
    {ApduType::A_DeviceDescriptor_Response, "A_DeviceDescriptor_Response", 0x340, SixBits, Layout::Any, 0,
     Fields::Descriptor},
    {ApduType::A_Restart, "A_Restart", 0x380, RestartTypeBit, Layout::Any, 0, Fields::Restart},
    {ApduType::A_Restart_Response, "A_Restart_Response", 0x3A0, RestartTypeBit, Layout::Any, 0, Fields::Restart},
    {ApduType::A_MemoryBit_Write, "A_MemoryBit_Write", 0x3D0, 0, Layout::Any, 0, Fields::None},
    {ApduType::A_Authorize_Request, "A_Authorize_Request", 0x3D1, 0, Layout::Exact, 5, Fields::Key},
    {ApduType::A_Authorize_Response, "A_Authorize_Response", 0x3D2, 0, Layout::Exact, 1, Fields::Level},
    {ApduType::A_Key_Write, "A_Key_Write", 0x3D3, 0, Layout::Exact, 5, Fields::Key},
    {ApduType::A_Key_Response, "A_Key_Response", 0x3D4, 0, Layout::Exact, 1, Fields::Level},
    {ApduType::A_PropertyValue_Read, "A_PropertyValue_Read", 0x3D5, 0, Layout::Exact, 4, Fields::Property},
    {ApduType::A_PropertyValue_Response, "A_PropertyValue_Response", 0x3D6, 0, Layout::AtLeast, 4, Fields::Property},
    {ApduType::A_PropertyValue_Write, "A_PropertyValue_Write", 0x3D7, 0, Layout::AtLeast, 4, Fields::Property},
    {ApduType::A_PropertyDescription_Read, "A_PropertyDescription_Read", 0x3D8, 0, Layout::Exact, 3,
     Fields::Description},
    {ApduType::A_PropertyDescription_Response, "A_PropertyDescription_Response", 0x3D9, 0, Layout::Exact, 7,
     Fields::Description},
    {ApduType::A_NetworkParameter_Read, "A_NetworkParameter_Read", 0x3DA, 0, Layout::Any, 0, Fields::None},
    {ApduType::A_NetworkParameter_Response, "A_NetworkParameter_Response", 0x3DB, 0, Layout::Any, 0, Fields::None},
    // The serial number; then the domain address and 2 reserved bytes; or the
    // new address and 4 reserved bytes.
    {ApduType::A_IndividualAddressSerialNumber_Read, "A_IndividualAddressSerialNumber_Read", 0x3DC, 0, Layout::Exact, 6,
     Fields::Serial},
    {ApduType::A_IndividualAddressSerialNumber_Response, "A_IndividualAddressSerialNumber_Response", 0x3DD, 0,
     Layout::Exact, 10, Fields::Serial},
    {ApduType::A_IndividualAddressSerialNumber_Write, "A_IndividualAddressSerialNumber_Write", 0x3DE, 0, Layout::Exact,
     12, Fields::Serial},
    {ApduType::A_DomainAddress_Write, "A_DomainAddress_Write", 0x3E0, 0, Layout::Any, 0, Fields::None},
    {ApduType::A_DomainAddress_Read, "A_DomainAddress_Read", 0x3E1, 0, Layout::Any, 0, Fields::None},
    {ApduType::A_DomainAddress_Response, "A_DomainAddress_Response", 0x3E2, 0, Layout::Any, 0, Fields::None},
    {ApduType::A_DomainAddressSelective_Read, "A_DomainAddressSelective_Read", 0x3E3, 0, Layout::Any, 0, Fields::None},
    {ApduType::A_NetworkParameter_Write, "A_NetworkParameter_Write", 0x3E4, 0, Layout::Any, 0, Fields::None},
    {ApduType::A_Link_Read, "A_Link_Read", 0x3E5, 0, Layout::Any, 0, Fields::None},
    {ApduType::A_Link_Response, "A_Link_Response", 0x3E6, 0, Layout::Any, 0, Fields::None},
    {ApduType::A_Link_Write, "A_Link_Write", 0x3E7, 0, Layout::Any, 0, Fields::None},
};

constexpr std::size_t MemoryAddressSize = 2;
// Object index, property identifier, then 4 bits count and 12 bits start.
constexpr std::size_t PropertyHeaderSize = 4;
constexpr std::uint16_t PropertyStartBits = 0x0FFF;
constexpr std::uint8_t PropertyCountBits = 0x0F;
constexpr std::uint8_t AuthorizeReserved = 0x00;

// Every type passed in needs a row, because the search result is dereferenced without a test for
// the end.
const ApciForm& FormOf(ApduType type)
{
    return *std::find_if(std::begin(ApciForms), std::end(ApciForms),
                         [type](const ApciForm& form) { return form.type == type; });
}

// Address 0x0116 and the byte 0xAA give 01 16 AA. With no bytes it is the data of a memory read.
Bytes AddressThen(std::uint16_t address, const Bytes& bytes)
{
    Bytes data{static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address & 0xFF)};
    data.insert(data.end(), bytes.begin(), bytes.end());
    return data;
}

// dataSize excludes the two APCI bytes. A memory write whose parameter is 3 needs 2 + 3 = 5 bytes;
// a read needs exactly 2, however large its count.
bool FitsLayout(const ApciForm& form, std::uint8_t parameter, std::size_t dataSize)
{
    switch (form.layout) {
    case Layout::Any: return true;
    case Layout::Exact: return dataSize == form.size;
    case Layout::AtLeast: return dataSize >= form.size;
    case Layout::MemoryAddressOnly: return dataSize == MemoryAddressSize;
    case Layout::MemoryAddressAndBytes: return dataSize == MemoryAddressSize + parameter;
    }
    return false;
}

Apdu Plain(ApduType type, Bytes data = {}) { return {type, 0, std::move(data)}; }

}  // namespace

Apdu MemoryRead(std::uint16_t address, std::uint8_t count)
{
    return {ApduType::A_Memory_Read, static_cast<std::uint8_t>(count & SixBits), AddressThen(address, {})};
}

// The parameter repeats the number of bytes, and EncodeApdu keeps only six bits of it. Callers
// must pass at most 63 bytes: with 64 the encoded count would be 0 and DecodeApdu would refuse the
// length.
Apdu MemoryWrite(std::uint16_t address, const Bytes& bytes)
{
    return {ApduType::A_Memory_Write, static_cast<std::uint8_t>(bytes.size()), AddressThen(address, bytes)};
}

Apdu MemoryResponse(std::uint16_t address, const Bytes& bytes)
{
    return {ApduType::A_Memory_Response, static_cast<std::uint8_t>(bytes.size()), AddressThen(address, bytes)};
}

Apdu DeviceDescriptorRead(std::uint8_t type)
{
    return {ApduType::A_DeviceDescriptor_Read, static_cast<std::uint8_t>(type & SixBits), {}};
}

Apdu DeviceDescriptorResponse(std::uint8_t type, const Bytes& descriptor)
{
    return {ApduType::A_DeviceDescriptor_Response, static_cast<std::uint8_t>(type & SixBits), descriptor};
}

Apdu IndividualAddressRead() { return Plain(ApduType::A_IndividualAddress_Read); }
Apdu IndividualAddressResponse() { return Plain(ApduType::A_IndividualAddress_Response); }

Apdu IndividualAddressWrite(IndividualAddress address)
{
    return Plain(ApduType::A_IndividualAddress_Write,
                 {static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address & 0xFF)});
}

Apdu IndividualAddressSerialNumberRead(const SerialNumber& serial)
{
    return Plain(ApduType::A_IndividualAddressSerialNumber_Read, Bytes(serial.begin(), serial.end()));
}

Apdu IndividualAddressSerialNumberResponse(const SerialNumber& serial)
{
    Bytes data(serial.begin(), serial.end());
    data.insert(data.end(), {0, 0, 0, 0});  // domain address (none on TP1), reserved
    return Plain(ApduType::A_IndividualAddressSerialNumber_Response, std::move(data));
}

Apdu IndividualAddressSerialNumberWrite(const SerialNumber& serial, IndividualAddress address)
{
    // 6 serial bytes, 2 of address and 4 zeros make the 12 bytes DecodeApdu requires; with fewer
    // zeros the message would be refused.
    Bytes data(serial.begin(), serial.end());
    data.insert(data.end(),
                {static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address & 0xFF), 0, 0, 0, 0});
    return Plain(ApduType::A_IndividualAddressSerialNumber_Write, std::move(data));
}

// Serves both write services. The address starts at byte 0 in the plain write and behind the
// serial number in the other; data too short for it gives 0. Call it for these two only, as other
// types would have unrelated bytes read as an address.
IndividualAddress NewIndividualAddress(const Apdu& apdu)
{
    const std::size_t at = apdu.type == ApduType::A_IndividualAddressSerialNumber_Write ? SerialNumberSize : 0;
    if (apdu.data.size() < at + 2)
        return 0;
    return static_cast<IndividualAddress>(apdu.data[at] << 8 | apdu.data[at + 1]);
}

// Data shorter than a serial number gives all zeros rather than a partial one. The serial number
// comes first in all three serial number services, so one reader serves them.
SerialNumber SerialNumberOf(const Apdu& apdu)
{
    SerialNumber serial{};
    if (apdu.data.size() >= SerialNumberSize)
        std::copy(apdu.data.begin(), apdu.data.begin() + SerialNumberSize, serial.begin());
    return serial;
}

Apdu PropertyDescriptionRead(std::uint8_t objectIndex, std::uint8_t propertyId, std::uint8_t propertyIndex)
{
    return Plain(ApduType::A_PropertyDescription_Read, {objectIndex, propertyId, propertyIndex});
}

Apdu PropertyDescriptionResponse(const PropertyDescription& d)
{
    // Byte 3 packs the write flag and the type. maxElements has 12 bits, so 300 (0x12C) becomes 01
    // 2C, and a value above 4095 loses its top bits.
    return Plain(
        ApduType::A_PropertyDescription_Response,
        {d.objectIndex, d.propertyId, d.propertyIndex,
         static_cast<std::uint8_t>((d.writeEnabled ? WriteEnabledBit : 0) | (d.type & PropertyTypeBits)),
         static_cast<std::uint8_t>((d.maxElements >> 8) & 0x0F), static_cast<std::uint8_t>(d.maxElements), d.access});
}

// Reads both the 3-byte request and the 7-byte response. A request fills the three identifying
// fields and leaves the rest at their defaults; data under 3 bytes leaves everything at its
// default.
PropertyDescription PropertyDescriptionFields(const Apdu& apdu)
{
    PropertyDescription d;
    if (apdu.data.size() < 3)
        return d;
    d.objectIndex = apdu.data[0];
    d.propertyId = apdu.data[1];
    d.propertyIndex = apdu.data[2];
    if (apdu.data.size() == 7) {
        d.writeEnabled = apdu.data[3] & WriteEnabledBit;
        d.type = apdu.data[3] & PropertyTypeBits;
        d.maxElements = static_cast<std::uint16_t>((apdu.data[4] & 0x0F) << 8 | apdu.data[5]);
        d.access = apdu.data[6];
    }
    return d;
}
Apdu Restart() { return {ApduType::A_Restart, BasicRestart, {}}; }

// The parameter is fixed to MasterReset, so this answers a master reset only; the process time
// follows the error code.
Apdu RestartResponse(std::uint8_t errorCode, std::uint16_t processTime)
{
    return {ApduType::A_Restart_Response,
            MasterReset,
            {errorCode, static_cast<std::uint8_t>(processTime >> 8), static_cast<std::uint8_t>(processTime & 0xFF)}};
}

Apdu AuthorizeRequest(std::uint32_t key)
{
    // The reserved byte comes first, then the key: 0x01020304 gives 00 01 02 03 04.
    return Plain(ApduType::A_Authorize_Request,
                 {AuthorizeReserved, static_cast<std::uint8_t>(key >> 24), static_cast<std::uint8_t>(key >> 16),
                  static_cast<std::uint8_t>(key >> 8), static_cast<std::uint8_t>(key)});
}

Apdu AuthorizeResponse(std::uint8_t level) { return Plain(ApduType::A_Authorize_Response, {level}); }
Apdu KeyResponse(std::uint8_t level) { return Plain(ApduType::A_Key_Response, {level}); }

namespace {

// The header both property services share.
Bytes PropertyHeader(std::uint8_t objectIndex, std::uint8_t propertyId, std::uint8_t count, std::uint16_t start)
{
    // Count 2 and start 0x123 give the last two bytes 21 23. Without the masks a start above 4095
    // would spill into the count's four bits; with them the excess bits are dropped, so a count of
    // 16 becomes 0.
    return {objectIndex, propertyId,
            static_cast<std::uint8_t>((count & PropertyCountBits) << 4 | (start & PropertyStartBits) >> 8),
            static_cast<std::uint8_t>(start & 0xFF)};
}

}  // namespace

Apdu PropertyValueRead(std::uint8_t objectIndex, std::uint8_t propertyId, std::uint8_t count, std::uint16_t start)
{
    return Plain(ApduType::A_PropertyValue_Read, PropertyHeader(objectIndex, propertyId, count, start));
}

// Empty data leaves just the 4-byte header, which the table's AtLeast still accepts. With count 0
// that is how a KNX device reports a failed property access.
Apdu PropertyValueResponse(std::uint8_t objectIndex, std::uint8_t propertyId, std::uint8_t count, std::uint16_t start,
                           const Bytes& data)
{
    Bytes bytes = PropertyHeader(objectIndex, propertyId, count, start);
    bytes.insert(bytes.end(), data.begin(), data.end());
    return Plain(ApduType::A_PropertyValue_Response, std::move(bytes));
}

// A memory read of 4 bytes at 0x0116 gives 0x200 | 4 = 0x204 and the bytes 02 04 01 16. The mask
// drops parameter bits the service does not have, which would otherwise change the code. The top
// six bits of the first byte stay 0, and the data length is not checked here.
Bytes EncodeApdu(const Apdu& apdu)
{
    const ApciForm& form = FormOf(apdu.type);
    const std::uint16_t apci = form.code | (apdu.parameter & form.parameterBits);
    Bytes bytes{static_cast<std::uint8_t>(apci >> 8), static_cast<std::uint8_t>(apci & 0xFF)};
    bytes.insert(bytes.end(), apdu.data.begin(), apdu.data.end());
    return bytes;
}

// The first byte holds only two APCI bits; the six above are masked out because on the wire they
// carry transport control information. Fewer than two bytes give 0, which is also the code of
// A_GroupValue_Read, so a caller must test the length first, as DecodeApdu does.
std::uint16_t ApciOf(const Bytes& bytes)
{
    if (bytes.size() < 2)
        return 0;
    return static_cast<std::uint16_t>((bytes[0] & 0x03) << 8 | bytes[1]);
}

std::optional<Apdu> DecodeApdu(const Bytes& bytes)
{
    if (bytes.size() < 2)
        return std::nullopt;
    const std::uint16_t apci = ApciOf(bytes);
    // Masks each row's parameter bits out of the APCI before comparing: 0x204 matches
    // A_Memory_Read (0x200) and leaves parameter 4, while 0x2C3 matches no row.
    const auto* form = std::find_if(std::begin(ApciForms), std::end(ApciForms),
                                    [apci](const ApciForm& f) { return (apci & ~f.parameterBits & 0x3FF) == f.code; });
    if (form == std::end(ApciForms))
        return std::nullopt;
    Apdu apdu{form->type, static_cast<std::uint8_t>(apci & form->parameterBits), Bytes(bytes.begin() + 2, bytes.end())};
    // A memory write announcing 3 bytes but carrying 2 is refused here, so decoded memory writes
    // and responses have count and bytes in step.
    if (!FitsLayout(*form, apdu.parameter, apdu.data.size()))
        return std::nullopt;
    return apdu;
}

const char* ApduName(ApduType type) { return FormOf(type).name; }
std::uint16_t ApciCodeOf(ApduType type) { return FormOf(type).code; }

// count comes from the parameter, not from bytes.size(): in a read the bytes are empty and count
// tells how many are wanted. Without a full address both address and bytes keep their defaults.
MemoryAccess MemoryFields(const Apdu& apdu)
{
    MemoryAccess access;
    access.count = apdu.parameter;
    if (apdu.data.size() >= MemoryAddressSize) {
        access.address = static_cast<std::uint16_t>(apdu.data[0] << 8 | apdu.data[1]);
        access.bytes.assign(apdu.data.begin() + MemoryAddressSize, apdu.data.end());
    }
    return access;
}

// The reverse of PropertyHeader: 21 23 gives count 2 and start 0x123. Less than a full header
// leaves every field at its default.
PropertyAccess PropertyFields(const Apdu& apdu)
{
    PropertyAccess access;
    if (apdu.data.size() < PropertyHeaderSize)
        return access;
    access.objectIndex = apdu.data[0];
    access.propertyId = apdu.data[1];
    access.count = apdu.data[2] >> 4;
    access.start = static_cast<std::uint16_t>((apdu.data[2] & PropertyCountBits) << 8 | apdu.data[3]);
    access.data.assign(apdu.data.begin() + PropertyHeaderSize, apdu.data.end());
    return access;
}

// Skips the reserved first byte. The casts make the shifts unsigned, so a top byte of 0x80 or
// above does not pass through a negative int. Any length but 5 gives 0.
std::uint32_t AuthorizeKey(const Apdu& apdu)
{
    if (apdu.data.size() != 5)
        return 0;
    return static_cast<std::uint32_t>(apdu.data[1]) << 24 | static_cast<std::uint32_t>(apdu.data[2]) << 16 |
           static_cast<std::uint32_t>(apdu.data[3]) << 8 | apdu.data[4];
}

std::uint8_t AccessLevel(const Apdu& apdu) { return apdu.data.empty() ? 0 : apdu.data[0]; }

// Chooses the wording by the row's `fields`. Each value has its own case, so text is filled
// whichever row applies, and snprintf cuts off anything past 127 characters.
std::string DescribeApdu(const Apdu& apdu)
{
    const ApciForm& form = FormOf(apdu.type);
    char text[128];
    switch (form.fields) {
    case Fields::Descriptor: std::snprintf(text, sizeof text, "%s type %u", form.name, apdu.parameter); break;
    case Fields::Memory:
        std::snprintf(text, sizeof text, "%s 0x%04X %u bytes", form.name, MemoryFields(apdu).address, apdu.parameter);
        break;
    case Fields::Property: {
        const PropertyAccess p = PropertyFields(apdu);
        // The data 00 0B 10 01 in a read gives "A_PropertyValue_Read object 0 PID 11 count 1 start
        // 1".
        std::snprintf(text, sizeof text, "%s object %u PID %u count %u start %u", form.name, p.objectIndex,
                      p.propertyId, p.count, p.start);
        break;
    }
    case Fields::Description: {
        const PropertyDescription d = PropertyDescriptionFields(apdu);
        std::snprintf(text, sizeof text, "%s object %u PID %u index %u", form.name, d.objectIndex, d.propertyId,
                      d.propertyIndex);
        break;
    }
    case Fields::Address:
        std::snprintf(text, sizeof text, "%s %s", form.name,
                      FormatIndividualAddress(NewIndividualAddress(apdu)).c_str());
        break;
    case Fields::Serial: {
        const SerialNumber serial = SerialNumberOf(apdu);
        std::snprintf(text, sizeof text, "%s %02X%02X:%02X%02X%02X%02X", form.name, serial[0], serial[1], serial[2],
                      serial[3], serial[4], serial[5]);
        if (apdu.type == ApduType::A_IndividualAddressSerialNumber_Write) {
            const std::string to = " " + FormatIndividualAddress(NewIndividualAddress(apdu));
            // Appends at the terminator the first call left, with the size reduced by what is
            // already used.
            std::snprintf(text + std::strlen(text), sizeof text - std::strlen(text), "%s", to.c_str());
        }
        break;
    }
    case Fields::Level: std::snprintf(text, sizeof text, "%s level %u", form.name, AccessLevel(apdu)); break;
    // The key stays out of the text, so that printing a description does not reveal it.
    case Fields::Key: std::snprintf(text, sizeof text, "%s (key not shown)", form.name); break;
    case Fields::Restart:
        std::snprintf(text, sizeof text, "%s%s", form.name, apdu.parameter == MasterReset ? " (master reset)" : "");
        break;
    case Fields::None: std::snprintf(text, sizeof text, "%s", form.name); break;
    }
    return text;
}

}  // namespace knx
