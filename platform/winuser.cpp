// Windows, messages, timers and modal dialogs on one thread. See winuser.h
// for the contract.
#include "platform/winuser.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <deque>
#include <map>
#include <optional>
#include <poll.h>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// DestroyWindow, SetTimer, PostMessageA and others report this through FindOrFail when a handle
// names no live window.
constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;

// One entry per live window or dialog. Dispatch prefers dialogProcedure over procedure, and
// EndDialog accepts a window only when dialogProcedure is set.
struct Window {
    std::string title;
    WNDPROC procedure = nullptr;
    DLGPROC dialogProcedure = nullptr;  // set for dialogs only
    HWND parent = nullptr;
    HWND owner = nullptr;
    bool visible = false;
    // Set before WM_DESTROY goes out, so a procedure that calls DestroyWindow again from inside
    // that message gets TRUE at once instead of recursing.
    bool destroying = false;
    bool ended = false;  // EndDialog was called
    // Means something only once ended is true; DialogBoxParamA then copies it out before it
    // destroys the dialog.
    INT_PTR result = 0;
    LONG_PTR userData = 0;
};

// A timer is identified by the pair of window and id. The due time is absolute, in milliseconds of
// whichever clock Clock() returned when it was set or last fired.
struct Timer {
    HWND window;
    UINT_PTR id;
    UINT elapse;
    TIMERPROC procedure;
    std::uint64_t due;
};

// The descriptor is borrowed: nothing here closes it. Unwatch it before closing, since poll flags
// a closed descriptor with POLLNVAL and ServeReadable passes any flag on as a message.
struct Watch {
    int descriptor;
    HWND window;
    UINT message;
};

struct Posted {
    HWND window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// Lets `clock` reach `deadline`, at once when it has.
void WaitUntilMs(Clock& clock, std::uint64_t deadline)
{
    const std::uint64_t now = clock.nowMs();
    if (deadline > now)
        clock.sleepMs(static_cast<unsigned>(std::min<std::uint64_t>(deadline - now, UINT32_MAX)));
}

// The system clock (steadyClock(), whose readings are the steady clock's
// milliseconds): sleeps until `deadline` (none: for ever) or until one of
// `watched` is readable.
void WaitUntilMsOrReadable(std::optional<std::uint64_t> deadline, std::vector<pollfd>& watched)
{
    using namespace std::chrono;
    const auto until = [](std::uint64_t ms) { return steady_clock::time_point(milliseconds(ms)); };
    if (watched.empty()) {
        if (deadline)
            std::this_thread::sleep_until(until(*deadline));
        return;
    }
    timespec timeout{};
    if (deadline) {
        const auto ns =
            std::max<std::int64_t>(0, duration_cast<nanoseconds>(until(*deadline) - steady_clock::now()).count());
        timeout = {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    }
    ::ppoll(watched.data(), watched.size(), deadline ? &timeout : nullptr, nullptr);
}

struct State {
    std::map<std::uintptr_t, Window> windows;
    std::uintptr_t nextWindow = 1;
    std::vector<Timer> timers;
    UINT_PTR nextTimerId = 1;
    std::vector<Watch> watches;
    std::deque<Posted> queue;
    std::map<std::string, UINT> registeredMessages;
    UINT nextRegisteredMessage = 0xC000;
    Clock* clock = nullptr;
    MessageBoxHandler messageBoxHandler;
};

// Built on first use and shared by everything in the file. There is no lock, so all calls must
// come from the one thread that runs the messages.
State& S()
{
    static State state;
    return state;
}

Clock& MessageClock()
{
    auto& s = S();
    return s.clock ? *s.clock : steadyClock();
}

std::uintptr_t Key(HWND window) { return reinterpret_cast<std::uintptr_t>(window); }

// Valid until the window is erased; look it up again after calling out.
Window* Find(HWND window)
{
    if (!window)
        return nullptr;
    auto& windows = S().windows;
    auto it = windows.find(Key(window));
    return it == windows.end() ? nullptr : &it->second;
}

// Like Find, but sets the last error on a miss. Use Find where a missing window is an ordinary
// answer, as in IsWindow.
Window* FindOrFail(HWND window)
{
    Window* w = Find(window);
    if (!w)
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return w;
}

HWND NewWindow(Window window)
{
    auto& s = S();
    HWND handle = reinterpret_cast<HWND>(s.nextWindow++);
    s.windows.emplace(Key(handle), std::move(window));
    return handle;
}

// Calls the procedure directly and returns its result; a window that has gone yields 0. The
// procedure may destroy any window, so callers must not use an earlier Window pointer afterwards.
// A dialog's messages never fall through to DefWindowProcA, so WM_CLOSE does not destroy a dialog
// by itself.
LRESULT Dispatch(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    Window* w = Find(window);
    if (!w)
        return 0;
    if (w->dialogProcedure)
        return w->dialogProcedure(window, message, wParam, lParam);
    if (w->procedure)
        return w->procedure(window, message, wParam, lParam);
    return DefWindowProcA(window, message, wParam, lParam);
}

std::vector<Timer>::iterator FindTimer(HWND window, UINT_PTR id)
{
    auto& timers = S().timers;
    return std::find_if(timers.begin(), timers.end(), [&](const Timer& t) { return t.window == window && t.id == id; });
}

// The next due time counts from now, not from the missed one, so a late timer fires once and does
// not catch up. With elapse 100 and due 1000, serving it at 1250 sets the next due time to 1350.
void FireTimer(Timer& timer, std::uint64_t now)
{
    // Re-armed before the call, so that the procedure may kill or reset it.
    timer.due = now + timer.elapse;
    // The call below may add or erase timers, which can invalidate the reference into the vector,
    // so it works from a copy.
    const Timer fired = timer;
    if (fired.procedure)
        fired.procedure(fired.window, WM_TIMER, fired.id, static_cast<DWORD>(now));
    else if (fired.window)
        Dispatch(fired.window, WM_TIMER, fired.id, 0);
}

enum class Served { Something, Nothing };

std::vector<pollfd> WatchedDescriptors()
{
    std::vector<pollfd> watched;
    // POLLRDHUP also wakes the loop when the peer closes its end, so the window hears of a hang-up
    // as well as of data.
    for (const Watch& w : S().watches)
        watched.push_back({w.descriptor, POLLIN | POLLRDHUP, 0});
    return watched;
}

// The first watched descriptor that is readable now, told to its window.
Served ServeReadable()
{
    std::vector<pollfd> watched = WatchedDescriptors();
    // A zero timeout makes this a look, not a wait. Readiness is reported again on each step until
    // the window consumes the input, and timers rank below it, so the message's handler has to
    // read what is there.
    if (watched.empty() || ::poll(watched.data(), watched.size(), 0) <= 0)
        return Served::Nothing;
    for (const pollfd& p : watched) {
        if (!p.revents)
            continue;
        auto& watches = S().watches;
        auto it = std::find_if(watches.begin(), watches.end(), [&](const Watch& w) { return w.descriptor == p.fd; });
        if (it == watches.end())
            continue;
        // Copied because the window's procedure may unwatch or add descriptors while it handles
        // the message.
        const Watch w = *it;
        Dispatch(w.window, w.message, static_cast<WPARAM>(w.descriptor), 0);
        return Served::Something;
    }
    return Served::Nothing;
}

// Nothing is ready: wait for the next timer or a watched descriptor.
void WaitForTimerOrInput(std::optional<std::uint64_t> deadline)
{
    auto& s = S();
    std::vector<pollfd> watched = WatchedDescriptors();
    if (!s.clock) {
        WaitUntilMsOrReadable(deadline, watched);
    } else if (deadline) {
        WaitUntilMs(*s.clock, *deadline);  // the descriptors were looked at just before
    } else {
        ::poll(watched.data(), watched.size(), -1);
    }
}

// One step of the loop: a posted message first, then a due timer (timers are
// the lowest priority, as on Windows). With `mayWait`, waits for the next
// timer when nothing is ready.
Served ServeOne(bool mayWait)
{
    auto& s = S();
    if (!s.queue.empty()) {
        Posted p = s.queue.front();
        s.queue.pop_front();
        if (p.window)
            Dispatch(p.window, p.message, p.wParam, p.lParam);
        return Served::Something;
    }
    if (ServeReadable() == Served::Something)
        return Served::Something;
    if (s.timers.empty() && s.watches.empty())
        return Served::Nothing;
    std::optional<std::uint64_t> deadline;
    if (!s.timers.empty()) {
        auto next = std::min_element(s.timers.begin(), s.timers.end(),
                                     [](const Timer& a, const Timer& b) { return a.due < b.due; });
        const std::uint64_t now = MessageClock().nowMs();
        if (next->due <= now) {
            FireTimer(*next, now);
            return Served::Something;
        }
        deadline = next->due;
    }
    if (!mayWait)
        return Served::Nothing;
    WaitForTimerOrInput(deadline);
    return Served::Something;
}

// The views need not end in a NUL, hence the explicit lengths. Whatever buttons the type asks for,
// the answer is IDOK.
int DefaultMessageBox(HWND, std::string_view text, std::string_view caption, UINT)
{
    std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(caption.size()), caption.data(),
                 static_cast<int>(text.size()), text.data());
    return IDOK;
}

}  // namespace

HWND CreateProcedureWindow(LPCSTR title, WNDPROC procedure, HWND parent, HWND owner, LPVOID createParam)
{
    if ((parent && !FindOrFail(parent)) || (owner && !FindOrFail(owner)))
        return nullptr;
    Window w;
    w.title = title ? title : "";
    w.procedure = procedure;
    w.parent = parent;
    w.owner = parent ? nullptr : owner;  // a child has a parent, never an owner
    HWND handle = NewWindow(std::move(w));
    // The window is already registered here, so its procedure can use the handle during WM_CREATE.
    // An answer of -1 refuses creation, and the procedure then still receives WM_DESTROY.
    if (Dispatch(handle, WM_CREATE, 0, reinterpret_cast<LPARAM>(createParam)) == -1) {
        DestroyWindow(handle);
        return nullptr;
    }
    return handle;
}

// The window hears WM_DESTROY first, while its handle and user data still work; then its children
// and owned windows go, and its own entry is erased last.
BOOL DestroyWindow(HWND window)
{
    Window* w = FindOrFail(window);
    if (!w)
        return FALSE;
    if (w->destroying)
        return TRUE;
    w->destroying = true;
    Dispatch(window, WM_DESTROY, 0, 0);

    auto& s = S();
    // Handles are collected first because the recursive calls erase entries from the map being
    // walked.
    std::vector<HWND> dependants;
    for (auto& [key, other] : s.windows)
        if (other.parent == window || other.owner == window)
            dependants.push_back(reinterpret_cast<HWND>(key));
    for (HWND dependant : dependants)
        DestroyWindow(dependant);

    // Done after WM_DESTROY and the dependants, so that timers, watches and messages added by
    // those handlers are removed too.
    std::erase_if(s.timers, [&](const Timer& t) { return t.window == window; });
    std::erase_if(s.watches, [&](const Watch& watch) { return watch.window == window; });
    std::erase_if(s.queue, [&](const Posted& p) { return p.window == window; });
    s.windows.erase(Key(window));
    return TRUE;
}

BOOL IsWindow(HWND window) { return Find(window) ? TRUE : FALSE; }

HWND GetParent(HWND window)
{
    Window* w = FindOrFail(window);
    if (!w)
        return nullptr;
    return w->parent ? w->parent : w->owner;
}

HWND GetWindow(HWND window, UINT command)
{
    Window* w = FindOrFail(window);
    if (!w || command != GW_OWNER)
        return nullptr;
    return w->owner;
}

// GA_ROOT climbs parents only, while GA_ROOTOWNER also crosses from a window to its owner. For a
// child C in a dialog D owned by M, GA_PARENT and GA_ROOT give D, and GA_ROOTOWNER gives M.
HWND GetAncestor(HWND window, UINT flags)
{
    Window* w = FindOrFail(window);
    if (!w)
        return nullptr;
    switch (flags) {
    case GA_PARENT: return w->parent;
    case GA_ROOT:
        while (w->parent) {
            window = w->parent;
            w = Find(window);
        }
        return window;
    case GA_ROOTOWNER:
        for (HWND up = GetParent(window); up; up = GetParent(up))
            window = up;
        return window;
    default: return nullptr;
    }
}

// Returns whether the window was visible before, not success. WM_SHOWWINDOW is sent only on a real
// change, after the flag is updated, so IsWindowVisible already gives the new state inside the
// handler.
BOOL ShowWindow(HWND window, int command)
{
    Window* w = FindOrFail(window);
    if (!w)
        return FALSE;
    const bool wasVisible = w->visible;
    const bool visible = command != SW_HIDE;
    if (visible != wasVisible) {
        w->visible = visible;
        Dispatch(window, WM_SHOWWINDOW, visible ? TRUE : FALSE, 0);
    }
    return wasVisible ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND window)
{
    Window* w = Find(window);
    return w && w->visible ? TRUE : FALSE;
}

// Returns the previous value, so 0 can mean either a failure or that nothing was stored before.
LONG_PTR SetWindowLongPtrA(HWND window, int index, LONG_PTR value)
{
    Window* w = FindOrFail(window);
    if (!w || index != GWLP_USERDATA)
        return 0;
    return std::exchange(w->userData, value);
}

LONG_PTR GetWindowLongPtrA(HWND window, int index)
{
    Window* w = FindOrFail(window);
    if (!w || index != GWLP_USERDATA)
        return 0;
    return w->userData;
}

// Names differing only in case share one number. Numbers run from 0xC000 to 0xFFFF, which allows
// 16,384 names; after that new names get 0, while known ones still resolve.
UINT RegisterWindowMessageA(LPCSTR name)
{
    if (!name || !*name)
        return 0;
    std::string key(name);
    // The cast to unsigned char matters: tolower is undefined for negative values other than EOF,
    // which a plain char can hold.
    for (char& c : key)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto& s = S();
    auto it = s.registeredMessages.find(key);
    if (it != s.registeredMessages.end())
        return it->second;
    if (s.nextRegisteredMessage > 0xFFFF)
        return 0;
    const UINT message = s.nextRegisteredMessage++;
    s.registeredMessages.emplace(std::move(key), message);
    return message;
}

LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!FindOrFail(window))
        return 0;
    return Dispatch(window, message, wParam, lParam);
}

// Only queues the message; it is delivered when a dialog loop or PumpWaitingMessages reaches it.
// SendMessageA calls the procedure before returning and overtakes anything queued.
BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (window && !FindOrFail(window))
        return FALSE;
    S().queue.push_back({window, message, wParam, lParam});
    return TRUE;
}

LRESULT DefWindowProcA(HWND window, UINT message, WPARAM, LPARAM)
{
    if (message == WM_CLOSE)
        DestroyWindow(window);
    return 0;
}

UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC procedure)
{
    if (window && !FindOrFail(window))
        return 0;
    auto& s = S();
    if (!window)
        id = s.nextTimerId++;
    elapse = std::max(elapse, USER_TIMER_MINIMUM);
    const std::uint64_t due = MessageClock().nowMs() + elapse;
    auto existing = FindTimer(window, id);
    if (existing != s.timers.end())
        *existing = {window, id, elapse, procedure, due};
    else
        s.timers.push_back({window, id, elapse, procedure, due});
    return id;
}

// Timers are fired straight from the list and never queued as WM_TIMER, so no leftover tick
// arrives after this returns TRUE.
BOOL KillTimer(HWND window, UINT_PTR id)
{
    auto& timers = S().timers;
    auto it = FindTimer(window, id);
    if (it == timers.end())
        return FALSE;
    timers.erase(it);
    return TRUE;
}

BOOL WatchDescriptor(HWND window, int descriptor, UINT message)
{
    if (descriptor < 0 || !FindOrFail(window))
        return FALSE;
    // A descriptor has at most one watch, so a new one takes over from the old, even one held by
    // another window. Invalid arguments return earlier and leave the old watch in place.
    UnwatchDescriptor(descriptor);
    S().watches.push_back({descriptor, window, message});
    return TRUE;
}

BOOL UnwatchDescriptor(int descriptor)
{
    return std::erase_if(S().watches, [&](const Watch& w) { return w.descriptor == descriptor; }) ? TRUE : FALSE;
}

// Runs a nested loop until the dialog ends, serving messages, timers and watches of all windows
// meanwhile. Returns EndDialog's result, or -1 when it cannot start, is destroyed without
// EndDialog, or has nothing left that could end it.
INT_PTR DialogBoxParamA(HINSTANCE, LPCSTR, HWND owner, DLGPROC procedure, LPARAM initParam)
{
    if (!procedure || (owner && !FindOrFail(owner)))
        return -1;
    Window w;
    w.title = "dialog";
    w.dialogProcedure = procedure;
    w.owner = owner;
    HWND dialog = NewWindow(std::move(w));
    Dispatch(dialog, WM_INITDIALOG, 0, initParam);

    std::optional<INT_PTR> result;
    for (;;) {
        Window* d = Find(dialog);
        if (!d)
            break;  // destroyed without EndDialog
        // Checked before serving, so a dialog ended during WM_INITDIALOG returns without handling
        // or waiting for anything else.
        if (d->ended) {
            result = d->result;
            break;
        }
        if (ServeOne(true) == Served::Nothing)
            break;  // no message and no timer: nothing could end the dialog
    }
    if (IsWindow(dialog))
        DestroyWindow(dialog);
    return result.value_or(-1);
}

// Only marks the dialog; its window lives on until the loop in DialogBoxParamA regains control and
// destroys it. An outer dialog ended from within a nested one therefore waits for the inner one to
// return.
BOOL EndDialog(HWND dialog, INT_PTR result)
{
    Window* d = FindOrFail(dialog);
    if (!d || !d->dialogProcedure)
        return FALSE;
    d->ended = true;
    d->result = result;
    return TRUE;
}

void PumpWaitingMessages()
{
    // Bounded by what is waiting now, so a timer or message that re-posts
    // itself cannot keep the caller here for ever.
    std::size_t budget = S().queue.size() + S().timers.size() + S().watches.size();
    while (budget-- > 0 && ServeOne(false) == Served::Something) {
    }
}

void SetMessageBoxHandler(MessageBoxHandler handler) { S().messageBoxHandler = std::move(handler); }

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type)
{
    // A string_view must not be built from a null pointer, so null text or caption becomes empty.
    std::string_view t = text ? text : "";
    std::string_view c = caption ? caption : "";
    auto& handler = S().messageBoxHandler;
    return handler ? handler(owner, t, c, type) : DefaultMessageBox(owner, t, c, type);
}

void SetMessageClock(Clock* clock) { S().clock = clock; }

void Sleep(DWORD milliseconds) { MessageClock().sleepMs(milliseconds); }

DWORD GetTickCount() { return static_cast<DWORD>(MessageClock().nowMs()); }
