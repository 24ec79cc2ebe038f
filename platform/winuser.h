// Windows stand-in: windows, messages, timers, modal dialogs and message
// boxes, for a host and a plug-in that run on one thread.
//
// Contract:
// - Single-threaded: every call here must come from the thread that runs the
//   message loop. What wakes a waiting loop is a timer coming due or a
//   watched descriptor becoming readable (WatchDescriptor); nothing waits for
//   another thread.
// - A window is a handle with a procedure, a parent and an owner. Handles are
//   never reused, so a stale one is simply invalid (IsWindow is FALSE).
// - SendMessageA calls the target's procedure at once and returns its result.
//   PostMessageA queues; the queue and the timers are served by the modal
//   loop of DialogBoxParamA or by PumpWaitingMessages.
// - Time comes from one clock (SetMessageClock, common/Clock.h). The default
//   is the system's monotonic clock; tests install a ManualClock, and then
//   every wait (the loop's wait for the next timer, Sleep) moves that clock
//   instead of sleeping, so timer-driven code runs at once and repeatably.
// - Message boxes go to one handler the host installs (SetMessageBoxHandler).
#pragma once

#include "common/Clock.h"
#include "platform/win32.h"

#include <cstdint>
#include <functional>
#include <string_view>

struct HWND__;
using HWND = HWND__*;
using HINSTANCE = void*;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using INT_PTR = std::intptr_t;
using UINT_PTR = std::uintptr_t;
using LONG_PTR = std::intptr_t;

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
// Answers TRUE for a message it handled, FALSE to leave it to the default.
using DLGPROC = INT_PTR (*)(HWND, UINT, WPARAM, LPARAM);
// lParam of WM_TIMER: the procedure given to SetTimer, when there was one.
using TIMERPROC = void (*)(HWND, UINT, UINT_PTR, DWORD);

inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_SHOWWINDOW = 0x0018;
inline constexpr UINT WM_INITDIALOG = 0x0110;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_USER = 0x0400;

inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

inline constexpr UINT MB_OK = 0x00000000;
inline constexpr UINT MB_OKCANCEL = 0x00000001;
inline constexpr UINT MB_YESNO = 0x00000004;
inline constexpr UINT MB_ICONERROR = 0x00000010;
inline constexpr UINT MB_ICONQUESTION = 0x00000020;
inline constexpr UINT MB_ICONWARNING = 0x00000030;
inline constexpr UINT MB_ICONINFORMATION = 0x00000040;
inline constexpr UINT MB_TASKMODAL = 0x00002000;

inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOW = 5;

inline constexpr UINT GW_OWNER = 4;
inline constexpr UINT GA_PARENT = 1;
inline constexpr UINT GA_ROOT = 2;
inline constexpr UINT GA_ROOTOWNER = 3;

inline constexpr int GWLP_USERDATA = -21;

// Windows never fires a timer more often than this.
inline constexpr UINT USER_TIMER_MINIMUM = 10;

// Our own creation call, standing in for CreateWindowEx with a registered
// class. The procedure receives WM_CREATE with lParam = `createParam` (not a
// CREATESTRUCT); answering -1 destroys the window and the call returns null.
// A window with a parent is a child; `owner` is for top-level windows.
HWND CreateProcedureWindow(LPCSTR title, WNDPROC procedure, HWND parent, HWND owner, LPVOID createParam);
// Sends WM_DESTROY to the window, then destroys its children and the windows
// it owns, kills its timers and drops its posted messages.
BOOL DestroyWindow(HWND window);
BOOL IsWindow(HWND window);
// The parent; for a top-level window, its owner (as for owned pop-ups).
HWND GetParent(HWND window);
// GW_OWNER only.
HWND GetWindow(HWND window, UINT command);
// GA_PARENT: the parent. GA_ROOT: the top of the parent chain. GA_ROOTOWNER:
// the top of the chain GetParent walks, parents and owners alike.
HWND GetAncestor(HWND window, UINT flags);
// Sends WM_SHOWWINDOW when the visibility changes; answers whether the
// window was visible before.
BOOL ShowWindow(HWND window, int command);
BOOL IsWindowVisible(HWND window);
LONG_PTR SetWindowLongPtrA(HWND window, int index, LONG_PTR value);
LONG_PTR GetWindowLongPtrA(HWND window, int index);

// The same name (ignoring ASCII case) always gives the same number, from
// 0xC000 upwards. 0 for a null or empty name.
UINT RegisterWindowMessageA(LPCSTR name);

// 0 for an invalid window. A dialog answers what its dialog procedure answered.
LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// FALSE for an invalid non-null window. A message for no window is dropped
// when it is served.
BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// WM_CLOSE destroys the window; everything else answers 0.
LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// A timer fires once per period at most; periods missed while the loop was
// busy do not pile up. A period under USER_TIMER_MINIMUM is raised to it.
// With a window, the answer is `id` and setting it again restarts it; without
// one, a fresh id is chosen. 0 for an invalid window.
UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC procedure);
BOOL KillTimer(HWND window, UINT_PTR id);

// Our own addition, in the manner of WSAAsyncSelect: while `descriptor` is
// readable (or its peer has hung up), the loop sends `message` to `window`
// with wParam = the descriptor, before any due timer and without waiting for
// one; a procedure that leaves the descriptor readable gets the message again
// at the loop's next step. Watching a descriptor again replaces its window
// and message. The watch ends with UnwatchDescriptor or when the window is
// destroyed; end it before closing the descriptor. FALSE for an invalid
// window or a negative descriptor.
BOOL WatchDescriptor(HWND window, int descriptor, UINT message);
BOOL UnwatchDescriptor(int descriptor);

// Creates a hidden dialog owned by `owner` (the template names no resource
// here and is ignored), sends WM_INITDIALOG with `initParam`, then serves
// posted messages and timers until EndDialog; destroys the dialog and answers
// the EndDialog result. -1 when the dialog could not be made, was destroyed
// without EndDialog, or waits with no timer and no watched descriptor left
// (nothing could ever end it). With the system clock the loop sleeps until
// the next timer or a watched descriptor; with a ManualClock it moves the
// clock to the next timer instead, and blocks on the descriptors only when no
// timer is left.
INT_PTR DialogBoxParamA(HINSTANCE instance, LPCSTR templateName, HWND owner, DLGPROC procedure, LPARAM initParam);
BOOL EndDialog(HWND dialog, INT_PTR result);

// Serves what is already posted, the watched descriptors already readable
// and the timers already due, without waiting.
// For a host that runs no dialog of its own.
void PumpWaitingMessages();

// The default handler prints "caption: text" to standard error and answers IDOK.
using MessageBoxHandler = std::function<int(HWND owner, std::string_view text, std::string_view caption, UINT type)>;
// An empty handler restores the default.
void SetMessageBoxHandler(MessageBoxHandler handler);
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);

// Menus: lists of items (a text and a command identifier, or a separator),
// built and read back; nothing is ever drawn. Same thread rule as windows.
// Handles are never reused, so a destroyed menu is simply invalid.
struct HMENU__;
using HMENU = HMENU__*;

inline constexpr UINT MF_STRING = 0x00000000;
inline constexpr UINT MF_BYCOMMAND = 0x00000000;
inline constexpr UINT MF_BYPOSITION = 0x00000400;
inline constexpr UINT MF_SEPARATOR = 0x00000800;

inline constexpr DWORD ERROR_INVALID_MENU_HANDLE = 1401;
inline constexpr DWORD ERROR_MENU_ITEM_NOT_FOUND = 1456;

HMENU CreatePopupMenu();
BOOL DestroyMenu(HMENU menu);
// MF_BYPOSITION: before the item at `position`; a position past the end
// (such as -1) appends. MF_BYCOMMAND: before the item whose identifier is
// `position` (ERROR_MENU_ITEM_NOT_FOUND when there is none). The item is
// `text` with identifier `id`, or a separator (MF_SEPARATOR). Other flags
// are refused with ERROR_INVALID_PARAMETER.
BOOL InsertMenuA(HMENU menu, UINT position, UINT flags, UINT_PTR id, LPCSTR text);
// -1 for an invalid menu.
int GetMenuItemCount(HMENU menu);
// The identifier of the item at `position`: 0 for a separator, -1 (as UINT)
// past the end or for an invalid menu.
UINT GetMenuItemID(HMENU menu, int position);
// Copies at most `maxCount` - 1 characters of the item's text and a zero;
// answers the characters copied, or with `text` null the text's length.
// 0 when there is no such item. `flags`: MF_BYPOSITION or MF_BYCOMMAND.
int GetMenuStringA(HMENU menu, UINT item, LPSTR text, int maxCount, UINT flags);

// The clock behind timers, Sleep and GetTickCount. Not owned; the clock must
// outlive its use. Null restores the system clock (steadyClock()).
void SetMessageClock(Clock* clock);

void Sleep(DWORD milliseconds);
// Milliseconds since an arbitrary start; wraps after 49.7 days like the original.
DWORD GetTickCount();
