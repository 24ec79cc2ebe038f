// Windows stand-in: type libraries, only as far as a COM server registers
// and unregisters the one it carries.
//
// Contract:
// - There is no type-library format here. A module carries its library as a
//   TypeLibResource exported under the name TypeLibResourceSymbol, where a
//   Windows module has its TYPELIB resource 1. LoadTypeLib reads it from the
//   module file (a module already loaded is used as it is; another one is
//   loaded for the call and let go again) and answers an ITypeLib that
//   describes the library itself and holds no type descriptions.
// - RegisterTypeLib records the library in the registry stand-in under
//   HKEY_CLASSES_ROOT\TypeLib\{LIBID}\<major>.<minor> (hex, as Windows
//   writes it): the default value is the help text (the name when there is
//   none), "FLAGS" the library flags in hex, "<lcid>\<platform>" the module
//   path and "HELPDIR" the help folder. UnRegisterTypeLib removes that
//   version (all its locales and platforms), and the {LIBID} key once no
//   version is left under it.
// - Paths are UTF-8 on disk and in the registry; the calls take OLE strings
//   as on Windows.
// - Synchronous; the registry stand-in's rules apply to every write.
#pragma once

#include "platform/oleauto.h"

using LCID = DWORD;

enum SYSKIND { SYS_WIN16 = 0, SYS_WIN32 = 1, SYS_MAC = 2, SYS_WIN64 = 3 };

// The platform a library registered here is recorded for.
inline constexpr SYSKIND SYS_NATIVE = sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32;

inline constexpr HRESULT TYPE_E_REGISTRYACCESS = static_cast<HRESULT>(0x8002801Cu);
inline constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = static_cast<HRESULT>(0x8002802Bu);
inline constexpr HRESULT TYPE_E_CANTLOADLIBRARY = static_cast<HRESULT>(0x80029C4Au);

struct TLIBATTR {
    GUID guid;
    LCID lcid;
    SYSKIND syskind;
    WORD wMajorVerNum;
    WORD wMinorVerNum;
    WORD wLibFlags;
};

// What a module exports in place of its TYPELIB resource.
struct TypeLibResource {
    GUID libid;
    WORD majorVersion;
    WORD minorVersion;
    LCID lcid;
    WORD flags;
    const char* name;      // the library's name, as its source declares it
    const char* helpText;  // the text tools show for it
};
inline constexpr const char* TypeLibResourceSymbol = "TypeLibResource_1";

// Windows's table order. The library holds no type descriptions, so the
// positions about them (GetTypeInfoCount, GetTypeInfo, GetTypeInfoType,
// GetTypeInfoOfGuid, GetTypeComp, IsName, FindName) are placeholders
// answering E_NOTIMPL.
class ITypeLib : public IUnknown {
public:
    virtual HRESULT Reserved3() { return E_NOTIMPL; }
    virtual HRESULT Reserved4() { return E_NOTIMPL; }
    virtual HRESULT Reserved5() { return E_NOTIMPL; }
    virtual HRESULT Reserved6() { return E_NOTIMPL; }
    // 7: the attributes, owned by the library until ReleaseTLibAttr.
    virtual HRESULT GetLibAttr(TLIBATTR** attributes) = 0;
    virtual HRESULT Reserved8() { return E_NOTIMPL; }
    // 9: index -1 is the library itself; any out pointer may be null.
    virtual HRESULT GetDocumentation(INT index, BSTR* name, BSTR* docString, DWORD* helpContext, BSTR* helpFile) = 0;
    virtual HRESULT Reserved10() { return E_NOTIMPL; }
    virtual HRESULT Reserved11() { return E_NOTIMPL; }
    // 12
    virtual void ReleaseTLibAttr(TLIBATTR* attributes) = 0;

    static constexpr IID Iid = {0x00020402, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

protected:
    ~ITypeLib() = default;
};

// TYPE_E_CANTLOADLIBRARY when the file cannot be loaded or carries no library.
HRESULT LoadTypeLib(LPCOLESTR file, ITypeLib** library);
// `helpDir` null: the module's folder. TYPE_E_REGISTRYACCESS when the
// registry cannot be written.
HRESULT RegisterTypeLib(ITypeLib* library, LPCOLESTR fullPath, LPCOLESTR helpDir);
// TYPE_E_REGISTRYACCESS when that version is not registered (or the registry
// cannot be read or written).
HRESULT UnRegisterTypeLib(REFGUID libid, WORD majorVersion, WORD minorVersion, LCID lcid, SYSKIND platform);
