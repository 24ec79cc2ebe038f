/*
 * Builds requests as zeroed byte vectors with fields set at fixed offsets, so bytes a builder
 * leaves alone go out as 0; blockAnswerChars works the other way, picking the data out of an
 * answer.
 */
#include "common/PipeMessages.h"

#include <algorithm>

namespace pipe_msg {

Bytes makeMessage(Code code, std::size_t size)
{
    Bytes msg(std::max(size, off::Code + 1), 0);  // never smaller than its code
    msg[off::Code] = static_cast<std::uint8_t>(code);
    return msg;
}

Bytes makeBlockRead(std::uint16_t number)
{
    Bytes msg = makeMessage(Code::BlockRead);
    // Block 482 (0x01E2) becomes E2 at byte 6 and 01 at byte 7.
    putU16(msg, off::Number, number);
    return msg;
}

Bytes makeBlockWrite(std::uint16_t number, std::span<const std::uint8_t> chunk)
{
    Bytes msg = makeMessage(Code::BlockWrite, DataMessageSize);
    putU16(msg, off::Number, number);
    // A longer chunk is cut here without notice.
    const std::size_t n = std::min(chunk.size(), ChunkChars);
    std::copy_n(chunk.begin(), n, msg.begin() + off::Payload8);
    return msg;
}

Bytes makeDaliFrame(const std::array<std::uint8_t, TransactionBlockSize>& block)
{
    Bytes msg = makeMessage(Code::DaliFrame);
    putU16(msg, 2, DaliFrameTag);
    std::copy(block.begin(), block.end(), msg.begin() + off::Payload6);
    return msg;
}

Bytes makeProgModeWrite(std::uint8_t value)
{
    Bytes msg = makeMessage(Code::ProgModeWrite);
    msg[off::Payload6] = value;
    return msg;
}

// The result is a view into the answer's bytes, which must outlive it. Without the size check, the
// subtraction could wrap for an answer under 6 bytes.
std::span<const std::uint8_t> blockAnswerChars(std::span<const std::uint8_t> answer, std::size_t chars)
{
    if (answer.size() <= off::Payload6)
        return {};
    return answer.subspan(off::Payload6, std::min(chars, answer.size() - off::Payload6));
}

}  // namespace pipe_msg
