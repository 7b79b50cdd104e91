// Scoped Windows handles: each closes what it holds when it goes, so no early return leaks.
#pragma once
#include <windows.h>

#include <cstdint>
#include <utility>

// A kernel handle; both null and INVALID_HANDLE_VALUE count as none.
class ScopedHandle {
public:
    ScopedHandle() = default;
    explicit ScopedHandle(HANDLE h) : FHandle(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    ~ScopedHandle() { reset(); }
    ScopedHandle(ScopedHandle&& o) noexcept : FHandle(o.release()) {}
    ScopedHandle& operator=(ScopedHandle&& o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }
    explicit operator bool() const { return FHandle != nullptr; }
    HANDLE get() const { return FHandle; }
    HANDLE release() { return std::exchange(FHandle, nullptr); }
    void reset(HANDLE h = nullptr) {
        if (FHandle) CloseHandle(FHandle);
        FHandle = h == INVALID_HANDLE_VALUE ? nullptr : h;
    }

private:
    HANDLE FHandle = nullptr;
};

// An icon made for this program (CreateIconIndirect and the like), destroyed when it goes.
class ScopedIcon {
public:
    ScopedIcon() = default;
    explicit ScopedIcon(HICON icon) : FIcon(icon) {}
    ~ScopedIcon() { reset(); }
    ScopedIcon(ScopedIcon&& o) noexcept : FIcon(o.release()) {}
    ScopedIcon& operator=(ScopedIcon&& o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }
    explicit operator bool() const { return FIcon != nullptr; }
    HICON get() const { return FIcon; }
    HICON release() { return std::exchange(FIcon, nullptr); }
    void reset(HICON icon = nullptr) {
        if (FIcon) DestroyIcon(FIcon);
        FIcon = icon;
    }

private:
    HICON FIcon = nullptr;
};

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
class GdiObject {
public:
    GdiObject() = default;
    explicit GdiObject(T h) : FHandle(h) {}
    ~GdiObject() { reset(); }
    GdiObject(GdiObject&& o) noexcept : FHandle(std::exchange(o.FHandle, nullptr)) {}
    GdiObject& operator=(GdiObject&& o) noexcept {
        if (this != &o) reset(std::exchange(o.FHandle, nullptr));
        return *this;
    }
    explicit operator bool() const { return FHandle != nullptr; }
    T get() const { return FHandle; }
    void reset(T h = nullptr) {
        if (FHandle) DeleteObject(FHandle);
        FHandle = h;
    }

private:
    T FHandle = nullptr;
};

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
