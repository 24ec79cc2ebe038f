#include "plugin/GatewayBlock.h"

#include <algorithm>
#include <array>

namespace norvex {

using namespace gateway_memory;

HRESULT WriteTransactionBlock(ets3::IEts3DeviceConnection& connection, std::span<const std::uint8_t, 8> block)
{
    return connection.WriteMemory(MemorySpace, TransactionBlock, TransactionBlockLength, block.data(), 0, 0);
}

HRESULT ReadTransactionBlock(ets3::IEts3DeviceConnection& connection, std::span<std::uint8_t, 8> block)
{
    // Read aside: a host that fails a read halfway must not leave half an
    // answer in the request.
    std::array<std::uint8_t, TransactionBlockLength> read{};
    std::copy(block.begin(), block.end(), read.begin());
    const HRESULT status = connection.ReadMemory(MemorySpace, TransactionBlock, TransactionBlockLength, read.data());
    if (SUCCEEDED(status))
        std::copy(read.begin(), read.end(), block.begin());
    return status;
}

HRESULT WriteProgrammingMode(ets3::IEts3DeviceConnection& connection, std::uint8_t value)
{
    return connection.WriteMemory(MemorySpace, ProgrammingMode, 1, &value, 0, 0);
}

}  // namespace norvex
