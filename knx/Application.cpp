#include "knx/Application.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace knx {

namespace {

enum class Layout : std::uint8_t { MemoryAddressOnly, MemoryWithBytes, DescriptorRead, DescriptorData };

struct ApciForm {
    ApduType type;
    const char* name;
    std::uint16_t code;  // the 10-bit APCI with the parameter bits zero
    Layout layout;
};

constexpr ApciForm ApciForms[] = {
    {ApduType::A_Memory_Read, "A_Memory_Read", 0x200, Layout::MemoryAddressOnly},
    {ApduType::A_Memory_Response, "A_Memory_Response", 0x240, Layout::MemoryWithBytes},
    {ApduType::A_Memory_Write, "A_Memory_Write", 0x280, Layout::MemoryWithBytes},
    {ApduType::A_DeviceDescriptor_Read, "A_DeviceDescriptor_Read", 0x300, Layout::DescriptorRead},
    {ApduType::A_DeviceDescriptor_Response, "A_DeviceDescriptor_Response", 0x340, Layout::DescriptorData},
};

constexpr std::uint8_t ParameterBits = 0x3F;
constexpr std::size_t MemoryAddressSize = 2;

const ApciForm& FormOf(ApduType type)
{
    return *std::find_if(std::begin(ApciForms), std::end(ApciForms),
                         [type](const ApciForm& form) { return form.type == type; });
}

Bytes AddressThen(std::uint16_t address, const Bytes& bytes)
{
    Bytes data{static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address & 0xFF)};
    data.insert(data.end(), bytes.begin(), bytes.end());
    return data;
}

bool FitsLayout(Layout layout, std::uint8_t parameter, std::size_t dataSize)
{
    switch (layout) {
    case Layout::MemoryAddressOnly: return dataSize == MemoryAddressSize;
    case Layout::MemoryWithBytes: return dataSize == MemoryAddressSize + parameter;
    case Layout::DescriptorRead: return dataSize == 0;
    case Layout::DescriptorData: return true;
    }
    return false;
}

}  // namespace

Apdu MemoryRead(std::uint16_t address, std::uint8_t count)
{
    return {ApduType::A_Memory_Read, static_cast<std::uint8_t>(count & ParameterBits), AddressThen(address, {})};
}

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
    return {ApduType::A_DeviceDescriptor_Read, static_cast<std::uint8_t>(type & ParameterBits), {}};
}

Apdu DeviceDescriptorResponse(std::uint8_t type, const Bytes& descriptor)
{
    return {ApduType::A_DeviceDescriptor_Response, static_cast<std::uint8_t>(type & ParameterBits), descriptor};
}

Bytes EncodeApdu(const Apdu& apdu)
{
    const std::uint16_t apci = FormOf(apdu.type).code | (apdu.parameter & ParameterBits);
    Bytes bytes{static_cast<std::uint8_t>(apci >> 8), static_cast<std::uint8_t>(apci & 0xFF)};
    bytes.insert(bytes.end(), apdu.data.begin(), apdu.data.end());
    return bytes;
}

std::optional<Apdu> DecodeApdu(const Bytes& bytes)
{
    if (bytes.size() < 2)
        return std::nullopt;
    const std::uint16_t apci = static_cast<std::uint16_t>((bytes[0] & 0x03) << 8 | bytes[1]);
    const std::uint16_t code = apci & ~ParameterBits;
    const auto* form =
        std::find_if(std::begin(ApciForms), std::end(ApciForms), [code](const ApciForm& f) { return f.code == code; });
    if (form == std::end(ApciForms))
        return std::nullopt;
    Apdu apdu{form->type, static_cast<std::uint8_t>(apci & ParameterBits), Bytes(bytes.begin() + 2, bytes.end())};
    if (!FitsLayout(form->layout, apdu.parameter, apdu.data.size()))
        return std::nullopt;
    return apdu;
}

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

std::string DescribeApdu(const Apdu& apdu)
{
    const ApciForm& form = FormOf(apdu.type);
    char text[96];
    if (form.layout == Layout::DescriptorRead || form.layout == Layout::DescriptorData)
        std::snprintf(text, sizeof text, "%s type %u", form.name, apdu.parameter);
    else
        std::snprintf(text, sizeof text, "%s 0x%04X %u bytes", form.name, MemoryFields(apdu).address, apdu.parameter);
    return text;
}

}  // namespace knx
