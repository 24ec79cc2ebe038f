#include "knx/MemoryClient.h"

#include <cstdio>

namespace knx {

namespace {

// The services that have a response, and which.
struct ResponseForm {
    ApduType request;
    ApduType response;
};
// Adding a request here makes it wait for a response. answers() needs a branch for it as well,
// because what it does not recognise is compared as a memory response.
constexpr ResponseForm ResponseForms[] = {
    {ApduType::A_Memory_Read, ApduType::A_Memory_Response},
    {ApduType::A_DeviceDescriptor_Read, ApduType::A_DeviceDescriptor_Response},
    {ApduType::A_Authorize_Request, ApduType::A_Authorize_Response},
    {ApduType::A_PropertyValue_Read, ApduType::A_PropertyValue_Response},
};

const ResponseForm* ResponseFormOf(ApduType request)
{
    for (const ResponseForm& form : ResponseForms)
        if (form.request == request)
            return &form;
    return nullptr;
}

bool ExpectsResponse(ApduType request) { return ResponseFormOf(request) != nullptr; }

std::string MemoryText(std::uint16_t address, unsigned count)
{
    char text[40];
    std::snprintf(text, sizeof text, "0x%04X, %u bytes", address, count);
    return text;
}

}  // namespace

MemoryClient::MemoryClient(IndividualAddress device, Send send, TransportTimes times, std::uint64_t responseTimeoutMs)
    : device_(device),
      transport_(TransportConnection::Role::Client,
                 {std::move(send), [this](const Bytes& apdu) { onDelivered(apdu); }, [this] { onConfirmed(); },
                  [this](CloseCause cause) { onClosed(cause); }},
                 times),
      responseTimeoutMs_(responseTimeoutMs)
{}

void MemoryClient::connect(std::uint64_t nowMs)
{
    if (busy())
        return fail("a service is still running");
    transport_.connect(device_, nowMs);
    ++connections_;
    start(DeviceDescriptorRead(0), nowMs);
}

void MemoryClient::write(std::uint16_t address, const Bytes& bytes, std::uint64_t nowMs)
{
    start(MemoryWrite(address, bytes), nowMs);
}

void MemoryClient::read(std::uint16_t address, std::uint8_t count, std::uint64_t nowMs)
{
    start(MemoryRead(address, count), nowMs);
}

void MemoryClient::authorize(std::uint32_t key, std::uint64_t nowMs) { start(AuthorizeRequest(key), nowMs); }

void MemoryClient::readProperty(std::uint8_t objectIndex, std::uint8_t propertyId, std::uint64_t nowMs)
{
    start(PropertyValueRead(objectIndex, propertyId, 1, 1), nowMs);
}

void MemoryClient::disconnect(std::uint64_t nowMs)
{
    // Should the transport report the closing during this call, onClosed() has already failed the
    // service, and the busy() test keeps that cause from being overwritten.
    transport_.disconnect(nowMs);
    if (busy())
        fail("disconnected");
}

void MemoryClient::abandon(std::string why)
{
    transport_.forget();
    if (busy())
        fail(std::move(why));
}

void MemoryClient::received(IndividualAddress source, const Tpdu& tpdu, std::uint64_t nowMs)
{
    // onConfirmed() gets no time of its own and reads nowMs_, so it must be set before the
    // transport runs.
    nowMs_ = nowMs;
    transport_.received(source, tpdu, nowMs);
}

void MemoryClient::tick(std::uint64_t nowMs)
{
    nowMs_ = nowMs;
    transport_.tick(nowMs);
    // Tested after the transport's tick, which may itself have ended the service. Until the
    // acknowledgement arrives, the transport's own deadlines apply.
    if (busy() && acknowledged_ && ExpectsResponse(request_.type) && nowMs >= responseDueMs_)
        fail("no " + std::string(ApduName(ResponseFormOf(request_.type)->response)) + " in time");
}

std::optional<std::uint64_t> MemoryClient::nextDeadline() const
{
    std::optional<std::uint64_t> deadline = transport_.nextDeadline();
    // Same condition as in tick(), so a caller waking at this deadline finds the timeout due. The
    // earlier of the two deadlines wins.
    if (busy() && acknowledged_ && ExpectsResponse(request_.type) && (!deadline || responseDueMs_ < *deadline))
        deadline = responseDueMs_;
    return deadline;
}

void MemoryClient::start(const Apdu& request, std::uint64_t nowMs)
{
    if (busy())
        return fail("a service is still running");
    nowMs_ = nowMs;
    request_ = request;
    acknowledged_ = false;
    responded_ = false;
    answer_.clear();
    failure_.clear();
    // Busy is set before the transport is used, because the callbacks ignore events while no
    // service is running.
    status_ = Status::Busy;
    // The device closes an idle connection; the next service opens it anew.
    if (!transport_.open()) {
        transport_.connect(device_, nowMs);
        ++connections_;
    }
    if (!transport_.sendData(EncodeApdu(request), nowMs))
        fail("the connection is still waiting for an acknowledgement");
}

void MemoryClient::onConfirmed()
{
    if (!busy())
        return;
    acknowledged_ = true;
    // The response time counts from the acknowledgement, not from sending: confirmed at 10000 with
    // the default 3000, it runs out at 13000.
    responseDueMs_ = nowMs_ + responseTimeoutMs_;
    finishIfComplete();
}

void MemoryClient::onDelivered(const Bytes& bytes)
{
    const std::optional<Apdu> response = DecodeApdu(bytes);
    const ResponseForm* expected = ResponseFormOf(request_.type);
    // Late, undecodable or unrelated responses are dropped without failing the service, which goes
    // on waiting.
    if (!busy() || !response || !expected || response->type != expected->response)
        return;
    if (!answers(*response))
        return;
    responded_ = true;
    finishIfComplete();
}

// Takes the answer from a response, or fails the service when the response
// does not answer what was asked.
bool MemoryClient::answers(const Apdu& response)
{
    if (response.type == ApduType::A_DeviceDescriptor_Response || response.type == ApduType::A_Authorize_Response) {
        answer_ = response.data;
        return true;
    }
    if (response.type == ApduType::A_PropertyValue_Response)
        return answersProperty(response);
    const MemoryAccess asked = MemoryFields(request_);
    const MemoryAccess got = MemoryFields(response);
    // Refusal is tested before the general mismatch to get its own message: for a read of 8 bytes
    // at 0x0100, count 0 at 0x0100 is a refusal, while 8 bytes from 0x0108 are a mismatch.
    if (got.count == 0 && got.address == asked.address) {
        fail("the device refused to read " + MemoryText(asked.address, asked.count));
        return false;
    }
    if (got.address != asked.address || got.count != asked.count) {
        fail("a memory response of " + MemoryText(got.address, got.count) + " to a read of " +
             MemoryText(asked.address, asked.count));
        return false;
    }
    answer_ = got.bytes;
    return true;
}

// A response of another object, property or element is not ours; a count
// of 0 is the device saying it has no such property.
bool MemoryClient::answersProperty(const Apdu& response)
{
    const PropertyAccess asked = PropertyFields(request_);
    const PropertyAccess got = PropertyFields(response);
    // Unlike a memory mismatch, this leaves the service busy, so the right response can still
    // arrive before the timeout.
    if (got.objectIndex != asked.objectIndex || got.propertyId != asked.propertyId || got.start != asked.start)
        return false;
    if (got.count == 0) {
        fail("the device has no property " + std::to_string(asked.propertyId) + " in object " +
             std::to_string(asked.objectIndex));
        return false;
    }
    answer_ = got.data;
    return true;
}

void MemoryClient::finishIfComplete()
{
    // A write is done on acknowledgement alone. A read whose response comes first stays busy until
    // its request is confirmed.
    if (acknowledged_ && (responded_ || !ExpectsResponse(request_.type)))
        status_ = Status::Done;
}

void MemoryClient::onClosed(CloseCause cause)
{
    if (busy())
        fail(DescribeCloseCause(cause));
}

void MemoryClient::fail(std::string why)
{
    status_ = Status::Failed;
    failure_ = std::move(why);
}

}  // namespace knx
