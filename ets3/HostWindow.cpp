/*
 * Turns a registered window message into a function address, which the caller then calls directly
 * to get a connection. That function takes no host argument, so both steps reach the bus through
 * activeHost. The constructor sets this pointer and the destructor clears it, so it is null
 * outside a host's lifetime.
 */
#include "ets3/HostWindow.h"

#include "ets3/DeviceConnection.h"

#include <cstring>
#include <stdexcept>

namespace ets3host {

namespace {

HostWindow* activeHost = nullptr;

// The procedure is offered whenever there is a bus; a gateway that cannot be
// reached makes it deliver nothing, as for a device without a physical
// address.
bool OffersProcedure() { return activeHost && activeHost->bus(); }

LRESULT AnswerGetAppProc(WPARAM wParam, LPARAM lParam)
{
    const auto* name = reinterpret_cast<const char*>(lParam);
    if (wParam != 0 || !name || std::strcmp(name, ets3::GetLifeDeviceConnectionName) != 0)
        return 0;
    if (!OffersProcedure())
        return 0;
    ets3::GetLifeDeviceConnectionProc procedure = &GetLifeDeviceConnection;
    return reinterpret_cast<LRESULT>(procedure);
}

LRESULT HostWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The number is assigned at run time, so it cannot be a switch case; it is fetched once, at
    // the first message.
    static const UINT getAppProc = RegisterWindowMessageA(ets3::GetAppProcMessage);
    if (message == getAppProc)
        return AnswerGetAppProc(wParam, lParam);
    return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

HostWindow::HostWindow()
{
    if (activeHost)
        throw std::logic_error("a host window exists already");
    window_ = CreateProcedureWindow("ets3-host", &HostWindowProcedure, nullptr, nullptr, nullptr);
    if (!window_)
        throw std::runtime_error("cannot create the host window");
    // Set last: a constructor that throws runs no destructor, and would leave this pointer
    // dangling.
    activeHost = this;
}

HostWindow::~HostWindow()
{
    activeHost = nullptr;
    DestroyWindow(window_);
}

HRESULT GetLifeDeviceConnection(ets3::IDevice* device, LONG, LONG, LONG, REFIID riid, void** connection)
{
    if (!connection)
        return E_POINTER;
    *connection = nullptr;
    if (!device)
        return E_INVALIDARG;
    // Checked again because the caller may keep the address after the bus was set to null.
    if (!OffersProcedure())
        return E_FAIL;
    // Success with a null *connection, so S_OK alone does not prove there is one.
    if (!activeHost->bus()->open())
        return S_OK;
    return MakeDeviceConnection(activeHost->bus())->QueryInterface(riid, connection);
}

}  // namespace ets3host
