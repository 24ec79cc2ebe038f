// MyDeviceUi: the object the engineering tool creates for the gateway
// device. It is at once the COM object (hand-over, show), the hidden modal
// dialog that runs while the configurator runs, and the pipe server's owner.
//
// Contract:
// - The tool hands over the device (SetObjects) and then calls Show with its
//   window; Show returns when the run is over: S_OK after Close, S_FALSE
//   when the dialog was cancelled or closed, E_FAIL otherwise: when the run
//   could not start, when another run holds the pipe, or when the
//   configurator went away or cut its save short (nothing is stored then).
//   The tool expects no other answer; the trace says, at the error level,
//   why a run failed. The change marks are cleared at every start, so a run
//   stores only what it was given.
// - One run at a time: the pipe has one instance. Show may be called again
//   after it returned.
// - Everything runs on the caller's thread, inside the dialog's modal loop,
//   paced by a 10 ms timer.
// - Besides the tool's interface it answers a context menu (two items whose
//   commands show a message box), its property page list (one page class,
//   which this module does not provide) and ISupportErrorInfo (no interface
//   leaves error information). IUnknown is the first interface of its map,
//   IContextMenu.
#pragma once

#include "plugin/BusAccess.h"
#include "platform/comobject.h"
#include "plugin/Ets3Interfaces.h"
#include "platform/objectinterfaces.h"
#include "plugin/PipeServer.h"
#include "plugin/ProjectStorage.h"
#include "plugin/TraceLog.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace norvex {

// The manufacturer's folder under the tool's baggage, fixed at build time.
#ifndef NORVEX_BAGGAGE_FOLDER
#define NORVEX_BAGGAGE_FOLDER "0"
#endif

inline constexpr UINT_PTR PollTimerId = 1;
inline constexpr UINT PollPeriodMs = 10;
// After a request, the empty polls before the first idle message only count:
// the timer sleeps through them and they are counted at once, on the tick
// that writes that message.
inline constexpr UINT SilenceMs = (SilentIdlePolls + 2) * PollPeriodMs;
// Sent by the message loop while the pipe has something to serve.
inline constexpr UINT PipeReadyMessage = WM_USER + 1;
// A configurator that has not opened the pipe by then never will.
inline constexpr DWORD ClientConnectLimitMs = 30000;
inline constexpr int DialogOk = 1;
inline constexpr int DialogCancel = 2;
inline constexpr int DialogFailed = -1;
inline constexpr std::size_t PathBufferSize = 512;
inline constexpr DWORD EnvironmentValueLimit = 256;

// "<F>\EIBA sc\Baggage\<folder>\pg_LUMAR.exe" with F the value of
// COMMONPROGRAMFILES; nullopt when the variable is unset or too long.
std::optional<std::string> ConfiguratorPath(const char* folder = NORVEX_BAGGAGE_FOLDER);

// WinExec's answers above this count as started.
inline constexpr UINT WinExecLastFailure = 30;

// Live objects and server locks of the module, for DllCanUnloadNow.
std::atomic<long>& ModuleUsage();

// The context menu's items, in menu order: command i is item i.
struct MenuCommand {
    const char* item;
    const char* message;  // shown when the command is invoked
    HRESULT result;       // what the invocation answers
};
inline constexpr MenuCommand MenuCommands[] = {
    {"Plugin - Do this", "I did it!", S_OK},
    {"Plugin - Do that", "I give up!", E_FAIL},
};
inline constexpr const char* MenuMessageCaption = "Plugin";

class MyDeviceUi final
    : public ComObject<MyDeviceUi, IContextMenu, ISpecifyPropertyPages, ets3::IEts3DeviceUi, ISupportErrorInfo> {
public:
    MyDeviceUi();

    // IContextMenu
    HRESULT QueryContextMenu(HMENU menu, UINT indexMenu, UINT idCmdFirst, UINT idCmdLast, UINT flags) override;
    HRESULT InvokeCommand(LPCMINVOKECOMMANDINFO info) override;
    HRESULT GetCommandString(UINT_PTR idCmd, UINT type, UINT* reserved, LPSTR name, UINT maxLength) override;

    // ISpecifyPropertyPages
    HRESULT GetPages(CAUUID* pages) override;

    // IEts3DeviceUi
    HRESULT SetObjects(ULONG count, IUnknown** objects) override;
    HRESULT Show(HWND parent) override;

    // ISupportErrorInfo
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

    // The hidden dialog while Show runs; null otherwise.
    HWND DialogWindow() const { return dialog_; }

    // What starts the configurator; tests replace it.
    using Launcher = UINT (*)(LPCSTR path, UINT show);
    static void SetLauncher(Launcher launcher);

private:
    friend struct ComDeleter<MyDeviceUi>;
    ~MyDeviceUi();

    static INT_PTR DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR OnMessage(HWND dialog, UINT message, WPARAM wParam);
    void StartUp(HWND dialog);
    void OnTimer(HWND dialog);
    void OnPipeReady(HWND dialog);
    PollOutcome ServePipe(HWND dialog);
    void RestAfter(HWND dialog, PollOutcome outcome);
    void WatchPipe(HWND dialog);
    void FinishRun(HWND dialog, bool clientGone);
    void CleanUp();
    ComPtr<ets3::IDevice> QueryDevice();

    std::vector<ComPtr<IUnknown>> objects_;
    ComPtr<ets3::IDevice> device_;
    ComPtr<ets3::IDeviceExtData> extData_;
    TraceLog log_;

    // One run of the dialog.
    HWND dialog_ = nullptr;
    HANDLE pipe_ = INVALID_HANDLE_VALUE;
    bool pipeConnected_ = false;
    int pipeWatched_ = -1;  // the descriptor the loop watches for the pipe
    bool ticking_ = false;  // the poll timer runs
    bool resting_ = false;  // it sleeps through the counting of a silence
    DWORD startTicks_ = 0;
    std::unique_ptr<ProjectStorage> storage_;
    std::unique_ptr<BusAccess> bus_;
    std::unique_ptr<PipeServer> server_;
};

}  // namespace norvex
