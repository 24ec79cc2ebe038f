/*
 * Checks each memory call against the connection's own open state, memory space and buffer, then
 * passes it to the bus, which is locked afresh for that one call. Open has to succeed before
 * WriteMemory or ReadMemory get past checkAccess, and Close shuts them out again.
 */
#include "ets3/DeviceConnection.h"

#include "ets3/ComObject.h"

#include <vector>

namespace ets3host {

namespace {

class DeviceConnection final : public ComObject<DeviceConnection, ets3::IEts3DeviceConnection> {
public:
    explicit DeviceConnection(std::weak_ptr<knxbus::DeviceBus> bus) : bus_(std::move(bus)) {}

    HRESULT Open() override
    {
        auto bus = bus_.lock();
        if (bus && !bus->open())
            return E_FAIL;
        open_ = true;
        return S_OK;
    }

    HRESULT Close() override
    {
        // A second Close finds open_ false and leaves the bus alone, yet still answers S_OK.
        if (auto bus = bus_.lock(); bus && open_)
            bus->close();
        open_ = false;
        return S_OK;
    }

    HRESULT WriteMemory(LONG space, USHORT address, LONG length, const BYTE* bytes, LONG, LONG) override
    {
        if (HRESULT hr = checkAccess(space, length, bytes); FAILED(hr))
            return hr;
        // The locked pointer keeps the bus alive until this call returns, even if the host lets go
        // of it meanwhile.
        auto bus = bus_.lock();
        if (!bus || !bus->writeMemory(address, bytes, static_cast<std::size_t>(length)))
            return E_FAIL;
        return S_OK;
    }

    HRESULT ReadMemory(LONG space, USHORT address, LONG length, BYTE* bytes) override
    {
        if (HRESULT hr = checkAccess(space, length, bytes); FAILED(hr))
            return hr;
        auto bus = bus_.lock();
        // Read aside, so that a failed read cannot leave half-written bytes.
        std::vector<std::uint8_t> answer(static_cast<std::size_t>(length));
        if (!bus || !bus->readMemory(address, answer.data(), answer.size()))
            return E_FAIL;
        std::copy(answer.begin(), answer.end(), bytes);
        return S_OK;
    }

    HRESULT get_State(LONG* state) override
    {
        if (!state)
            return E_POINTER;
        *state = open_ ? ConnectionOpen : ConnectionClosed;
        return S_OK;
    }

private:
    // The order decides the answer: a closed connection gives E_UNEXPECTED even when the space is
    // wrong too. Refusing a negative length here keeps the callers' cast to size_t from turning -1
    // into a huge size. A null buffer passes with length 0.
    HRESULT checkAccess(LONG space, LONG length, const BYTE* bytes) const
    {
        if (!open_)
            return E_UNEXPECTED;
        if (space != DeviceMemorySpace || length < 0)
            return E_INVALIDARG;
        if (!bytes && length > 0)
            return E_POINTER;
        return S_OK;
    }

    std::weak_ptr<knxbus::DeviceBus> bus_;
    bool open_ = false;
};

}  // namespace

ComPtr<ets3::IEts3DeviceConnection> MakeDeviceConnection(std::weak_ptr<knxbus::DeviceBus> bus)
{
    ComPtr<ets3::IEts3DeviceConnection> connection;
    Make<DeviceConnection>(std::move(bus)).As(connection);
    return connection;
}

}  // namespace ets3host
