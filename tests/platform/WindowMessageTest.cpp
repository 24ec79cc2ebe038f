// Windows, messages, timers and the modal dialog loop, on a manual clock so
// that no test waits for real time.
#include "platform/winuser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Window handles are kept as plain values for comparison, so records of a window stay usable after
// it has been destroyed.
struct Received {
    HWND window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// What the procedures saw, in order; reset by each test.
std::vector<Received> received;

// Answers WM_USER with a value computed from wParam, so a test can tell that a result came from
// this procedure. Other messages get the default handling, which the WM_CLOSE test depends on.
LRESULT RecordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Recording comes before the default handling because that may re-enter this procedure:
    // WM_CLOSE destroys the window, and its WM_DESTROY must land behind WM_CLOSE in the list.
    received.push_back({window, message, wParam, lParam});
    if (message == WM_USER)
        return static_cast<LRESULT>(wParam * 2 + 1);
    return DefWindowProcA(window, message, wParam, lParam);
}

// An answer of -1 to WM_CREATE vetoes the creation of the window.
LRESULT RefusingProc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_CREATE ? -1 : 0; }

// Keeps the order of arrival. The result is empty for a window that received nothing, so callers
// using back() need a window whose WM_CREATE was recorded.
std::vector<UINT> MessagesFor(HWND window)
{
    std::vector<UINT> messages;
    for (const auto& r : received)
        if (r.window == window)
            messages.push_back(r.message);
    return messages;
}

// Puts the platform's message functions on a manual clock and destroys leftover windows, since
// windows, clock and message box handler are state that outlives a single test.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        received.clear();
        SetMessageClock(&clock);
    }
    void TearDown() override
    {
        // Destroying a window takes its children and owned windows along, so later handles in the
        // list may already be dead; hence the check before each call.
        for (HWND w : created)
            if (IsWindow(w))
                DestroyWindow(w);
        // The installed clock is a member of this fixture, so it has to be uninstalled before the
        // fixture goes away, and after the windows are gone.
        SetMessageClock(nullptr);
        // A handler may capture locals of the test by reference; it must not stay installed once
        // the test has ended.
        SetMessageBoxHandler({});
    }
    // A parent makes the new window a child, an owner makes it an owned top-level window, and with
    // neither it stands alone. The handle is noted for TearDown.
    HWND Create(HWND parent = nullptr, HWND owner = nullptr)
    {
        HWND w = CreateProcedureWindow("test", RecordingProc, parent, owner, nullptr);
        created.push_back(w);
        return w;
    }

    // Starts at 1000 ms, so the times expected below are 1000 plus what has elapsed: a first 10 ms
    // timer is due at 1010.
    ManualClock clock{1000};
    std::vector<HWND> created;
};

// Registered names get numbers from 0xC000 to 0xFFFF. The test fixes the range, the repeatability
// and the difference between names, but not the exact numbers; 0 means that the name was refused.
TEST_F(WindowTest, RegisteredMessageNumbersAreStable)
{
    const UINT app = RegisterWindowMessageA("ETS3:GETAPPPROC");
    EXPECT_GE(app, 0xC000u);
    EXPECT_LE(app, 0xFFFFu);
    EXPECT_EQ(RegisterWindowMessageA("ETS3:GETAPPPROC"), app);
    EXPECT_EQ(RegisterWindowMessageA("ets3:getappproc"), app) << "names ignore case";
    const UINT other = RegisterWindowMessageA("Lumar test message");
    EXPECT_GE(other, 0xC000u);
    EXPECT_NE(other, app);
    EXPECT_EQ(RegisterWindowMessageA("Lumar test message"), other);
    EXPECT_EQ(RegisterWindowMessageA(""), 0u);
    EXPECT_EQ(RegisterWindowMessageA(nullptr), 0u);
}

// Sending runs the procedure before the call returns, while posting only queues. WM_CREATE carries
// the creation parameter itself in lParam, not a pointer to a CREATESTRUCT as on Windows.
TEST_F(WindowTest, SendMessageCallsTheProcedureAtOnce)
{
    int marker = 0;
    HWND w = CreateProcedureWindow("main", RecordingProc, nullptr, nullptr, &marker);
    // Create() passes no creation parameter, so this window is made directly and must be noted for
    // TearDown by hand.
    created.push_back(w);
    ASSERT_TRUE(IsWindow(w));
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].message, WM_CREATE);
    EXPECT_EQ(received[0].lParam, reinterpret_cast<LPARAM>(&marker));

    // RecordingProc answers 20 * 2 + 1 = 41.
    EXPECT_EQ(SendMessageA(w, WM_USER, 20, 0), 41);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[1].window, w);
    EXPECT_EQ(received[1].wParam, 20u);

    EXPECT_TRUE(PostMessageA(w, WM_USER, 1, 0));
    EXPECT_EQ(received.size(), 2u) << "a posted message waits for the loop";
    PumpWaitingMessages();
    EXPECT_EQ(received.size(), 3u);

    EXPECT_EQ(SendMessageA(w, WM_CLOSE, 0, 0), 0);
    EXPECT_FALSE(IsWindow(w)) << "the default answer to WM_CLOSE destroys";
    EXPECT_EQ(MessagesFor(w).back(), WM_DESTROY);
    // A live window would answer 1 * 2 + 1 = 3 here; 0 shows that the procedure was not reached.
    EXPECT_EQ(SendMessageA(w, WM_USER, 1, 0), 0);
    EXPECT_FALSE(PostMessageA(w, WM_USER, 1, 0));
}

TEST_F(WindowTest, CreationRefusedByTheProcedureGivesNoWindow)
{
    EXPECT_EQ(CreateProcedureWindow("no", RefusingProc, nullptr, nullptr, nullptr), nullptr);
}

// Builds a chain that mixes both relations: main is the parent of child, child owns owned, and
// owned owns grandOwned. GA_ROOT follows parents alone and stops at grandOwned, while GA_ROOTOWNER
// goes on through owned and child up to main.
TEST_F(WindowTest, ParentsOwnersAndRootOwner)
{
    HWND main = Create();
    HWND child = Create(main);
    HWND owned = Create(nullptr, child);
    HWND grandOwned = Create(nullptr, owned);

    struct Case {
        const char* what;
        HWND got;
        HWND expected;
    } cases[] = {
        {"GetParent of a child", GetParent(child), main},
        {"GetParent of an owned window is its owner", GetParent(owned), child},
        {"GetWindow owner", GetWindow(owned, GW_OWNER), child},
        {"a child has no owner", GetWindow(child, GW_OWNER), nullptr},
        {"GA_PARENT ignores owners", GetAncestor(owned, GA_PARENT), nullptr},
        {"GA_ROOT of a child", GetAncestor(child, GA_ROOT), main},
        {"GA_ROOT stops at owners", GetAncestor(grandOwned, GA_ROOT), grandOwned},
        {"GA_ROOTOWNER walks owners and parents", GetAncestor(grandOwned, GA_ROOTOWNER), main},
        {"GA_ROOTOWNER of the top", GetAncestor(main, GA_ROOTOWNER), main},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.expected) << c.what;

    // The destruction has to spread along the chain: main takes child, child takes owned, owned
    // takes grandOwned.
    EXPECT_TRUE(DestroyWindow(main));
    for (HWND w : {main, child, owned, grandOwned})
        EXPECT_FALSE(IsWindow(w)) << "children and owned windows go with their window";
    for (HWND w : {main, child, owned, grandOwned})
        EXPECT_EQ(MessagesFor(w).back(), WM_DESTROY);
}

// ShowWindow returns whether the window was visible before the call: FALSE for the new, hidden
// window, then TRUE twice. The second SW_SHOW changes nothing and so sends no WM_SHOWWINDOW, which
// leaves two messages for three calls.
TEST_F(WindowTest, ShowWindowReportsChangesOnly)
{
    HWND w = Create();
    EXPECT_FALSE(ShowWindow(w, SW_SHOW));
    EXPECT_TRUE(ShowWindow(w, SW_SHOW));
    EXPECT_TRUE(ShowWindow(w, SW_HIDE));
    std::vector<Received> shows;
    for (const auto& r : received)
        if (r.message == WM_SHOWWINDOW)
            shows.push_back(r);
    ASSERT_EQ(shows.size(), 2u);
    EXPECT_EQ(shows[0].wParam, static_cast<WPARAM>(TRUE));
    EXPECT_EQ(shows[1].wParam, static_cast<WPARAM>(FALSE));
}

// The timer set at 1000 fires at 1010. The jump to 1065 passes the due times 1020 to 1060, yet
// yields a single WM_TIMER, so the total is 2 and not 6.
TEST_F(WindowTest, TimersFireOncePerPeriodWithoutPilingUp)
{
    HWND w = Create();
    ASSERT_EQ(SetTimer(w, 3, 10, nullptr), 3u);
    PumpWaitingMessages();
    // The one message is WM_CREATE.
    EXPECT_EQ(MessagesFor(w).size(), 1u) << "not due yet";
    clock.advance(10);
    PumpWaitingMessages();
    clock.advance(55);  // five periods missed
    PumpWaitingMessages();
    auto timers = std::count_if(received.begin(), received.end(), [](auto& r) { return r.message == WM_TIMER; });
    EXPECT_EQ(timers, 2);
    EXPECT_EQ(received.back().wParam, 3u);
    EXPECT_TRUE(KillTimer(w, 3));
    EXPECT_FALSE(KillTimer(w, 3));
    clock.advance(100);
    PumpWaitingMessages();
    // No message of any kind follows the last tick once the timer is killed, even with 100 ms gone
    // by.
    EXPECT_EQ(received.back().message, WM_TIMER);
    EXPECT_EQ(std::count_if(received.begin(), received.end(), [](auto& r) { return r.message == WM_TIMER; }), 2);
}

// Sleep moves the manual clock on instead of blocking: 1000 + 250 = 1250.
TEST_F(WindowTest, SleepAndTickCountFollowTheInstalledClock)
{
    const DWORD start = GetTickCount();
    EXPECT_EQ(start, 1000u);
    Sleep(250);
    EXPECT_EQ(GetTickCount(), 1250u);
}

// The dialog the plug-in runs: a 10 ms timer started on WM_INITDIALOG, ended
// from the fifth tick.
struct TickDialog {
    int ticks = 0;
    std::vector<std::uint64_t> tickTimes;
    ManualClock* clock = nullptr;
    // WM_NULL stands for "no message seen yet".
    UINT first = WM_NULL;
    LPARAM initParam = 0;
};
// The dialog procedure is a plain function without a context argument, so it finds its state here.
// The pointer must be set before the dialog runs and cleared before the test's local state goes
// out of scope.
TickDialog* tickDialog = nullptr;

INT_PTR TickDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (tickDialog->first == WM_NULL)
        tickDialog->first = message;
    switch (message) {
    case WM_INITDIALOG:
        tickDialog->initParam = lParam;
        SetTimer(dialog, 1, 10, nullptr);
        return TRUE;
    case WM_TIMER:
        if (wParam != 1)
            return FALSE;
        tickDialog->tickTimes.push_back(tickDialog->clock->nowMs());
        // The value given to EndDialog on the fifth tick becomes the return value of
        // DialogBoxParamA.
        if (++tickDialog->ticks == 5)
            EndDialog(dialog, 7);
        return TRUE;
    default: return FALSE;
    }
}

// Nothing in the test or the procedure advances the clock. The modal loop itself must move it to
// the next due time, which gives ticks at exactly 1010 to 1050.
TEST_F(WindowTest, ModalDialogRunsItsTimerUntilEndDialog)
{
    HWND host = Create();
    TickDialog state;
    state.clock = &clock;
    tickDialog = &state;

    EXPECT_EQ(DialogBoxParamA(nullptr, "IDD_HIDDEN", host, TickDialogProc, 1234), 7);

    EXPECT_EQ(state.first, WM_INITDIALOG);
    EXPECT_EQ(state.initParam, 1234);
    EXPECT_EQ(state.ticks, 5);
    const std::vector<std::uint64_t> expected = {1010, 1020, 1030, 1040, 1050};
    EXPECT_EQ(state.tickTimes, expected) << "one tick per 10 ms of the injected clock";
    EXPECT_TRUE(IsWindow(host));
    tickDialog = nullptr;
}

// Posted messages reach the dialog before a timer does, and the dialog is a
// window owned by its host.
struct PostingDialog {
    // Filled before the switch, so messages the procedure does not handle, such as WM_DESTROY, are
    // listed too.
    std::vector<UINT> seen;
    HWND rootOwner = nullptr;
};
PostingDialog* postingDialog = nullptr;

INT_PTR PostingDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    postingDialog->seen.push_back(message);
    switch (message) {
    case WM_INITDIALOG:
        postingDialog->rootOwner = GetAncestor(dialog, GA_ROOTOWNER);
        SetTimer(dialog, 1, 10, nullptr);
        // The value 100 is not IDCANCEL, so this command is recorded without ending the dialog.
        PostMessageA(dialog, WM_COMMAND, 100, 0);
        return TRUE;
    // The tick ends the dialog indirectly, through a posted command, so that a second WM_COMMAND
    // must follow the WM_TIMER.
    case WM_TIMER: PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0); return TRUE;
    case WM_COMMAND:
        if (wParam == IDCANCEL)
            EndDialog(dialog, IDCANCEL);
        return TRUE;
    default: return FALSE;
    }
}

TEST_F(WindowTest, ModalDialogServesPostedMessagesBeforeTimers)
{
    HWND host = Create();
    PostingDialog state;
    postingDialog = &state;
    EXPECT_EQ(DialogBoxParamA(nullptr, nullptr, host, PostingDialogProc, 0), IDCANCEL);
    // In order: the start, command 100 posted during it, the tick, the IDCANCEL command posted by
    // the tick, and the destruction before DialogBoxParamA returns.
    const std::vector<UINT> expected = {WM_INITDIALOG, WM_COMMAND, WM_TIMER, WM_COMMAND, WM_DESTROY};
    EXPECT_EQ(state.seen, expected);
    EXPECT_EQ(state.rootOwner, host);
    postingDialog = nullptr;
}

// A dialog that watches one end of a socket pair, and on every tick writes a
// message into it from the other end.
inline constexpr UINT ReadyMessage = WM_USER + 5;

struct WatchingDialog {
    int watched = -1;
    int peer = -1;
    bool withTimer = true;
    ManualClock* clock = nullptr;
    std::vector<std::pair<UINT, std::uint64_t>> seen;  // message, clock reading
};
WatchingDialog* watchingDialog = nullptr;

INT_PTR WatchingDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    WatchingDialog& d = *watchingDialog;
    switch (message) {
    case WM_INITDIALOG:
        if (d.withTimer)
            SetTimer(dialog, 1, 10, nullptr);
        WatchDescriptor(dialog, d.watched, ReadyMessage);
        return TRUE;
    // The byte sent here makes the watched end readable, so ReadyMessage should follow at the same
    // clock reading.
    case WM_TIMER:
        d.seen.emplace_back(message, d.clock->nowMs());
        ::send(d.peer, "t", 1, 0);
        return TRUE;
    case ReadyMessage: {
        d.seen.emplace_back(message, d.clock->nowMs());
        char byte = 0;
        // wParam carries the watched descriptor. Reading takes the message out of the socket,
        // which would otherwise stay readable; MSG_DONTWAIT keeps the dialog from blocking if
        // nothing is there. A result of 0 means the peer has closed.
        const ssize_t n = ::recv(static_cast<int>(wParam), &byte, 1, MSG_DONTWAIT);
        if (n == 0 || d.seen.size() == 3)
            EndDialog(dialog, n == 0 ? 5 : 3);  // the peer hung up, or enough seen
        return TRUE;
    }
    default: return FALSE;
    }
}

// Adds a connected socket pair to the window fixture: ends[0] is watched by the dialog, ends[1] is
// the side that writes or hangs up.
class WatchTest : public WindowTest {
protected:
    void SetUp() override
    {
        // The base set-up comes first because it clears the message list and installs the clock
        // that the dialog state refers to.
        WindowTest::SetUp();
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ends), 0);
        state.watched = ends[0];
        state.peer = ends[1];
        state.clock = &clock;
        watchingDialog = &state;
    }
    void TearDown() override
    {
        watchingDialog = nullptr;
        for (int e : ends)
            if (e >= 0)
                ::close(e);
        WindowTest::TearDown();
    }
    // An end of -1 is not open, and TearDown skips it.
    int ends[2] = {-1, -1};
    WatchingDialog state;
};

// What arrives is served at once: neither the first message (already
// waiting) nor the one written on the tick waits for the next tick.
TEST_F(WatchTest, AReadableDescriptorIsServedWithoutWaitingForATimer)
{
    ASSERT_EQ(::send(ends[1], "m", 1, 0), 1);
    EXPECT_EQ(DialogBoxParamA(nullptr, nullptr, nullptr, WatchingDialogProc, 0), 3);
    // The message sent beforehand is served at 1000, before any timer is due. The tick at 1010
    // writes another, served at 1010 and not at 1020; as the third entry it ends the dialog with
    // 3.
    const std::vector<std::pair<UINT, std::uint64_t>> expected = {
        {ReadyMessage, 1000}, {WM_TIMER, 1010}, {ReadyMessage, 1010}};
    EXPECT_EQ(state.seen, expected);
}

// A watched descriptor alone keeps the dialog waiting (it is not "nothing
// to wait for"); a peer that hangs up wakes it too.
TEST_F(WatchTest, ADialogWaitsOnADescriptorAloneAndWakesWhenThePeerHangsUp)
{
    state.withTimer = false;
    ::close(ends[1]);
    // Keeps TearDown from closing the same descriptor number a second time.
    ends[1] = -1;
    EXPECT_EQ(DialogBoxParamA(nullptr, nullptr, nullptr, WatchingDialogProc, 0), 5);
    ASSERT_EQ(state.seen.size(), 1u);
    EXPECT_EQ(state.seen[0].first, ReadyMessage);
    EXPECT_EQ(UnwatchDescriptor(ends[0]), FALSE) << "the watch ended with the dialog";
}

// RecordingProc never reads the byte, so the descriptor stays readable throughout. One pump still
// delivers a single ReadyMessage, and after the watch is ended a further pump delivers none.
TEST_F(WatchTest, AnEndedWatchIsNoLongerServed)
{
    HWND window = Create();
    EXPECT_EQ(WatchDescriptor(window, -1, ReadyMessage), FALSE);
    EXPECT_EQ(WatchDescriptor(nullptr, ends[0], ReadyMessage), FALSE);
    ASSERT_EQ(WatchDescriptor(window, ends[0], ReadyMessage), TRUE);
    ASSERT_EQ(::send(ends[1], "m", 1, 0), 1);
    PumpWaitingMessages();
    EXPECT_EQ(MessagesFor(window), (std::vector<UINT>{WM_CREATE, ReadyMessage}));
    EXPECT_EQ(received.back().wParam, static_cast<WPARAM>(ends[0]));

    EXPECT_EQ(UnwatchDescriptor(ends[0]), TRUE);
    PumpWaitingMessages();  // still readable, but no longer watched
    EXPECT_EQ(MessagesFor(window).size(), 2u);
}

INT_PTR IdleDialogProc(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

// Without a timer, a posted message or a watched descriptor nothing could ever wake the loop, so
// the call must return -1 rather than hang. A missing procedure gives -1 as well.
TEST_F(WindowTest, ModalDialogWithNothingToWaitForFails)
{
    EXPECT_EQ(DialogBoxParamA(nullptr, nullptr, nullptr, IdleDialogProc, 0), -1);
    EXPECT_EQ(DialogBoxParamA(nullptr, nullptr, nullptr, nullptr, 0), -1);
}

TEST_F(WindowTest, MessageBoxGoesToTheInstalledHandler)
{
    HWND owner = Create();
    std::string shown;
    SetMessageBoxHandler([&](HWND from, std::string_view text, std::string_view caption, UINT type) {
        EXPECT_EQ(from, owner);
        EXPECT_EQ(type, MB_YESNO | MB_ICONQUESTION);
        // Joining both strings in a fixed order would reveal a swap of text and caption.
        shown = std::string(caption) + "|" + std::string(text);
        return IDNO;
    });
    EXPECT_EQ(MessageBoxA(owner, "Overwrite?", "Norvex", MB_YESNO | MB_ICONQUESTION), IDNO);
    EXPECT_EQ(shown, "Norvex|Overwrite?");

    // With no handler installed, the box is written to stderr as "caption: text" and an MB_OK box
    // answers IDOK.
    SetMessageBoxHandler({});
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(MessageBoxA(owner, "Done", "Norvex", MB_OK), IDOK);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Norvex: Done\n");
}

}  // namespace
