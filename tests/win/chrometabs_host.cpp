// A window with the tab strip set up as the game browser sets it up, showing one named scene;
// it writes a picture of its client area and ends. The tests start it at 96 and 144 DPI.
//   chrometabs_host.exe --scene <name> --shot <file.bmp>
// Scenes: one, ten, forty, chinese, spinner, hoverclose, hovertab, opaque.
#include <windows.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/win/chrometabs_scene.h"
#include "ui/chrometabs.h"
#include "ui/forms.h"

namespace {

bool WriteBmp(const std::wstring& path, HWND wnd) {
    RECT rc;
    GetClientRect(wnd, &rc);
    const int w = rc.right, h = rc.bottom;
    HDC wdc = GetDC(wnd);
    HDC mem = CreateCompatibleDC(wdc);
    BITMAPINFO bi{};
    bi.bmiHeader = {sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB};
    void* bits = nullptr;
    HBITMAP bmp = CreateDIBSection(mem, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(mem, bmp);
    BitBlt(mem, 0, 0, w, h, wdc, 0, 0, SRCCOPY);
    GdiFlush();
    BITMAPFILEHEADER fh{};
    fh.bfType = 0x4D42;
    fh.bfOffBits = sizeof(fh) + sizeof(BITMAPINFOHEADER);
    fh.bfSize = fh.bfOffBits + static_cast<DWORD>(w) * h * 4;
    bool ok = false;
    if (FILE* f = _wfopen(path.c_str(), L"wb")) {
        ok = fwrite(&fh, sizeof(fh), 1, f) == 1 && fwrite(&bi.bmiHeader, sizeof(bi.bmiHeader), 1, f) == 1 &&
             fwrite(bits, 4, static_cast<size_t>(w) * h, f) == static_cast<size_t>(w) * h;
        ok = fclose(f) == 0 && ok;
    }
    SelectObject(mem, old);
    DeleteObject(bmp);
    DeleteDC(mem);
    ReleaseDC(wnd, wdc);
    return ok;
}

void Pump(DWORD ms) {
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

} // namespace

int wmain(int argc, wchar_t** argv) {
    SetProcessDPIAware();
    std::wstring scene = L"ten", shot;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::wstring(argv[i]) == L"--scene") scene = argv[++i];
        else if (std::wstring(argv[i]) == L"--shot") shot = argv[++i];
    }
    ui::TApplication app;
    auto* form = app.CreateForm<tabscene::TSceneForm>();
    form->Show();
    if (!tabscene::BuildScene(*form, scene)) {
        fwprintf(stderr, L"unknown scene %ls\n", scene.c_str());
        return 2;
    }
    Pump(100);
    for (int i = 0; i < 200 && form->ChromeTabs1->Animating(); ++i) Pump(10);
    if (scene == L"hoverclose") tabscene::HoverActiveClose(*form);
    if (scene == L"hovertab") tabscene::HoverActiveClose(*form, 5);
    Pump(scene == L"spinner" ? 350 : 150);
    if (!shot.empty() && !WriteBmp(shot, form->Handle())) return 3;
    return 0;
}
