// Registered in-process servers, loaded on demand. See inproc.h for the contract.
#include "platform/inproc.h"

#include "platform/registry.h"

#include <map>
#include <mutex>
#include <vector>

#include <dlfcn.h>

namespace {

using GetClassObjectEntry = HRESULT (*)(REFCLSID clsid, REFIID riid, LPVOID* object);

thread_local std::string lastProblem;

HRESULT Refuse(DWORD error, std::string problem)
{
    lastProblem = std::move(problem);
    return HRESULT_FROM_WIN32(error);
}

// The module path recorded for the class, or the failure to find one.
HRESULT RegisteredModule(REFCLSID clsid, std::string& path)
{
    const std::string key = "CLSID\\" + FormatGuid(clsid) + "\\InprocServer32";
    HKEY server = nullptr;
    LSTATUS status = RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &server);
    if (status == ERROR_SUCCESS) {
        DWORD size = 0;
        status = RegQueryValueExA(server, nullptr, nullptr, nullptr, nullptr, &size);
        std::vector<char> text(size);
        if (status == ERROR_SUCCESS)
            status = RegQueryValueExA(server, nullptr, nullptr, nullptr, reinterpret_cast<LPBYTE>(text.data()), &size);
        RegCloseKey(server);
        if (status == ERROR_SUCCESS)
            path = text.data();
    }
    if (status == ERROR_BADDB)
        return REGDB_E_READREGDB;
    if (status != ERROR_SUCCESS || path.empty())
        return REGDB_E_CLASSNOTREG;
    return S_OK;
}

// Entry points of the modules loaded so far, by path; they are never unloaded.
struct LoadedModules {
    std::mutex mutex;
    std::map<std::string, GetClassObjectEntry> entries;
};

LoadedModules& Loaded()
{
    static LoadedModules loaded;
    return loaded;
}

HRESULT EntryPointOf(const std::string& path, GetClassObjectEntry& entry)
{
    LoadedModules& loaded = Loaded();
    {
        std::lock_guard lock(loaded.mutex);
        if (auto it = loaded.entries.find(path); it != loaded.entries.end()) {
            entry = it->second;
            return S_OK;
        }
    }
    // Loaded outside the lock: a module's start-up code may create classes
    // itself. A module loaded twice meanwhile is the same module.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* why = dlerror();
        return Refuse(ERROR_MOD_NOT_FOUND, why ? why : "cannot load " + path);
    }
    entry = reinterpret_cast<GetClassObjectEntry>(dlsym(module, "DllGetClassObject"));
    if (!entry) {
        dlclose(module);
        return Refuse(ERROR_PROC_NOT_FOUND, path + " has no DllGetClassObject");
    }
    std::lock_guard lock(loaded.mutex);
    loaded.entries.emplace(path, entry);
    return S_OK;
}

}  // namespace

HRESULT GetRegisteredClassFactory(REFCLSID clsid, IClassFactory** factory)
{
    if (!factory)
        return E_POINTER;
    *factory = nullptr;
    lastProblem.clear();
    std::string path;
    if (HRESULT hr = RegisteredModule(clsid, path); FAILED(hr))
        return hr;
    GetClassObjectEntry entry = nullptr;
    if (HRESULT hr = EntryPointOf(path, entry); FAILED(hr))
        return hr;
    return entry(clsid, IClassFactory::Iid, reinterpret_cast<LPVOID*>(factory));
}

void InstallRegistryClassResolver() { SetClassFactoryResolver(&GetRegisteredClassFactory); }

std::string RegisteredClassProblem() { return lastProblem; }
