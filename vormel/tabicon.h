// The tab icon's pieces on the Windows side: the icon size for a window, and a page's PNG
// turned into an icon of that size by the system's imaging component (WIC), transparency kept
// as a 32-bit colour bitmap with alpha. Safe on any thread.
#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "vormel/iconchoice.h"

// SM_CXICON x SM_CYICON for the window's DPI when the thread is per-monitor DPI aware, the
// system's values otherwise.
SIZE IconSizeForWindow(HWND wnd);

// The PNG decoded and scaled to width x height; null when the bytes are not a PNG the system
// can read or the size is not positive. The caller owns the icon (DestroyIcon).
HICON PngToIcon(const uint8_t* png, size_t size, int width, int height);
inline HICON PngToIcon(const std::vector<uint8_t>& png, SIZE size) {
    return PngToIcon(png.data(), png.size(), size.cx, size.cy);
}

// The newest converted icon on its way from the engine thread to the UI thread, with the stamp
// of the address it belongs to. A newer icon replaces (and frees) one not yet taken; Take gives
// it away once. Safe between threads.
class TIconHandover {
public:
    TIconHandover() = default;
    ~TIconHandover();
    TIconHandover(const TIconHandover&) = delete;
    TIconHandover& operator=(const TIconHandover&) = delete;
    void Put(HICON icon, uint64_t stamp);
    // The icon (the caller owns it) and its stamp, or null when there is none.
    HICON Take(uint64_t& stamp);

private:
    std::mutex FMutex;
    HICON FIcon = nullptr;
    uint64_t FStamp = 0;
};
