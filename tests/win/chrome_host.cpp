// A window of the glass base with the game browser's strip: five tabs whose icons went through
// the tab icon pipeline (PNG to icon for this DPI, into the tab's image list), one loading with
// its spinner, the active one with its close cross. It writes a picture of the window and a
// few numbers about its layout, then ends. The tests start it at 96 and 144 DPI.
//   chrome_host.exe [--glass] [--maximized] [--tabs N] [--shot file.bmp] [--report file.txt]
// --glass puts the stand-in window manager in place (composition on); --tabs N shows N tabs
// (five or more) with the last one active.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tests/win/chrome_support.h"
#include "vormel/tabicon.h"

namespace {

const wchar_t* const kCaptions[] = {L"新标签页", L"Lumiq游戏中心", L"三国志·战略版 - 官方网站", L"Example Domain",
                                    L"GitHub - a long English title that has to fade out"};
const COLORREF kColours[] = {RGB(66, 133, 244), RGB(234, 67, 53), RGB(251, 188, 5), RGB(52, 168, 83),
                             RGB(155, 81, 224)};

// A neutral page picture at index 0, as the tab frames have.
void AddDefault(ui::TImageList& list) {
    std::vector<uint32_t> px(16 * 16, 0);
    for (int y = 1; y <= 14; ++y)
        for (int x = 3; x <= 12; ++x) px[y * 16 + x] = (y == 1 || y == 14 || x == 3 || x == 12) ? 0xFF7A7A7A : 0xFFFFFFFF;
    list.AddPixels(px.data(), 16, 16);
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    SetProcessDPIAware();
    bool glassOn = false, maximized = false;
    int count = 5;
    std::wstring shot, report;
    for (int i = 1; i < argc; ++i) {
        const std::wstring a = argv[i];
        if (a == L"--glass") glassOn = true;
        else if (a == L"--maximized") maximized = true;
        else if (a == L"--tabs" && i + 1 < argc) count = std::max(5, _wtoi(argv[++i]));
        else if (a == L"--shot" && i + 1 < argc) shot = argv[++i];
        else if (a == L"--report" && i + 1 < argc) report = argv[++i];
    }
    chrometest::TStandInDwm standIn;
    HDC screenDC = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screenDC, LOGPIXELSY);
    ReleaseDC(nullptr, screenDC);
    standIn.Buttons = SIZE{MulDiv(138, dpi, 96), MulDiv(30, dpi, 96)};
    std::unique_ptr<chrometest::StandInScope> scope;
    if (glassOn) scope = std::make_unique<chrometest::StandInScope>(&standIn);

    ui::TApplication app;
    auto* form = app.CreateForm<chrometest::TGlassTestForm>();
    form->InitialClientHeight = 300;
    form->Show();
    if (maximized) ShowWindow(form->Handle(), SW_MAXIMIZE);

    const SIZE iconSize = IconSizeForWindow(form->Handle());
    std::vector<std::unique_ptr<ui::TImageList>> lists;
    int made = 0;
    for (int i = 0; i < 5; ++i) {
        auto list = std::make_unique<ui::TImageList>(16, 16);
        AddDefault(*list);
        const int side = i % 2 ? 16 : 64;  // pages give small and large pictures
        HICON icon = PngToIcon(chrometest::MakePng(chrometest::DotPixels(side, kColours[i]), side, side), iconSize);
        if (icon) {
            list->AddIcon(icon);
            DestroyIcon(icon);
            ++made;
        }
        ui::TChromeTab* tab = form->ChromeTabs1->Tabs.Add(kCaptions[i]);
        tab->SetCustomImages(list.get());
        tab->SetImageIndex(list->Count() - 1);
        lists.push_back(std::move(list));
    }
    for (int i = 5; i < count; ++i) {
        ui::TChromeTab* tab = form->ChromeTabs1->Tabs.Add(std::to_wstring(i + 1) + L" " + kCaptions[i % 5]);
        tab->SetCustomImages(lists[i % 5].get());
        tab->SetImageIndex(lists[i % 5]->Count() - 1);
    }
    form->ChromeTabs1->Tabs[3]->SetSpinnerState(ui::TSpinnerState::tssRenderedDownload);
    form->ChromeTabs1->SetActiveTabIndex(count > 5 ? count - 1 : 1);
    chrometest::Pump(150);
    for (int i = 0; i < 200 && form->ChromeTabs1->Animating(); ++i) chrometest::Pump(10);
    chrometest::Pump(300);

    HWND h = form->Handle();
    RECT w;
    GetWindowRect(h, &w);
    // The window as the screen shows it, clipped to the screen when maximised.
    RECT visible;
    RECT screen{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    IntersectRect(&visible, &w, &screen);
    if (!report.empty()) {
        FILE* f = _wfopen(report.c_str(), L"w");
        if (!f) return 3;
        const RECT strip = form->Bounds(*form->ChromeTabs1);
        POINT origin{0, 0};
        ClientToScreen(h, &origin);
        const long line = form->Bounds(*form->Shape1).top;
        // Where the client point (x, y) lies in the picture.
        fprintf(f, "dpi %d\nicon %ld %ld\nicons %d\nstrip %ld %ld %ld %ld\nband %d\nline %ld\nclient %ld %ld\n"
                   "window %ld %ld\npicture %ld %ld\n",
                form->ChromeTabs1->Dpi(), iconSize.cx, iconSize.cy, made, strip.left, strip.top, strip.right,
                strip.bottom, form->GlassFrame().Top, line, origin.x - w.left, origin.y - w.top, w.right - w.left,
                w.bottom - w.top, origin.x - visible.left, origin.y - visible.top);
        const int a = form->ChromeTabs1->ActiveTabIndex();
        const RECT ar = form->ChromeTabs1->TabRect(a);
        fprintf(f, "active %d %ld %ld %d\n", a, ar.left, ar.right, form->ChromeTabs1->TabVisible(a) ? 1 : 0);
        fclose(f);
    }
    if (!shot.empty()) {
        if (!chrometest::WritePicture(shot, chrometest::GrabScreen(visible))) return 4;
    }
    return 0;
}
