// Windows stand-in: the standard interfaces an in-process object may answer
// besides its own: a context menu, property pages, error information.
//
// Contract:
// - Declared with Windows's identities and method order, so that positions
//   3.. follow IUnknown as on Windows.
// - Memory handed out through them (the page list of GetPages) is
//   CoTaskMemAlloc'ed and freed by the caller with CoTaskMemFree.
#pragma once

#include "platform/com.h"
#include "platform/oleauto.h"
#include "platform/winuser.h"

// How the host names the command it invokes: `lpVerb` is either a command
// offset made with MAKEINTRESOURCEA, or a verb text.
struct CMINVOKECOMMANDINFO {
    DWORD cbSize;
    DWORD fMask;
    HWND hwnd;
    LPCSTR lpVerb;
    LPCSTR lpParameters;
    LPCSTR lpDirectory;
    int nShow;
    DWORD dwHotKey;
    HANDLE hIcon;
};
using LPCMINVOKECOMMANDINFO = CMINVOKECOMMANDINFO*;

// QueryContextMenu flags (CMF_NORMAL: the ordinary menu).
inline constexpr UINT CMF_NORMAL = 0x00000000;
inline constexpr UINT CMF_DEFAULTONLY = 0x00000001;

// GetCommandString kinds.
inline constexpr UINT GCS_VERBA = 0x00000000;
inline constexpr UINT GCS_HELPTEXTA = 0x00000001;

// A value whose upper bits are zero is a number dressed as a text pointer.
inline bool IS_INTRESOURCE(LPCSTR text) { return (reinterpret_cast<std::uintptr_t>(text) >> 16) == 0; }
inline LPCSTR MAKEINTRESOURCEA(WORD number) { return reinterpret_cast<LPCSTR>(static_cast<std::uintptr_t>(number)); }

class IContextMenu : public IUnknown {
public:
    // 3: adds the object's items to `menu` from `indexMenu` on, with command
    // identifiers from `idCmdFirst`; answers how many identifiers it used.
    virtual HRESULT QueryContextMenu(HMENU menu, UINT indexMenu, UINT idCmdFirst, UINT idCmdLast, UINT flags) = 0;
    // 4: the item chosen, as an offset from `idCmdFirst` or as a verb.
    virtual HRESULT InvokeCommand(LPCMINVOKECOMMANDINFO info) = 0;
    // 5
    virtual HRESULT GetCommandString(UINT_PTR idCmd, UINT type, UINT* reserved, LPSTR name, UINT maxLength) = 0;

    static constexpr IID Iid = {0x000214E4, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

protected:
    ~IContextMenu() = default;
};

// A counted array of GUIDs; `pElems` is CoTaskMemAlloc'ed.
struct CAUUID {
    ULONG cElems;
    GUID* pElems;
};

class ISpecifyPropertyPages : public IUnknown {
public:
    // 3: the classes of the object's property pages.
    virtual HRESULT GetPages(CAUUID* pages) = 0;

    static constexpr IID Iid = {0xB196B28B, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};

protected:
    ~ISpecifyPropertyPages() = default;
};

class ISupportErrorInfo : public IUnknown {
public:
    // 3: S_OK when calls through `riid` may leave error information, S_FALSE otherwise.
    virtual HRESULT InterfaceSupportsErrorInfo(REFIID riid) = 0;

    static constexpr IID Iid = {0xDF0B3D60, 0x548F, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xC2, 0x29}};

protected:
    ~ISupportErrorInfo() = default;
};
