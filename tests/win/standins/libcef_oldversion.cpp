// An engine library of another version: every entry point the backend loads is there, but
// the version and interface hash are not the ones our declarations describe.
#include <type_traits>

#include "engine/cef/capi.h"

template <class T>
T Nothing() {
    if constexpr (!std::is_void_v<T>) return T{};
}

#define STANDIN_EXPORT(name, ret, params) \
    extern "C" __declspec(dllexport) ret name params { return Nothing<ret>(); }
#define cef_api_hash cef_api_hash_unused
#define cef_version_info cef_version_info_unused
CEF_EXPORTS(STANDIN_EXPORT)
#undef cef_api_hash
#undef cef_version_info

extern "C" __declspec(dllexport) const char* cef_api_hash(int) { return "a9cfae9b8c3ac5ca8e4ff1fbd8e8e1d7a0c2e7f1"; }
extern "C" __declspec(dllexport) int cef_version_info(int entry) { return entry == 0 ? 98 : 0; }
