// Loading the engine's library, checking its version, and the few system functions that Wine
// lacks and the engine calls.
#include <intrin.h>

#include <cstring>

#include "engine/cef/api.h"

namespace cef {

Api api;

namespace {

std::wstring Widen(const char* s) { return std::wstring(s, s + std::strlen(s)); }

} // namespace

bool LoadEngineLibrary(const std::wstring& folder, std::wstring& problem) {
    std::wstring dll = folder + L"\\libcef.dll";
    DWORD attributes = GetFileAttributesW(dll.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        problem = L"The browser engine's files are missing.\n\nlibcef.dll was not found in the folder\n" + folder;
        return false;
    }
    // The engine's own DLLs (chrome_elf.dll) lie beside it.
    HMODULE module = LoadLibraryExW(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) {
        problem = L"The browser engine's files are unusable.\n\n" + dll + L"\ncould not be loaded (error " +
                  std::to_wstring(GetLastError()) + L").";
        return false;
    }
    Api loaded;
    std::wstring missing;
#define CEF_API_LOAD(name, ret, params)                                                    \
    loaded.name = reinterpret_cast<ret(*) params>(GetProcAddress(module, #name));          \
    if (!loaded.name && missing.empty()) missing = L## #name;
    CEF_EXPORTS(CEF_API_LOAD)
#undef CEF_API_LOAD
    if (!missing.empty()) {
        FreeLibrary(module);
        problem = L"The browser engine's files are unusable.\n\n" + dll + L"\nis not the engine's library (" + missing +
                  L" is missing).";
        return false;
    }
    // The API hash pins every structure layout we declare; the major version names it.
    const char* hash = loaded.cef_api_hash(0);
    int major = loaded.cef_version_info(0);
    if (!hash || std::strcmp(hash, CEF_DECLARED_API_HASH) != 0 || major != CEF_DECLARED_VERSION_MAJOR) {
        // The hash text lives in the library: read it before letting the library go.
        problem = L"The browser engine's files are the wrong version.\n\n" + dll + L"\nis version " +
                  std::to_wstring(major) + L" (interface " + (hash ? Widen(hash) : std::wstring(L"unknown")) +
                  L"); this program needs version " + std::to_wstring(CEF_DECLARED_VERSION_MAJOR) + L".";
        FreeLibrary(module);
        return false;
    }
    PatchImportsForWine(module);
    api = loaded;
    return true;  // stays loaded for the life of the process
}

std::vector<std::wstring> ListStrings(cef_string_list_t list) {
    std::vector<std::wstring> out;
    if (!list) return out;
    size_t n = api.cef_string_list_size(list);
    for (size_t i = 0; i < n; ++i) {
        cef_string_t s{};
        if (api.cef_string_list_value(list, i, &s)) out.push_back(From(&s));
        api.cef_string_utf16_clear(&s);
    }
    return out;
}

// ---------------------------------------------------------------------------------------
// Wine. These stand in for functions that Wine 8 does not have, or has as stubs that fail
// where Windows succeeds, and that the engine calls on paths it cannot do without.

namespace {

DWORD WINAPI DiscardVirtualMemoryShim(PVOID address, SIZE_T size) {
    return VirtualAlloc(address, size, MEM_RESET, PAGE_READWRITE) ? ERROR_SUCCESS : GetLastError();
}

BOOL WINAPI GetFirmwareTypeShim(DWORD* type) {
    if (type) *type = 0;  // unknown
    return TRUE;
}

BOOL WINAPI GetProcessInformationShim(HANDLE, int, LPVOID, DWORD) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
}

// Wine's versions fail; the engine only needs a steady count.
BOOL WINAPI CycleTimeShim(HANDLE, PULONG64 cycles) {
    *cycles = __rdtsc();
    return TRUE;
}

void WINAPI QueryUnbiasedInterruptTimePreciseShim(PULONGLONG time) { QueryUnbiasedInterruptTime(time); }

HRESULT WINAPI DeriveAppContainerSidShim(LPCWSTR, void** sid) {
    if (sid) *sid = nullptr;
    return E_NOTIMPL;
}

// Wine 8 offers the placeholder functions but its placeholders cannot be split as the script
// engine's address-space reservations need; without them it takes its other path.
FARPROC WINAPI GetProcAddressShim(HMODULE module, LPCSTR name) {
    if (reinterpret_cast<ULONG_PTR>(name) > 0xFFFF) {
        static const char* const kHidden[] = {"VirtualAlloc2", "VirtualAlloc2FromApp", "MapViewOfFile3",
                                              "MapViewOfFile3FromApp", "UnmapViewOfFile2"};
        for (const char* hidden : kHidden) {
            if (std::strcmp(name, hidden) == 0) {
                SetLastError(ERROR_PROC_NOT_FOUND);
                return nullptr;
            }
        }
    }
    return GetProcAddress(module, name);
}

struct Shim {
    const char* dll;
    const char* function;
    void* replacement;
    bool always;  // replaces the function even where Wine has it
};

const Shim kShims[] = {
    {"kernel32.dll", "DiscardVirtualMemory", reinterpret_cast<void*>(DiscardVirtualMemoryShim), false},
    {"kernel32.dll", "GetFirmwareType", reinterpret_cast<void*>(GetFirmwareTypeShim), false},
    {"kernel32.dll", "GetProcessInformation", reinterpret_cast<void*>(GetProcessInformationShim), false},
    {"kernel32.dll", "QueryThreadCycleTime", reinterpret_cast<void*>(CycleTimeShim), true},
    {"kernel32.dll", "QueryProcessCycleTime", reinterpret_cast<void*>(CycleTimeShim), true},
    {"kernel32.dll", "GetProcAddress", reinterpret_cast<void*>(GetProcAddressShim), true},
    {"api-ms-win-core-realtime-l1-1-1.dll", "QueryUnbiasedInterruptTimePrecise",
     reinterpret_cast<void*>(QueryUnbiasedInterruptTimePreciseShim), false},
    {"userenv.dll", "DeriveAppContainerSidFromAppContainerName", reinterpret_cast<void*>(DeriveAppContainerSidShim),
     false},
};

void* ReplacementFor(const char* dll, const char* function) {
    for (const Shim& shim : kShims) {
        if (_stricmp(dll, shim.dll) != 0 || std::strcmp(function, shim.function) != 0) continue;
        if (!shim.always) {
            HMODULE system = LoadLibraryA(shim.dll);
            if (system && GetProcAddress(system, shim.function)) return nullptr;
        }
        return shim.replacement;
    }
    return nullptr;
}

void Patch(BYTE* base, const char* dll, IMAGE_THUNK_DATA* names, IMAGE_THUNK_DATA* slots) {
    for (; names->u1.AddressOfData; ++names, ++slots) {
        if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
        auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
        void* replacement = ReplacementFor(dll, reinterpret_cast<const char*>(byName->Name));
        if (!replacement) continue;
        DWORD old = 0;
        if (!VirtualProtect(&slots->u1.Function, sizeof(void*), PAGE_READWRITE, &old)) continue;
        slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
        VirtualProtect(&slots->u1.Function, sizeof(void*), old, &old);
    }
}

} // namespace

bool RunningUnderWine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

void PatchImportsForWine(HMODULE engine) {
    if (!RunningUnderWine()) return;
    auto* base = reinterpret_cast<BYTE*>(engine);
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const auto& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress) {
        for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); d->Name; ++d)
            Patch(base, reinterpret_cast<const char*>(base + d->Name),
                  reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk),
                  reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk));
    }
    const auto& delayed = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT];
    if (delayed.VirtualAddress) {
        for (auto* d = reinterpret_cast<IMAGE_DELAYLOAD_DESCRIPTOR*>(base + delayed.VirtualAddress); d->DllNameRVA; ++d)
            Patch(base, reinterpret_cast<const char*>(base + d->DllNameRVA),
                  reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->ImportNameTableRVA),
                  reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->ImportAddressTableRVA));
    }
}

} // namespace cef
