// MyDeviceUi as a COM object: its interface map, and the standard interfaces
// it answers besides the tool's (context menu, property pages, error info).
#include "MyDeviceUi.h"

#include <algorithm>
#include <iterator>

namespace norvex {
namespace {

template <class Interface>
IUnknown* As(MyDeviceUi* self)
{
    return static_cast<Interface*>(self);
}

struct InterfaceEntry {
    const IID& iid;
    IUnknown* (*cast)(MyDeviceUi*);
};

// In map order; IUnknown is answered with the first entry, so the object's
// identity never depends on which interface was asked for it.
const InterfaceEntry InterfaceMap[] = {
    {IContextMenu::Iid, &As<IContextMenu>},
    {ISpecifyPropertyPages::Iid, &As<ISpecifyPropertyPages>},
    {ets3::IEts3DeviceUi::Iid, &As<ets3::IEts3DeviceUi>},
    {ISupportErrorInfo::Iid, &As<ISupportErrorInfo>},
};

const InterfaceEntry* FindInterface(REFIID riid)
{
    if (riid == IUnknown::Iid)
        return &InterfaceMap[0];
    for (const InterfaceEntry& entry : InterfaceMap)
        if (entry.iid == riid)
            return &entry;
    return nullptr;
}

// The property pages the object lists; none of them is served here.
constexpr CLSID PageClasses[] = {CLSID_MyDevicePage};

}  // namespace

HRESULT MyDeviceUi::QueryInterface(REFIID riid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    const InterfaceEntry* entry = FindInterface(riid);
    if (!entry)
        return E_NOINTERFACE;
    IUnknown* found = entry->cast(this);
    found->AddRef();
    *object = found;
    return S_OK;
}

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
