// MyDeviceUi as a COM object: the standard interfaces it answers besides the
// tool's (context menu, property pages, error info). Its interface map is
// the base list in MyDeviceUi.h.
#include "plugin/MyDeviceUi.h"
#include "plugin/NorvexClass.h"

#include <algorithm>
#include <iterator>

namespace norvex {
namespace {

// The property pages the object lists; none of them is served here.
constexpr CLSID PageClasses[] = {CLSID_MyDevicePage};

}  // namespace

HRESULT MyDeviceUi::QueryContextMenu(HMENU menu, UINT indexMenu, UINT idCmdFirst, UINT, UINT)
{
    UINT used = 0;
    for (const MenuCommand& command : MenuCommands) {
        InsertMenuA(menu, indexMenu + used, MF_BYPOSITION | MF_STRING, idCmdFirst + used, command.item);
        ++used;
    }
    // The host learns how many identifiers from idCmdFirst on the items
    // took; it hands a chosen one back as its offset, 0 or 1.
    return MAKE_HRESULT(SEVERITY_SUCCESS, FACILITY_NULL, used);
}

HRESULT MyDeviceUi::InvokeCommand(LPCMINVOKECOMMANDINFO info)
{
    if (!info)
        return E_INVALIDARG;
    // The items have no verbs: a command given by name is none of ours.
    if (!IS_INTRESOURCE(info->lpVerb))
        return E_NOTIMPL;
    const auto offset = reinterpret_cast<std::uintptr_t>(info->lpVerb);
    if (offset >= std::size(MenuCommands))
        return E_NOTIMPL;
    const MenuCommand& command = MenuCommands[offset];
    MessageBoxA(nullptr, command.message, MenuMessageCaption, MB_TASKMODAL);
    return command.result;
}

HRESULT MyDeviceUi::GetCommandString(UINT_PTR, UINT, UINT*, LPSTR, UINT) { return E_NOTIMPL; }

HRESULT MyDeviceUi::GetPages(CAUUID* pages)
{
    if (!pages)
        return E_POINTER;
    *pages = CAUUID{0, nullptr};
    auto* classes = static_cast<GUID*>(CoTaskMemAlloc(sizeof PageClasses));
    if (!classes)
        return E_OUTOFMEMORY;
    std::copy(std::begin(PageClasses), std::end(PageClasses), classes);
    *pages = CAUUID{static_cast<ULONG>(std::size(PageClasses)), classes};
    return S_OK;
}

// The object never sets error information, whatever the interface.
HRESULT MyDeviceUi::InterfaceSupportsErrorInfo(REFIID) { return S_FALSE; }

}  // namespace norvex
