// The gateway's memory as both the plug-in and lumar reach it: through the
// host's live device connection, one DALI exchange is a write of the 8-byte
// transaction block at 0xF123 and a read of it back, and the programming-mode
// byte sits at 0x0060.
//
// Contract:
// - Each call is one memory service of the connection and answers its status;
//   no time-out and no retry here, the caller judges the answer.
// - A read that fails leaves the caller's block as it was (the request's
//   bytes, which read as "no answer").
// - Synchronous, on the caller's thread.
#pragma once

#include "plugin/Ets3Interfaces.h"

#include <cstdint>
#include <span>

namespace norvex {

namespace gateway_memory {
inline constexpr USHORT TransactionBlock = 0xF123;  // 8 bytes
inline constexpr LONG TransactionBlockLength = 8;
inline constexpr USHORT ProgrammingMode = 0x0060;  // 1 byte
inline constexpr LONG MemorySpace = 2;             // the device's own memory
}  // namespace gateway_memory

HRESULT WriteTransactionBlock(ets3::IEts3DeviceConnection& connection, std::span<const std::uint8_t, 8> block);
HRESULT ReadTransactionBlock(ets3::IEts3DeviceConnection& connection, std::span<std::uint8_t, 8> block);
HRESULT WriteProgrammingMode(ets3::IEts3DeviceConnection& connection, std::uint8_t value);

}  // namespace norvex
