/*
 * Runs one acknowledged connection as a state machine, driven by received(), tick() and the local
 * calls, with its effects going out through the callbacks. Sending moves OpenIdle to OpenWait, and
 * the matching T_ACK moves it back and allows the next telegram, so at most one of ours is
 * outstanding. Since callbacks may call back in, state is updated before they run.
 */
#include "knx/TransportConnection.h"

#include <algorithm>

namespace knx {

const char* DescribeCloseCause(CloseCause cause)
{
    switch (cause) {
    case CloseCause::PartnerDisconnected: return "the other end closed the connection (T_Disconnect)";
    case CloseCause::NoAcknowledgement: return "no T_ACK after the repetitions";
    case CloseCause::Idle: return "the connection was idle too long";
    case CloseCause::ProtocolError: return "an acknowledgement with a sequence number that was not sent";
    }
    return "closed";
}

TransportConnection::TransportConnection(Role role, Callbacks callbacks, TransportTimes times)
    : role_(role), callbacks_(std::move(callbacks)), times_(times)
{}

void TransportConnection::connect(IndividualAddress partner, std::uint64_t nowMs)
{
    if (open())
        disconnect(nowMs);
    openWith(partner, nowMs);
    emit(partner, ConnectTpdu());
}

bool TransportConnection::sendData(const Bytes& apdu, std::uint64_t nowMs)
{
    if (state_ != TransportState::OpenIdle)
        return false;
    // Kept until the T_ACK, because repeat() sends the same bytes under the same sequence number.
    pending_ = apdu;
    repetitions_ = 0;
    state_ = TransportState::OpenWait;
    lastActivityMs_ = nowMs;
    ackDueMs_ = nowMs + times_.ackTimeoutMs;
    emit(partner_, DataConnectedTpdu(sendSequence_, pending_));
    return true;
}

// Does not run the closed callback: the caller knows that it closed the connection, and tick()
// reports the idle case itself.
void TransportConnection::disconnect(std::uint64_t)
{
    if (!open())
        return;
    state_ = TransportState::Closed;
    emit(partner_, DisconnectTpdu());
}

void TransportConnection::forget()
{
    state_ = TransportState::Closed;
    pending_.clear();
}

void TransportConnection::received(IndividualAddress source, const Tpdu& tpdu, std::uint64_t nowMs)
{
    // Only the partner's telegrams reach the state machine. What follows handles strangers, and a
    // client ignores those.
    if (open() && source == partner_) {
        fromPartner(tpdu, nowMs);
        return;
    }
    if (role_ != Role::Server)
        return;
    // Numbered data outside a connection with us (we started again, or it is
    // another client's): the sender is told that there is none.
    if (tpdu.type == TpduType::T_Data_Connected) {
        emit(source, DisconnectTpdu());
        return;
    }
    if (tpdu.type != TpduType::T_Connect)
        return;
    // A server serves one client at a time; the others are told at once.
    if (open())
        emit(source, DisconnectTpdu());
    else
        openWith(source, nowMs);
}

void TransportConnection::tick(std::uint64_t nowMs)
{
    if (!open())
        return;
    // Checked before the idle time, so a due repetition wins and, by renewing lastActivityMs_,
    // puts the idle close off.
    if (state_ == TransportState::OpenWait && nowMs >= ackDueMs_) {
        repeat(nowMs);
        return;
    }
    if (nowMs >= lastActivityMs_ + times_.idleTimeoutMs) {
        disconnect(nowMs);
        if (callbacks_.closed)
            callbacks_.closed(CloseCause::Idle);
    }
}

std::optional<std::uint64_t> TransportConnection::nextDeadline() const
{
    if (!open())
        return std::nullopt;
    const std::uint64_t idle = lastActivityMs_ + times_.idleTimeoutMs;
    // With the default times and data sent at 0, this is 3000 while waiting for the T_ACK; once
    // idle it is 6000 after the last activity.
    return state_ == TransportState::OpenWait ? std::min(idle, ackDueMs_) : idle;
}

// Both sequence numbers restart at 0, as the partner's do on T_Connect; old ones would make its
// first telegram look out of order. Unacknowledged data of ours is dropped.
void TransportConnection::openWith(IndividualAddress partner, std::uint64_t nowMs)
{
    partner_ = partner;
    state_ = TransportState::OpenIdle;
    sendSequence_ = 0;
    receiveSequence_ = 0;
    repetitions_ = 0;
    pending_.clear();
    lastActivityMs_ = nowMs;
}

void TransportConnection::fromPartner(const Tpdu& tpdu, std::uint64_t nowMs)
{
    // Any telegram from the partner counts as activity, even one that is then ignored.
    lastActivityMs_ = nowMs;
    switch (tpdu.type) {
    case TpduType::T_Data_Connected: dataFromPartner(tpdu, nowMs); break;
    case TpduType::T_ACK: ackFromPartner(tpdu, nowMs); break;
    case TpduType::T_NAK: nakFromPartner(tpdu, nowMs); break;
    case TpduType::T_Disconnect:
        state_ = TransportState::Closed;
        if (callbacks_.closed)
            callbacks_.closed(CloseCause::PartnerDisconnected);
        break;
    case TpduType::T_Connect:
        // The partner starts afresh (its side timed out before ours did).
        if (role_ == Role::Server)
            openWith(partner_, nowMs);
        break;
    case TpduType::T_Data_Individual: break;
    }
}

void TransportConnection::dataFromPartner(const Tpdu& tpdu, std::uint64_t)
{
    if (tpdu.sequence == receiveSequence_) {
        // Advanced before the callbacks, so a call back into the connection already sees the next
        // number expected. Delivery comes last because it may send data or close the connection.
        receiveSequence_ = NextSequence(receiveSequence_);
        emit(partner_, AckTpdu(tpdu.sequence));
        if (callbacks_.deliver)
            callbacks_.deliver(tpdu.apdu);
        return;
    }
    // Our T_ACK of the telegram before was lost and the partner repeats it.
    if (NextSequence(tpdu.sequence) == receiveSequence_) {
        emit(partner_, AckTpdu(tpdu.sequence));
        return;
    }
    emit(partner_, NakTpdu(tpdu.sequence));
}

void TransportConnection::ackFromPartner(const Tpdu& tpdu, std::uint64_t)
{
    // A T_ACK with nothing outstanding, such as a second one for a repeated telegram, is ignored
    // and does not close the connection.
    if (state_ != TransportState::OpenWait)
        return;
    if (tpdu.sequence != sendSequence_) {
        giveUp(CloseCause::ProtocolError);
        return;
    }
    sendSequence_ = NextSequence(sendSequence_);
    pending_.clear();
    // OpenIdle has to be set before confirmed runs, or a sendData() from that callback would be
    // refused.
    state_ = TransportState::OpenIdle;
    if (callbacks_.confirmed)
        callbacks_.confirmed();
}

void TransportConnection::nakFromPartner(const Tpdu& tpdu, std::uint64_t nowMs)
{
    if (state_ != TransportState::OpenWait)
        return;
    if (tpdu.sequence != sendSequence_) {
        giveUp(CloseCause::ProtocolError);
        return;
    }
    repeat(nowMs);
}

void TransportConnection::repeat(std::uint64_t nowMs)
{
    // Timeouts and T_NAKs share this count. With the defaults and no answer, data sent at 0 is
    // repeated at 3000, 6000 and 9000, and the connection gives up at 12000.
    if (repetitions_ >= times_.maxRepetitions) {
        giveUp(CloseCause::NoAcknowledgement);
        return;
    }
    ++repetitions_;
    ackDueMs_ = nowMs + times_.ackTimeoutMs;
    lastActivityMs_ = nowMs;
    emit(partner_, DataConnectedTpdu(sendSequence_, pending_));
}

void TransportConnection::giveUp(CloseCause cause)
{
    // Closed before the T_Disconnect and the callback, so both run with the connection already
    // over.
    state_ = TransportState::Closed;
    pending_.clear();
    emit(partner_, DisconnectTpdu());
    if (callbacks_.closed)
        callbacks_.closed(cause);
}

void TransportConnection::emit(IndividualAddress destination, const Tpdu& tpdu)
{
    if (callbacks_.send)
        callbacks_.send(destination, tpdu);
}

}  // namespace knx
