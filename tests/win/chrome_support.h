// What the glass title bar and tab icon tests share with their host program: a stand-in for
// the desktop window manager that reports composition on, a form built on the glass base with
// the strip set up as the game browser sets it, PNG bytes made with the system's encoder, the
// DPI setting of the test prefix and 32-bit pictures on disk.
#pragma once
#include <windows.h>
#include <objbase.h>
#include <wincodec.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ui/chrometabs.h"
#include "vormel/TabsGlassForm.h"
#include "vormel/dwm.h"
#include "vormel/tabstrip_options.h"

namespace chrometest {

// Composition on (until told otherwise) and caption buttons of a given size at the window's
// top right, which it answers hit tests for, as the real manager does.
class TStandInDwm : public dwm::TDesktopWindowManager {
public:
    bool Composition = true;
    bool ButtonsKnown = true;  // false: the caption-button query fails
    SIZE Buttons{138, 30};
    MARGINS LastMargins{-1, -1, -1, -1};
    int ExtendCalls = 0;
    int Handled = 0;  // messages it answered in place of the window

    bool Available() override { return true; }
    HRESULT IsCompositionEnabled(BOOL* enabled) override {
        *enabled = Composition;
        return S_OK;
    }
    HRESULT ExtendFrameIntoClientArea(HWND, const MARGINS& margins) override {
        LastMargins = margins;
        ++ExtendCalls;
        return Composition ? S_OK : E_FAIL;
    }
    HRESULT GetWindowAttribute(HWND wnd, DWORD attribute, void* value, DWORD size) override {
        if (!Composition || !ButtonsKnown || attribute != dwm::kCaptionButtonBounds || size != sizeof(RECT))
            return E_FAIL;
        *static_cast<RECT*>(value) = ButtonRect(wnd);
        return S_OK;
    }
    BOOL DefWindowProc(HWND wnd, UINT msg, WPARAM, LPARAM l, LRESULT* result) override {
        if (!Composition || msg != WM_NCHITTEST) return FALSE;
        RECT w;
        GetWindowRect(wnd, &w);
        const POINT p{static_cast<short>(LOWORD(l)) - w.left, static_cast<short>(HIWORD(l)) - w.top};
        const RECT b = ButtonRect(wnd);
        if (!ButtonsKnown || !PtInRect(&b, p)) return FALSE;
        const int third = (b.right - b.left) / 3;
        *result = p.x < b.left + third ? HTMINBUTTON : p.x < b.left + 2 * third ? HTMAXBUTTON : HTCLOSE;
        ++Handled;
        return TRUE;
    }
    // In window coordinates, inside the sizing border; lower when maximised, as the border
    // then lies off the screen.
    RECT ButtonRect(HWND wnd) const {
        RECT w;
        GetWindowRect(wnd, &w);
        RECT f{0, 0, 0, 0};
        AdjustWindowRectEx(&f, static_cast<DWORD>(GetWindowLongPtrW(wnd, GWL_STYLE)), FALSE,
                           static_cast<DWORD>(GetWindowLongPtrW(wnd, GWL_EXSTYLE)));
        const int border = f.right;
        const int top = IsZoomed(wnd) ? border : 1;
        const int right = (w.right - w.left) - border;
        return RECT{right - Buttons.cx, top, right, top + Buttons.cy};
    }
};

// Puts a stand-in in place for the life of the object.
class StandInScope {
public:
    explicit StandInScope(TStandInDwm* standIn) { previous_ = dwm::SetDwm(standIn); }
    ~StandInScope() { dwm::SetDwm(previous_); }

private:
    dwm::TDesktopWindowManager* previous_;
};

inline void SetUpLikeTheGameBrowser(ui::TChromeTabs& strip) { ApplyGameBrowserTabOptions(strip); }

// The glass base with a strip, the sky-blue line and a panel, laid out as the game browser's
// window lays them out.
class TGlassTestForm : public TChromeTabsGlassForm {
public:
    std::unique_ptr<ui::TPanel> Shape1, Panel1;
    std::unique_ptr<ui::TChromeTabs> ChromeTabs1;  // last: goes first
    std::vector<UINT> SysCommands;                 // WM_SYSCOMMAND wParams received
    std::vector<bool> AeroChanges;                 // OnAeroStatusChanged, in order
    int CompositionChanges = 0;

    TGlassTestForm() {
        Caption = L"glass host";
        InitialClientWidth = 1024;
        InitialClientHeight = 400;
        Color = GetSysColor(COLOR_BTNFACE);
        ChromeTabs1 = std::make_unique<ui::TChromeTabs>(this);
        SetUpLikeTheGameBrowser(*ChromeTabs1);
        Shape1 = std::make_unique<ui::TPanel>(this);
        Shape1->Color = ui::clSkyBlue;
        Panel1 = std::make_unique<ui::TPanel>(this);
        Panel1->Color = RGB(255, 255, 255);
        OnAeroStatusChanged = [this](TChromeTabsGlassForm*, bool on) { AeroChanges.push_back(on); };
    }

    RECT Bounds(ui::TWinControl& c) {
        RECT r;
        GetWindowRect(c.Handle(), &r);
        MapWindowPoints(nullptr, Handle(), reinterpret_cast<POINT*>(&r), 2);
        return r;
    }
    using TChromeTabsGlassForm::AdjustClientRect;

protected:
    void FormCreate() override {
        for (ui::TWinControl* c : {static_cast<ui::TWinControl*>(ChromeTabs1.get()),
                                   static_cast<ui::TWinControl*>(Shape1.get()),
                                   static_cast<ui::TWinControl*>(Panel1.get())})
            c->Handle();
        AlignControls();
        SetChromeTabs(ChromeTabs1.get());
    }
    void AlignControls() override {
        if (!HandleAllocated() || !Shape1 || !Panel1) return;
        RECT r;
        AdjustClientRect(r);
        const int w = r.right - r.left;
        HDC screen = GetDC(nullptr);
        const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
        ReleaseDC(nullptr, screen);
        int y = r.top;
        if (ChromeTabs1 && !TabsInTitleBar()) {
            ChromeTabs1->SetBounds(r.left, y, w, MulDiv(32, dpi, 96));
            y += MulDiv(32, dpi, 96);
        }
        const int line = MulDiv(3, dpi, 96);
        Shape1->SetBounds(r.left, y, w, line);
        Panel1->SetBounds(r.left, y + line, w, std::max<int>(0, r.bottom - y - line));
    }
    void CompositionChanged() override { ++CompositionChanges; }
    void WndProc(ui::TMessage& m) override {
        if (m.Msg == WM_SYSCOMMAND) SysCommands.push_back(static_cast<UINT>(m.WParam));
        TChromeTabsGlassForm::WndProc(m);
    }
};

inline void Pump(DWORD ms) {
    const DWORD end = GetTickCount() + ms;
    do {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        Sleep(5);
    } while (static_cast<LONG>(end - GetTickCount()) > 0);
}

// Straight BGRA pixels, top-down, written as a PNG by the system's encoder.
inline std::vector<uint8_t> MakePng(const std::vector<uint32_t>& bgra, int w, int h) {
    std::vector<uint8_t> out;
    const bool comInit = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    IWICImagingFactory* factory = nullptr;
    IStream* stream = nullptr;
    IWICBitmapEncoder* encoder = nullptr;
    IWICBitmapFrameEncode* frame = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&factory))) &&
        SUCCEEDED(CreateStreamOnHGlobal(nullptr, TRUE, &stream)) &&
        SUCCEEDED(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder)) &&
        SUCCEEDED(encoder->Initialize(stream, WICBitmapEncoderNoCache)) &&
        SUCCEEDED(encoder->CreateNewFrame(&frame, nullptr)) && SUCCEEDED(frame->Initialize(nullptr)) &&
        SUCCEEDED(frame->SetSize(w, h))) {
        WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGRA;
        if (SUCCEEDED(frame->SetPixelFormat(&format)) && format == GUID_WICPixelFormat32bppBGRA &&
            SUCCEEDED(frame->WritePixels(h, w * 4, w * h * 4,
                                         reinterpret_cast<BYTE*>(const_cast<uint32_t*>(bgra.data())))) &&
            SUCCEEDED(frame->Commit()) && SUCCEEDED(encoder->Commit())) {
            HGLOBAL mem = nullptr;
            if (SUCCEEDED(GetHGlobalFromStream(stream, &mem))) {
                STATSTG st{};
                stream->Stat(&st, STATFLAG_NONAME);
                const auto* p = static_cast<const uint8_t*>(GlobalLock(mem));
                if (p) out.assign(p, p + st.cbSize.QuadPart);
                GlobalUnlock(mem);
            }
        }
    }
    if (frame) frame->Release();
    if (encoder) encoder->Release();
    if (stream) stream->Release();
    if (factory) factory->Release();
    if (comInit) CoUninitialize();
    return out;
}

// A round picture of side n in a colour, its corners transparent, with a half-transparent
// ring: what a page icon looks like.
inline std::vector<uint32_t> DotPixels(int n, COLORREF c) {
    std::vector<uint32_t> px(static_cast<size_t>(n) * n, 0);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const double dx = x + 0.5 - n / 2.0, dy = y + 0.5 - n / 2.0, d = std::sqrt(dx * dx + dy * dy);
            uint32_t a = d < n * 0.35 ? 255 : d < n * 0.5 ? 128 : 0;
            if (a == 0) continue;
            const bool mark = std::abs(dx) < n / 10.0;
            const COLORREF k = mark ? RGB(255, 255, 255) : c;
            px[static_cast<size_t>(y) * n + x] = (a << 24) | (GetRValue(k) << 16) | (GetGValue(k) << 8) | GetBValue(k);
        }
    return px;
}

// The system DPI of new processes comes from the user's LogPixels value.
class LogPixels {
public:
    explicit LogPixels(DWORD dpi) {
        DWORD size = sizeof(old_);
        had_ = RegGetValueW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", L"LogPixels", RRF_RT_REG_DWORD, nullptr,
                            &old_, &size) == ERROR_SUCCESS;
        RegSetKeyValueW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", L"LogPixels", REG_DWORD, &dpi, sizeof(dpi));
    }
    ~LogPixels() {
        if (had_)
            RegSetKeyValueW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", L"LogPixels", REG_DWORD, &old_, sizeof(old_));
        else
            RegDeleteKeyValueW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", L"LogPixels");
    }
    LogPixels(const LogPixels&) = delete;
    LogPixels& operator=(const LogPixels&) = delete;

private:
    DWORD old_ = 96;
    bool had_ = false;
};

struct Picture {
    int w = 0, h = 0;
    std::vector<uint32_t> px;  // 0xAARRGGBB as a DIB holds them
    uint32_t At(int x, int y) const { return px[static_cast<size_t>(y) * w + x]; }
};

inline bool WritePicture(const std::wstring& path, const Picture& p) {
    BITMAPFILEHEADER fh{};
    BITMAPINFOHEADER ih{sizeof(BITMAPINFOHEADER), p.w, -p.h, 1, 32, BI_RGB};
    fh.bfType = 0x4D42;
    fh.bfOffBits = sizeof(fh) + sizeof(ih);
    fh.bfSize = fh.bfOffBits + static_cast<DWORD>(p.px.size() * 4);
    FILE* f = _wfopen(path.c_str(), L"wb");
    if (!f) return false;
    bool ok = fwrite(&fh, sizeof(fh), 1, f) == 1 && fwrite(&ih, sizeof(ih), 1, f) == 1 &&
              fwrite(p.px.data(), 4, p.px.size(), f) == p.px.size();
    return fclose(f) == 0 && ok;
}

inline Picture ReadPicture(const std::wstring& path) {
    Picture p;
    FILE* f = _wfopen(path.c_str(), L"rb");
    if (!f) return p;
    BITMAPFILEHEADER fh;
    BITMAPINFOHEADER ih;
    if (fread(&fh, sizeof(fh), 1, f) == 1 && fread(&ih, sizeof(ih), 1, f) == 1 && ih.biBitCount == 32 &&
        ih.biHeight < 0) {
        p.w = ih.biWidth;
        p.h = -ih.biHeight;
        p.px.resize(static_cast<size_t>(p.w) * p.h);
        if (fread(p.px.data(), 4, p.px.size(), f) != p.px.size()) p = Picture();
    }
    fclose(f);
    return p;
}

// What the screen shows in a rectangle (screen coordinates).
inline Picture GrabScreen(RECT r) {
    Picture p;
    p.w = r.right - r.left;
    p.h = r.bottom - r.top;
    if (p.w <= 0 || p.h <= 0) return Picture();
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    BITMAPINFO bi{};
    bi.bmiHeader = {sizeof(BITMAPINFOHEADER), p.w, -p.h, 1, 32, BI_RGB};
    void* bits = nullptr;
    HBITMAP bmp = CreateDIBSection(mem, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(mem, bmp);
    BitBlt(mem, 0, 0, p.w, p.h, screen, r.left, r.top, SRCCOPY);
    GdiFlush();
    p.px.assign(static_cast<const uint32_t*>(bits), static_cast<const uint32_t*>(bits) + static_cast<size_t>(p.w) * p.h);
    SelectObject(mem, old);
    DeleteObject(bmp);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    return p;
}

// An icon's own size and its pixels drawn over a background colour.
inline Picture DrawIconOver(HICON icon, COLORREF background, int* width = nullptr, int* height = nullptr) {
    Picture p;
    ICONINFO ii{};
    if (!icon || !GetIconInfo(icon, &ii)) return p;
    BITMAP bm{};
    GetObjectW(ii.hbmColor ? ii.hbmColor : ii.hbmMask, sizeof(bm), &bm);
    p.w = bm.bmWidth;
    p.h = ii.hbmColor ? bm.bmHeight : bm.bmHeight / 2;
    if (width) *width = p.w;
    if (height) *height = p.h;
    if (ii.hbmColor) DeleteObject(ii.hbmColor);
    if (ii.hbmMask) DeleteObject(ii.hbmMask);
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    ReleaseDC(nullptr, screen);
    BITMAPINFO bi{};
    bi.bmiHeader = {sizeof(BITMAPINFOHEADER), p.w, -p.h, 1, 32, BI_RGB};
    void* bits = nullptr;
    HBITMAP bmp = CreateDIBSection(mem, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(mem, bmp);
    RECT all{0, 0, p.w, p.h};
    HBRUSH b = CreateSolidBrush(background);
    FillRect(mem, &all, b);
    DeleteObject(b);
    DrawIconEx(mem, 0, 0, icon, p.w, p.h, 0, nullptr, DI_NORMAL);
    GdiFlush();
    p.px.assign(static_cast<const uint32_t*>(bits), static_cast<const uint32_t*>(bits) + static_cast<size_t>(p.w) * p.h);
    SelectObject(mem, old);
    DeleteObject(bmp);
    DeleteDC(mem);
    return p;
}

} // namespace chrometest
