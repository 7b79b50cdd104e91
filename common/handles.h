// Scoped Windows handles: each closes what it holds when it goes, so no early return leaks.
#pragma once
#include <windows.h>

#include <cstdint>
#include <utility>

// Owns one handle of type T and gives it back through Traits::Free when it goes; it keeps
// Traits::Held(h) of a handle h it is given (null for one that names nothing).
template <class T, class Traits>
class ScopedOwner {
public:
    ScopedOwner() = default;
    explicit ScopedOwner(T h) : FHandle(Traits::Held(h)) {}
    ~ScopedOwner() { reset(); }
    ScopedOwner(ScopedOwner&& o) noexcept : FHandle(o.release()) {}
    ScopedOwner& operator=(ScopedOwner&& o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }
    explicit operator bool() const { return FHandle != nullptr; }
    T get() const { return FHandle; }
    T release() { return std::exchange(FHandle, nullptr); }
    void reset(T h = nullptr) {
        if (FHandle) Traits::Free(FHandle);
        FHandle = Traits::Held(h);
    }

private:
    T FHandle = nullptr;
};

// A kernel handle; both null and INVALID_HANDLE_VALUE count as none.
struct KernelHandleTraits {
    static HANDLE Held(HANDLE h) { return h == INVALID_HANDLE_VALUE ? nullptr : h; }
    static void Free(HANDLE h) { CloseHandle(h); }
};
using ScopedHandle = ScopedOwner<HANDLE, KernelHandleTraits>;

// An icon made for this program (CreateIconIndirect and the like), destroyed when it goes.
struct IconTraits {
    static HICON Held(HICON h) { return h; }
    static void Free(HICON h) { DestroyIcon(h); }
};
using ScopedIcon = ScopedOwner<HICON, IconTraits>;

// A search of FindFirstFile; closed with FindClose.
class ScopedFindHandle {
public:
    explicit ScopedFindHandle(HANDLE h) : FHandle(h) {}
    ~ScopedFindHandle() {
        if (FHandle != INVALID_HANDLE_VALUE) FindClose(FHandle);
    }
    ScopedFindHandle(const ScopedFindHandle&) = delete;
    ScopedFindHandle& operator=(const ScopedFindHandle&) = delete;
    explicit operator bool() const { return FHandle != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return FHandle; }

private:
    HANDLE FHandle;
};

// A device context of a window (GetDC or GetWindowDC), released to that window.
class ScopedDC {
public:
    ScopedDC(HWND wnd, HDC dc) : FWnd(wnd), FDc(dc) {}
    ~ScopedDC() { if (FDc) ReleaseDC(FWnd, FDc); }
    ScopedDC(const ScopedDC&) = delete;
    ScopedDC& operator=(const ScopedDC&) = delete;
    explicit operator bool() const { return FDc != nullptr; }
    HDC get() const { return FDc; }

private:
    HWND FWnd;
    HDC FDc;
};

// A GDI object of ours (pen, brush, font, bitmap, region), deleted when it goes.
template <class T>
struct GdiTraits {
    static T Held(T h) { return h; }
    static void Free(T h) { DeleteObject(h); }
};
template <class T>
using GdiObject = ScopedOwner<T, GdiTraits<T>>;

// Selects an object into a device context for a scope and puts the previous one back.
class ScopedSelect {
public:
    ScopedSelect(HDC dc, HGDIOBJ obj) : FDc(dc), FOld(SelectObject(dc, obj)) {}
    ~ScopedSelect() { if (FOld) SelectObject(FDc, FOld); }
    ScopedSelect(const ScopedSelect&) = delete;
    ScopedSelect& operator=(const ScopedSelect&) = delete;

private:
    HDC FDc;
    HGDIOBJ FOld;
};

// A memory device context of ours, deleted when it goes.
class MemoryDC {
public:
    explicit MemoryDC(HDC compatibleWith = nullptr) : FDc(CreateCompatibleDC(compatibleWith)) {}
    ~MemoryDC() { if (FDc) DeleteDC(FDc); }
    MemoryDC(const MemoryDC&) = delete;
    MemoryDC& operator=(const MemoryDC&) = delete;
    explicit operator bool() const { return FDc != nullptr; }
    HDC get() const { return FDc; }

private:
    HDC FDc;
};

// A 32-bit DIB section with rows top-down (BGRA, alpha in the top byte), and its pixels.
struct Dib32 {
    GdiObject<HBITMAP> bitmap;
    uint32_t* bits = nullptr;
    int width = 0, height = 0;
    explicit operator bool() const { return bits != nullptr; }
};

// The header of such a bitmap, also what GetDIBits needs to read any bitmap in that form.
inline BITMAPINFO Dib32Info(int width, int height) {
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = width;
    bi.bmiHeader.biHeight = -height;  // negative: the first row is the top one
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    return bi;
}

// Empty when the size is not positive or the system has no memory for it.
inline Dib32 CreateDib32(int width, int height, HDC dc = nullptr) {
    Dib32 d;
    if (width <= 0 || height <= 0) return d;
    BITMAPINFO bi = Dib32Info(width, height);
    void* p = nullptr;
    d.bitmap.reset(CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &p, nullptr, 0));
    if (d.bitmap && p) {
        d.bits = static_cast<uint32_t*>(p);
        d.width = width;
        d.height = height;
    }
    return d;
}

// A loaded library, freed when it goes.
class Library {
public:
    explicit Library(HMODULE h) : FHandle(h) {}
    ~Library() { if (FHandle) FreeLibrary(FHandle); }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    explicit operator bool() const { return FHandle != nullptr; }
    HMODULE get() const { return FHandle; }

private:
    HMODULE FHandle;
};

// A brush of one colour, made when the colour is first asked for and again only when it changes.
class SolidBrush {
public:
    HBRUSH Get(COLORREF color) {
        if (!FBrush || color != FColor) {
            FBrush.reset(CreateSolidBrush(color));
            FColor = color;
        }
        return FBrush.get();
    }

private:
    GdiObject<HBRUSH> FBrush;
    COLORREF FColor = 0;
};
