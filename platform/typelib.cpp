// Type libraries as registry entries. See typelib.h for the contract.
#include "platform/typelib.h"

#include "platform/comobject.h"
#include "platform/registry.h"

#include <cstdio>
#include <filesystem>
#include <new>
#include <string>

#include <dlfcn.h>

namespace {

// Turns the TypeLibResource a module exports into an ITypeLib, and writes or removes the registry
// entries that describe such a library. LoadTypeLib finds the exported resource, copies it into a
// TypeLib and lets go of the module, so the object does not depend on the module staying loaded.
// RegisterTypeLib works through the ITypeLib interface alone, reading attributes and texts and
// storing each as the default value of its own key. UnRegisterTypeLib needs no library object: it
// rebuilds the same key names from the GUID and version numbers, so both directions must share
// LibraryKey and VersionName.
class TypeLib final : public ComObject<TypeLib, ITypeLib> {
public:
    explicit TypeLib(const TypeLibResource& resource)
        : attributes_{resource.libid,        resource.lcid,         SYS_NATIVE,
                      resource.majorVersion, resource.minorVersion, resource.flags},
          name_(OleFromUtf8(resource.name ? resource.name : "")),
          helpText_(OleFromUtf8(resource.helpText ? resource.helpText : ""))
    {}

    // Each call hands out a fresh heap copy, which the caller must give back through
    // ReleaseTLibAttr because it is freed with delete.
    HRESULT GetLibAttr(TLIBATTR** attributes) override
    {
        if (!attributes)
            return E_INVALIDARG;
        *attributes = new (std::nothrow) TLIBATTR(attributes_);
        return *attributes ? S_OK : E_OUTOFMEMORY;
    }
    void ReleaseTLibAttr(TLIBATTR* attributes) override { delete attributes; }

    HRESULT GetDocumentation(INT index, BSTR* name, BSTR* docString, DWORD* helpContext, BSTR* helpFile) override
    {
        if (index != -1)
            return TYPE_E_ELEMENTNOTFOUND;
        if (name)
            *name = SysAllocString(name_.c_str());
        if (docString)
            *docString = SysAllocString(helpText_.c_str());
        if (helpContext)
            *helpContext = 0;
        if (helpFile)
            *helpFile = nullptr;
        return S_OK;
    }

private:
    friend struct ComDeleter<TypeLib>;
    ~TypeLib() = default;

    const TLIBATTR attributes_;
    const std::wstring name_;
    const std::wstring helpText_;
};

const char* PlatformName(SYSKIND platform)
{
    switch (platform) {
    case SYS_WIN16: return "win16";
    case SYS_WIN32: return "win32";
    case SYS_MAC: return "mac";
    case SYS_WIN64: return "win64";
    }
    return "win32";
}

std::string Hex(unsigned value)
{
    // Eight hex digits of a 32-bit value plus the terminating zero.
    char text[9];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
}

std::string LibraryKey(REFGUID libid) { return "TypeLib\\" + FormatGuid(libid); }

// Both parts are hex without padding: version 1.10 becomes "1.a".
std::string VersionName(WORD major, WORD minor) { return Hex(major) + "." + Hex(minor); }

// Creates `key` under HKEY_CLASSES_ROOT and sets its default value, or `name`.
bool WriteText(const std::string& key, const char* name, const std::string& text)
{
    HKEY handle = nullptr;
    if (RegCreateKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                        &handle, nullptr) != ERROR_SUCCESS)
        return false;
    // A null name selects the key's default value. The size counts the terminating zero, so "ab"
    // is passed as 3 bytes.
    const LSTATUS status = RegSetValueExA(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                          static_cast<DWORD>(text.size() + 1));
    RegCloseKey(handle);
    return status == ERROR_SUCCESS;
}

// The text tools show for the library: its help text, else its name.
std::string ShownText(ITypeLib& library)
{
    Bstr name;
    Bstr helpText;
    library.GetDocumentation(-1, name.Out(), helpText.Out(), nullptr, nullptr);
    return (SysStringLen(helpText.Get()) ? helpText : name).Utf8();
}

}  // namespace

HRESULT LoadTypeLib(LPCOLESTR file, ITypeLib** library)
{
    if (!library || !file)
        return E_INVALIDARG;
    *library = nullptr;
    const std::string path = Utf8FromOle(file);
    // RTLD_NOLOAD yields a handle only if the module is already in the process. Either dlopen
    // takes a reference, so the single dlclose below balances both paths.
    void* module = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
    if (!module)
        module = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!module)
        return TYPE_E_CANTLOADLIBRARY;
    const auto* resource = static_cast<const TypeLibResource*>(dlsym(module, TypeLibResourceSymbol));
    // The library copies what it needs: the module may go once it is closed.
    ComPtr<TypeLib> loaded = resource ? MakeCom<TypeLib>(*resource) : nullptr;
    // From here on resource may point into unmapped memory; it is only compared with null.
    dlclose(module);
    if (!resource)
        return TYPE_E_CANTLOADLIBRARY;
    return HandOut(loaded, library);
}

HRESULT RegisterTypeLib(ITypeLib* library, LPCOLESTR fullPath, LPCOLESTR helpDir)
{
    if (!library || !fullPath)
        return E_INVALIDARG;
    TLIBATTR* attributes = nullptr;
    if (HRESULT hr = library->GetLibAttr(&attributes); FAILED(hr))
        return hr;
    // Copied by value so that the library's allocation can be returned before any step that might
    // leave early.
    const TLIBATTR a = *attributes;
    library->ReleaseTLibAttr(attributes);

    const std::string path = Utf8FromOle(fullPath);
    // Without a help folder, "/opt/x/lib.so" gives "/opt/x".
    const std::string helpFolder = helpDir ? Utf8FromOle(helpDir) : std::filesystem::path(path).parent_path().string();
    const std::string version = LibraryKey(a.guid) + "\\" + VersionName(a.wMajorVerNum, a.wMinorVerNum);
    // The chain stops at the first failed write. For version 1.10, lcid 0x409 and SYS_WIN64 the
    // path goes under "1.a\409\win64".
    const bool written = WriteText(version, nullptr, ShownText(*library)) &&
                         WriteText(version + "\\FLAGS", nullptr, Hex(a.wLibFlags)) &&
                         WriteText(version + "\\" + Hex(a.lcid) + "\\" + PlatformName(a.syskind), nullptr, path) &&
                         WriteText(version + "\\HELPDIR", nullptr, helpFolder);
    return written ? S_OK : TYPE_E_REGISTRYACCESS;
}

HRESULT UnRegisterTypeLib(REFGUID libid, WORD majorVersion, WORD minorVersion, LCID, SYSKIND)
{
    HKEY libraryKey = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, LibraryKey(libid).c_str(), 0, KEY_ALL_ACCESS, &libraryKey) != ERROR_SUCCESS)
        return TYPE_E_REGISTRYACCESS;
    LSTATUS status = RegDeleteTreeA(libraryKey, VersionName(majorVersion, minorVersion).c_str());
    char anyVersion[256];
    DWORD length = sizeof anyVersion;
    // Asking for subkey 0 is enough to learn whether any version remains. Any answer other than
    // ERROR_NO_MORE_ITEMS, even an error, counts as one remaining, so the library key is kept in
    // doubt.
    const bool versionsLeft =
        RegEnumKeyExA(libraryKey, 0, anyVersion, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_NO_MORE_ITEMS;
    RegCloseKey(libraryKey);
    if (status == ERROR_SUCCESS && !versionsLeft)
        status = RegDeleteTreeA(HKEY_CLASSES_ROOT, LibraryKey(libid).c_str());
    return status == ERROR_SUCCESS ? S_OK : TYPE_E_REGISTRYACCESS;
}
