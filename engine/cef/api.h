// The real engine's library as the backend sees it: the exported functions, loaded at run
// time, and the helpers that keep its reference counting and strings straight.
//
// Reference rules of the engine's C interface: a structure handed to our callback or
// returned by an engine function carries one reference that we own (CefPtr adopts it); a
// structure we pass as an argument to the engine gives it one reference (AddRefFor).
#pragma once
#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "engine/cef/capi.h"

namespace cef {

struct Api {
#define CEF_API_MEMBER(name, ret, params) ret(*name) params = nullptr;
    CEF_EXPORTS(CEF_API_MEMBER)
#undef CEF_API_MEMBER
};
extern Api api;

// Loads libcef.dll from folder and checks that it is the version we declare. On failure
// problem says why, in words for the user.
bool LoadEngineLibrary(const std::wstring& folder, std::wstring& problem);

// Under Wine only: supplies the system functions Wine lacks or fakes, in the engine's import
// tables. Does nothing on Windows.
void PatchImportsForWine(HMODULE engine);
bool RunningUnderWine();

// A structure the engine handed us must be at least as large as our declaration.
template <class T>
bool Sized(const T* s) {
    return s && reinterpret_cast<const cef_base_ref_counted_t*>(s)->size >= sizeof(T);
}

// Owns one reference to an engine structure.
template <class T>
class CefPtr {
public:
    CefPtr() = default;
    static CefPtr Adopt(T* p) { return CefPtr(p); }  // takes the reference p carries
    static CefPtr Share(T* p) {                        // adds a reference of its own
        if (p) Base(p)->add_ref(Base(p));
        return CefPtr(p);
    }
    CefPtr(const CefPtr& o) : p_(o.p_) {
        if (p_) Base(p_)->add_ref(Base(p_));
    }
    CefPtr(CefPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    CefPtr& operator=(CefPtr o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~CefPtr() {
        if (p_) Base(p_)->release(Base(p_));
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // A reference for an engine function that takes one.
    T* AddRefFor() const {
        if (p_) Base(p_)->add_ref(Base(p_));
        return p_;
    }

private:
    explicit CefPtr(T* p) : p_(p) {}
    static cef_base_ref_counted_t* Base(T* p) { return reinterpret_cast<cef_base_ref_counted_t*>(p); }
    T* p_ = nullptr;
};

// A string for the engine, freed with us.
class Str {
public:
    Str() = default;
    explicit Str(const std::wstring& s) { Set(s); }
    Str(const Str&) = delete;
    Str& operator=(const Str&) = delete;
    ~Str() { api.cef_string_utf16_clear(&s_); }
    void Set(const std::wstring& s) {
        api.cef_string_utf16_set(reinterpret_cast<const char16_t*>(s.data()), s.size(), &s_, 1);
    }
    const cef_string_t* get() const { return &s_; }
    cef_string_t* get() { return &s_; }

private:
    cef_string_t s_{};
};

inline std::wstring From(const cef_string_t* s) {
    return s && s->str ? std::wstring(reinterpret_cast<const wchar_t*>(s->str), s->length) : std::wstring();
}

// Reads and frees a string the engine returned.
inline std::wstring Take(cef_string_userfree_t s) {
    std::wstring out = From(s);
    if (s) api.cef_string_userfree_utf16_free(s);
    return out;
}

std::vector<std::wstring> ListStrings(cef_string_list_t list);

// Our own structures for the engine. A Shared object owns one reference count for all the
// engine structures (faces) it exposes, and deletes itself when the last reference goes.
class Shared {
public:
    virtual ~Shared() = default;
    void AddRef() { refs_.fetch_add(1, std::memory_order_relaxed); }
    void Release() {
        if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }
    int Refs() const { return refs_.load(); }

private:
    std::atomic<int> refs_{1};  // the creator's
};

template <class CefStruct>
struct Face {
    CefStruct s{};
    Shared* owner = nullptr;

    void Init(Shared* o) {
        owner = o;
        auto& b = *reinterpret_cast<cef_base_ref_counted_t*>(&s);
        b.size = sizeof(CefStruct);
        b.add_ref = AddRefFn;
        b.release = ReleaseFn;
        b.has_one_ref = HasOneRefFn;
        b.has_at_least_one_ref = HasAnyRefFn;
    }
    // A reference for the engine, which will release it.
    CefStruct* AddRefFor() {
        owner->AddRef();
        return &s;
    }
    static Shared* Owner(cef_base_ref_counted_t* b) { return reinterpret_cast<Face*>(b)->owner; }
    static void CEF_CALLBACK AddRefFn(cef_base_ref_counted_t* self) { Owner(self)->AddRef(); }
    static int CEF_CALLBACK ReleaseFn(cef_base_ref_counted_t* self) {
        Owner(self)->Release();
        return 1;
    }
    static int CEF_CALLBACK HasOneRefFn(cef_base_ref_counted_t* self) { return Owner(self)->Refs() == 1; }
    static int CEF_CALLBACK HasAnyRefFn(cef_base_ref_counted_t* self) { return Owner(self)->Refs() >= 1; }
    template <class T>
    static T* Of(CefStruct* s) {
        return static_cast<T*>(reinterpret_cast<Face*>(s)->owner);
    }
};

} // namespace cef
