#include "knx/MemoryServer.h"

namespace knx {

MemoryServer::MemoryServer(IndividualAddress own, std::uint16_t maskVersion, Memory memory, Send send,
                           TransportTimes times)
    : own_(own),
      maskVersion_(maskVersion),
      memory_(std::move(memory)),
      transport_(TransportConnection::Role::Server,
                 {std::move(send), [this](const Bytes& apdu) { serve(apdu); }, [this] { sendNext(); },
                  [this](CloseCause cause) {
                      responses_.clear();
                      log(std::string("connection closed: ") + DescribeCloseCause(cause));
                  }},
                 times)
{}

void MemoryServer::received(IndividualAddress source, IndividualAddress destination, const Tpdu& tpdu,
                            std::uint64_t nowMs)
{
    if (destination != own_)
        return;
    nowMs_ = nowMs;
    const bool wasOpen = transport_.open();
    transport_.received(source, tpdu, nowMs);
    if (!wasOpen && transport_.open())
        log("connection from " + FormatIndividualAddress(source));
    if (!transport_.open())
        responses_.clear();
}

void MemoryServer::serve(const Bytes& bytes)
{
    const std::optional<Apdu> request = DecodeApdu(bytes);
    if (!request)
        return;
    log(DescribeApdu(*request));
    switch (request->type) {
    case ApduType::A_Memory_Write: {
        const MemoryAccess access = MemoryFields(*request);
        memory_.write(access.address, access.bytes.data(), access.bytes.size());
        break;
    }
    case ApduType::A_Memory_Read: respond(memoryRead(MemoryFields(*request))); break;
    case ApduType::A_DeviceDescriptor_Read:
        if (request->parameter == 0)
            respond(DeviceDescriptorResponse(
                0, {static_cast<std::uint8_t>(maskVersion_ >> 8), static_cast<std::uint8_t>(maskVersion_ & 0xFF)}));
        else
            respond(DeviceDescriptorResponse(UnknownDescriptorType, {}));
        break;
    case ApduType::A_Memory_Response:
    case ApduType::A_DeviceDescriptor_Response: break;
    }
}

Apdu MemoryServer::memoryRead(const MemoryAccess& access)
{
    Bytes bytes(access.count);
    if (!memory_.read(access.address, bytes.data(), bytes.size()))
        bytes.clear();
    return MemoryResponse(access.address, bytes);
}

void MemoryServer::respond(const Apdu& response)
{
    responses_.push_back(EncodeApdu(response));
    if (transport_.state() == TransportState::OpenIdle)
        sendNext();
}

void MemoryServer::sendNext()
{
    if (responses_.empty() || transport_.state() != TransportState::OpenIdle)
        return;
    const Bytes next = responses_.front();
    responses_.pop_front();
    transport_.sendData(next, nowMs_);
}

void MemoryServer::log(const std::string& line) const
{
    if (log_)
        log_(line);
}

}  // namespace knx
