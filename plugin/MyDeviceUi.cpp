#include "plugin/MyDeviceUi.h"

#include "platform/process.h"

#include <cstring>

namespace norvex {

namespace {

MyDeviceUi::Launcher launcher = &WinExec;

constexpr const char* PipeName = "\\\\.\\pipe\\piping";
constexpr const char* DialogTemplate = "#201";  // the empty 9x9 dialog resource

// What WinExec's failure means to the installer; the number alone says
// nothing on site.
const char* WhyNotStarted(UINT result)
{
    switch (result) {
    case ERROR_FILE_NOT_FOUND: return "it is missing";
    case ERROR_ACCESS_DENIED: return "it is not a program this user can run";
    case ERROR_BAD_FORMAT: return "this system cannot run it";
    default: return "no process could be made";
    }
}

}  // namespace

std::atomic<long>& ModuleUsage()
{
    static std::atomic<long> usage{0};
    return usage;
}

std::optional<std::string> ConfiguratorPath(const char* folder)
{
    char value[EnvironmentValueLimit + 1] = {};
    const DWORD length = GetEnvironmentVariableA("COMMONPROGRAMFILES", value, sizeof value);
    if (length == 0 || length > EnvironmentValueLimit)
        return std::nullopt;
    std::string path = std::string(value) + "\\EIBA sc\\Baggage\\" + folder + "\\pg_LUMAR.exe";
    if (path.size() >= PathBufferSize)
        return std::nullopt;
    return path;
}

void MyDeviceUi::SetLauncher(Launcher l) { launcher = l ? l : &WinExec; }

MyDeviceUi::MyDeviceUi()
{
    ++ModuleUsage();
    if (SUCCEEDED(log_.Create()))
        log_.Log(ets3::TraceInfo, "Plug-in created");
}

MyDeviceUi::~MyDeviceUi() { --ModuleUsage(); }

HRESULT MyDeviceUi::SetObjects(ULONG count, IUnknown** objects)
{
    if (!objects)
        return E_POINTER;
    objects_.clear();
    for (ULONG i = 0; i < count; ++i)
        objects_.emplace_back(objects[i]);
    if (count != 1)
        return E_FAIL;
    HRESULT hr =
        objects_[0] ? objects_[0]->QueryInterface(ets3::IDevice::Iid, device_.ReleaseAndGetVoidAddressOf()) : E_POINTER;
    if (FAILED(hr)) {
        log_.Log(ets3::TraceError, "Failed to get IDevice interface [%08X]", static_cast<unsigned>(hr));
        return S_OK;
    }
    hr = device_->QueryInterface(ets3::IDeviceExtData::Iid, extData_.ReleaseAndGetVoidAddressOf());
    if (FAILED(hr))
        log_.Log(ets3::TraceError, "Failed to get IDeviceExtData interface [%08X]", static_cast<unsigned>(hr));
    return S_OK;
}

// The requests ask the first handed-over object afresh each time, so a
// device the tool replaced behind it is still found.
ComPtr<ets3::IDevice> MyDeviceUi::QueryDevice()
{
    ComPtr<ets3::IDevice> device;
    if (!objects_.empty() && objects_[0])
        objects_[0]->QueryInterface(ets3::IDevice::Iid, device.ReleaseAndGetVoidAddressOf());
    return device;
}

HRESULT MyDeviceUi::Show(HWND parent)
{
    AddRef();  // the dialog must not outlive its object
    const INT_PTR result =
        DialogBoxParamA(nullptr, DialogTemplate, parent, &MyDeviceUi::DialogProc, reinterpret_cast<LPARAM>(this));
    Release();
    switch (result) {
    case DialogOk: return S_OK;
    case DialogCancel: return S_FALSE;
    default: return E_FAIL;  // the trace says why
    }
}

INT_PTR MyDeviceUi::DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG)
        SetWindowLongPtrA(dialog, GWLP_USERDATA, lParam);
    auto* self = reinterpret_cast<MyDeviceUi*>(GetWindowLongPtrA(dialog, GWLP_USERDATA));
    return self ? self->OnMessage(dialog, message, wParam) : FALSE;
}

INT_PTR MyDeviceUi::OnMessage(HWND dialog, UINT message, WPARAM wParam)
{
    switch (message) {
    case WM_INITDIALOG: StartUp(dialog); return TRUE;
    case WM_TIMER: OnTimer(dialog); return TRUE;
    case PipeReadyMessage: OnPipeReady(dialog); return TRUE;
    case WM_SHOWWINDOW: ShowWindow(dialog, SW_HIDE); return TRUE;
    case WM_CLOSE:
        // Closing the dialog ends the run as cancelling does; a modal loop
        // left running without its pipe would wait for ever.
        KillTimer(dialog, PollTimerId);
        CleanUp();
        EndDialog(dialog, DialogCancel);
        return TRUE;
    case WM_DESTROY: CleanUp(); return TRUE;
    case WM_COMMAND:
        if ((wParam & 0xFFFF) == static_cast<WPARAM>(IDCANCEL))
            EndDialog(dialog, DialogCancel);
        return TRUE;
    default: return FALSE;
    }
}

void MyDeviceUi::StartUp(HWND dialog)
{
    ServerState& state = ModuleState();
    dialog_ = dialog;
    pipeConnected_ = false;
    state.ClearMarks();
    pipe_ = CreateNamedPipeA(PipeName, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_NOWAIT, 1, 0, 0,
                             100, nullptr);
    if (pipe_ == nullptr || pipe_ == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        pipe_ = INVALID_HANDLE_VALUE;
        if (error == ERROR_PIPE_BUSY) {
            log_.Log(ets3::TraceError, "The pipe %s is in use: another configurator is running", PipeName);
            EndDialog(dialog, DialogFailed);
            return;
        }
        log_.Log(ets3::TraceError, "Cannot create the pipe %s [error %u]", PipeName, static_cast<unsigned>(error));
        EndDialog(dialog, DialogFailed);
        return;
    }
    AppProcMessage();
    SetTimer(dialog, PollTimerId, PollPeriodMs, nullptr);
    ticking_ = true;
    startTicks_ = GetTickCount();

    const std::optional<std::string> path = ConfiguratorPath();
    if (!path) {
        log_.Log(ets3::TraceError, "COMMONPROGRAMFILES is not set (or too long): cannot find the configurator");
        EndDialog(dialog, DialogFailed);
        return;
    }
    DeviceSource device = [this] { return QueryDevice(); };
    storage_ = std::make_unique<ProjectStorage>(device, state, log_);
    bus_ = std::make_unique<BusAccess>(device, ModuleConnection());
    server_ = std::make_unique<PipeServer>(state, *storage_, *bus_, dialog, extData_.Get(), &log_);
    storage_->LoadBlocks();

    const UINT started = launcher(path->c_str(), SW_SHOWNORMAL);
    if (started <= WinExecLastFailure) {
        log_.Log(ets3::TraceError, "The configurator's path %.110s is %.110s on this system", path->c_str(),
                 WinExecPath(path->c_str()).c_str());
        log_.Log(ets3::TraceError, "Cannot start the configurator %.150s: %s; reinstall or rebuild", path->c_str(),
                 WhyNotStarted(started));
        EndDialog(dialog, DialogFailed);
        return;
    }
    log_.Log(ets3::TraceInfo, "Configurator started: %.200s", path->c_str());
}

// The timer counts the silent polls that lead to idle messages, and gives
// the configurator its time to connect. After a request it sleeps through
// the polls that would only count; once the idle messages of a silence are
// written and the configurator is there, it stops until the next request,
// so that neither a pause nor an idle run costs a wake-up every tick.
void MyDeviceUi::OnTimer(HWND dialog)
{
    if (resting_ && server_) {
        server_->PassSilence();
        resting_ = false;
        SetTimer(dialog, PollTimerId, PollPeriodMs, nullptr);
    }
    const bool holding = server_ && server_->HoldsAnswer();
    PollOutcome outcome = ServePipe(dialog);
    // A held answer written on this tick ends its request's service: the
    // silence after it starts now.
    if (holding && outcome == PollOutcome::Idle && server_ && !server_->HoldsAnswer())
        outcome = PollOutcome::Served;
    if (ticking_ && pipeConnected_ && server_ && server_->Quiet()) {
        KillTimer(dialog, PollTimerId);
        ticking_ = false;
    }
    RestAfter(dialog, outcome);
}

// A request is served as soon as it arrives, not at the next tick.
void MyDeviceUi::OnPipeReady(HWND dialog) { RestAfter(dialog, ServePipe(dialog)); }

// A request served on the watched pipe starts a silence; one whose answer
// is held keeps the timer ticking until the answer has gone.
void MyDeviceUi::RestAfter(HWND dialog, PollOutcome outcome)
{
    if (outcome != PollOutcome::Served || !server_)
        return;
    if (server_->HoldsAnswer()) {
        SetTimer(dialog, PollTimerId, PollPeriodMs, nullptr);
        ticking_ = true;
        resting_ = false;
        return;
    }
    if (pipeWatched_ < 0)
        return;
    SetTimer(dialog, PollTimerId, SilenceMs, nullptr);
    ticking_ = true;
    resting_ = true;
}

void MyDeviceUi::WatchPipe(HWND dialog)
{
    const int descriptor = PipeWaitDescriptor(pipe_);
    if (descriptor == pipeWatched_)
        return;
    if (pipeWatched_ >= 0)
        UnwatchDescriptor(pipeWatched_);
    pipeWatched_ = WatchDescriptor(dialog, descriptor, PipeReadyMessage) ? descriptor : -1;
}

PollOutcome MyDeviceUi::ServePipe(HWND dialog)
{
    if (!server_)
        return PollOutcome::Idle;
    if (!pipeConnected_) {
        if (ConnectNamedPipe(pipe_, nullptr)) {
            pipeConnected_ = true;
            // Requests are served as they arrive from now on. The listening
            // end is left to the tick: a second host starting up probes it
            // with a connection it closes at once, and accepting that on the
            // spot would take the probe for the configurator.
            WatchPipe(dialog);
        } else if (GetTickCount() - startTicks_ >= ClientConnectLimitMs) {
            KillTimer(dialog, PollTimerId);
            log_.Log(ets3::TraceError, "The configurator did not open the pipe within %u s",
                     static_cast<unsigned>(ClientConnectLimitMs / 1000));
            EndDialog(dialog, DialogFailed);
            return PollOutcome::Idle;
        }
    }
    ShowWindow(dialog, SW_HIDE);
    const PollOutcome outcome = server_->Poll(pipe_);
    switch (outcome) {
    case PollOutcome::Close: FinishRun(dialog, false); break;
    case PollOutcome::ClientGone: FinishRun(dialog, true); break;
    default: break;
    }
    return outcome;
}

// Close, or a configurator that went away without it. A complete save is
// stored either way, so nothing the user saved is lost; a save cut short is
// not stored at all, and the run then ends as a failure that says so. A
// configurator gone right after its record's blocks may have been cut short
// before its script's: the two are one save, so neither is stored.
void MyDeviceUi::FinishRun(HWND dialog, bool clientGone)
{
    KillTimer(dialog, PollTimerId);
    const ServerState& state = ModuleState();
    if (clientGone && state.scriptMayFollow) {
        log_.Log(ets3::TraceError,
                 "The configurator ended without closing, right after its record's blocks, before its script's or "
                 "its Close: the record and the script are stored together or not at all, so nothing was stored");
        EndDialog(dialog, DialogFailed);
        return;
    }
    const StoreOutcome outcome = state.dataChanged ? storage_->Store() : StoreOutcome::NothingWritten;
    if (clientGone && outcome == StoreOutcome::Stored)
        log_.Log(ets3::TraceError, "The configurator ended without closing; its complete save (%s) was stored",
                 state.projectWritten && state.scriptWritten ? "the record and the script"
                 : state.projectWritten                      ? "the record"
                                                             : "the script");
    else if (clientGone)
        log_.Log(ets3::TraceError, "The configurator ended without closing; nothing was stored");
    const bool lost = outcome == StoreOutcome::SaveIncomplete || (clientGone && outcome != StoreOutcome::Stored);
    EndDialog(dialog, lost ? DialogFailed : DialogOk);
}

void MyDeviceUi::CleanUp()
{
    if (pipeWatched_ >= 0) {
        UnwatchDescriptor(pipeWatched_);
        pipeWatched_ = -1;
    }
    ticking_ = false;
    if (pipe_ != INVALID_HANDLE_VALUE) {
        CloseHandle(pipe_);
        pipe_ = INVALID_HANDLE_VALUE;
    }
    if (bus_)
        bus_->CloseIfOpen();
    server_.reset();
    bus_.reset();
    storage_.reset();
    dialog_ = nullptr;
}

}  // namespace norvex
