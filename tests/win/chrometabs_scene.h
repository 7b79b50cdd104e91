// The strip's test window, shared by the host program, the tests and the benchmark: a form
// with the strip, the sky-blue line and a panel, the strip set up as the game browser sets it.
#pragma once
#include <windows.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "ui/chrometabs.h"
#include "ui/forms.h"
#include "vormel/tabstrip_options.h"

namespace tabscene {

// A round 48-pixel picture in one of a few colours, drawn here so the tests need no files.
inline int AddDot(ui::TImageList& list, int hue) {
    static const COLORREF colours[] = {RGB(66, 133, 244), RGB(234, 67, 53), RGB(251, 188, 5), RGB(52, 168, 83),
                                       RGB(155, 81, 224)};
    const COLORREF c = colours[hue % 5];
    const int n = 48;
    std::vector<uint32_t> px(n * n);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const double d = std::hypot(x + 0.5 - n / 2.0, y + 0.5 - n / 2.0);
            const double a = std::clamp(n / 2.0 - 1 - d + 0.5, 0.0, 1.0);
            const bool ring = std::fabs(d - n / 4.0) < 2.5 || std::fabs(x + 0.5 - n / 2.0) < 2.5;
            const COLORREF k = ring ? RGB(255, 255, 255) : c;
            px[y * n + x] = (static_cast<uint32_t>(a * 255) << 24) | (GetRValue(k) << 16) | (GetGValue(k) << 8) | GetBValue(k);
        }
    return list.AddPixels(px.data(), n, n);
}

class TSceneForm : public ui::TForm {
public:
    ui::TChromeTabs* ChromeTabs1 = nullptr;
    ui::TPanel* Shape1 = nullptr;
    ui::TPanel* Panel1 = nullptr;
    ui::TImageList Images{16, 16};

    TSceneForm() {
        Caption = L"chrometabs host";
        InitialClientWidth = 1024;
        InitialClientHeight = 200;
        Color = GetSysColor(COLOR_BTNFACE);
    }

    int S(int v) const { return ChromeTabs1->ScalePixels(v); }

    void Arrange() {
        if (!ChromeTabs1) return;
        const int w = ClientWidth();
        ChromeTabs1->SetBounds(0, 0, w, S(32));
        Shape1->SetBounds(0, S(32), w, S(3));
        Panel1->SetBounds(0, S(35), w, std::max(0, ClientHeight() - S(35)));
    }

protected:
    void FormCreate() override {
        ChromeTabs1 = new ui::TChromeTabs(this);
        Shape1 = new ui::TPanel(this);
        Panel1 = new ui::TPanel(this);
        owned_.emplace_back(ChromeTabs1);
        owned_.emplace_back(Shape1);
        owned_.emplace_back(Panel1);
        Shape1->Color = ui::clSkyBlue;
        Panel1->Color = RGB(255, 255, 255);
        ApplyGameBrowserTabOptions(*ChromeTabs1);
        Handle();
        for (auto* c : {static_cast<ui::TWinControl*>(ChromeTabs1), static_cast<ui::TWinControl*>(Shape1),
                        static_cast<ui::TWinControl*>(Panel1)})
            c->Handle();
        ChromeTabs1->InvalidateAllControls();
        for (int i = 0; i < 5; ++i) AddDot(Images, i);
    }
    void FormResize() override { Arrange(); }
    void FormDestroy() override {
        ChromeTabs1 = nullptr;
        owned_.clear();
    }

private:
    std::vector<std::unique_ptr<ui::TWinControl>> owned_;
};

inline const wchar_t* const kCaptions[] = {
    L"新标签页", L"Lumiq游戏中心", L"Example Domain", L"三国志·战略版 - 官方网站", L"Settings",
    L"GitHub - a long English title that has to fade out", L"仙侠世界", L"Weather", L"天天酷跑", L"News"};

inline ui::TChromeTab* AddTab(TSceneForm& f, const std::wstring& caption, int image) {
    ui::TChromeTab* t = f.ChromeTabs1->Tabs.Add(caption);
    t->SetCustomImages(&f.Images);
    t->SetImageIndex(image % f.Images.Count());
    return t;
}

inline bool BuildScene(TSceneForm& f, const std::wstring& scene) {
    auto& tabs = f.ChromeTabs1->Tabs;
    int n = 0;
    if (scene == L"one") n = 1;
    else if (scene == L"ten" || scene == L"hoverclose" || scene == L"hovertab" || scene == L"opaque") n = 10;
    else if (scene == L"forty") n = 40;
    else if (scene == L"chinese") {
        AddTab(f, L"新标签页", 0);
        AddTab(f, L"这是一个很长很长的中文网页标题，看不完的部分会淡出", 1);
        AddTab(f, L"Lumiq游戏浏览器 —— 精品网页游戏平台", 2);
        f.ChromeTabs1->SetActiveTabIndex(1);
        return true;
    } else if (scene == L"spinner") {
        for (int i = 0; i < 4; ++i) AddTab(f, kCaptions[i], i);
        tabs[1]->SetSpinnerState(ui::TSpinnerState::tssRenderedDownload);
        tabs[2]->SetSpinnerState(ui::TSpinnerState::tssRenderedDownload);
        f.ChromeTabs1->SetActiveTabIndex(2);
        return true;
    } else {
        return false;
    }
    if (scene == L"opaque") f.ChromeTabs1->Options.Display.TabContainer.TransparentBackground = false;
    for (int i = 0; i < n; ++i) AddTab(f, kCaptions[i % 10], i);
    f.ChromeTabs1->SetActiveTabIndex(n > 2 ? 2 : 0);
    return true;
}

// Puts the mouse on the active tab's cross (or, with tab >= 0, on that tab), so it shows hovered.
inline void HoverActiveClose(TSceneForm& f, int tab = -1) {
    RECT r = tab >= 0 ? f.ChromeTabs1->TabRect(tab) : f.ChromeTabs1->CloseButtonRect(f.ChromeTabs1->ActiveTabIndex());
    POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    POINT s = p;
    ClientToScreen(f.ChromeTabs1->Handle(), &s);
    SetCursorPos(s.x, s.y);
    SendMessageW(f.ChromeTabs1->Handle(), WM_MOUSEMOVE, 0, MAKELPARAM(p.x, p.y));
}

} // namespace tabscene
