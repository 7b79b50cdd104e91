// Smoothness and idle cost of the tab strip with 40 tabs, and with 100 (a row that scrolls),
// counted from the strip's own frame record rather than timed against a limit:
//  - during add and move animations, the longest gap between two frames against the median
//    gap (goal <= 2: no frame stalls visibly), and the same for the work of drawing a frame;
//    with 100 tabs the added tab is activated at the row's end, so the row scrolls to it;
//  - with nothing moving, timer wake-ups and repaints per second (goal 0).
// Run: scripts/wine-run build/win64/benchmarks/chrometabs_bench.exe [rounds]
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "tests/win/chrometabs_scene.h"

namespace {

void Pump(DWORD ms) {
    const DWORD end = GetTickCount() + ms;
    do {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 2, QS_ALLINPUT);
    } while (static_cast<LONG>(end - GetTickCount()) > 0);
}

void PumpWhileAnimating(ui::TChromeTabs& t) {
    for (int i = 0; i < 400 && t.Animating(); ++i) Pump(5);
    Pump(30);
}

struct Series {
    std::vector<double> gaps, costs;
    void Take(const ui::TChromeTabsStats& s) {
        // The first frame of a run follows the idle time before it: not a gap of the animation.
        for (size_t i = 1; i < s.PaintStartMs.size(); ++i) gaps.push_back(s.PaintStartMs[i] - s.PaintStartMs[i - 1]);
        costs.insert(costs.end(), s.PaintMicroseconds.begin(), s.PaintMicroseconds.end());
    }
};

double Pct(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

void Report(const char* name, const Series& s) {
    const double gm = Pct(s.gaps, 0.5), gx = Pct(s.gaps, 1), cm = Pct(s.costs, 0.5), cx = Pct(s.costs, 1);
    printf("%-5s frames %4zu  gap median %6.2f ms p95 %6.2f max %6.2f  ratio %.2f (goal <= 2)\n", name, s.costs.size(), gm,
           Pct(s.gaps, 0.95), gx, gm > 0 ? gx / gm : 0);
    int over = 0;
    for (double g : s.gaps) over += g > 2 * gm;
    printf("%-5s                gaps over twice the median: %d of %zu\n", "", over, s.gaps.size());
    printf("%-5s                draw median %6.0f us p95 %6.0f max %6.0f  ratio %.2f\n", "", cm, Pct(s.costs, 0.95), cx,
           cm > 0 ? cx / cm : 0);
}

// Rounds of adding the last tab back (activated) and moving the first to the end and back.
void Rounds(tabscene::TSceneForm& form, int count, int rounds) {
    ui::TChromeTabs& tabs = *form.ChromeTabs1;
    while (tabs.Tabs.Count() > count) tabs.Tabs.DeleteTab(tabs.Tabs.Count() - 1, true);
    while (tabs.Tabs.Count() < count) tabscene::AddTab(form, tabscene::kCaptions[tabs.Tabs.Count() % 10], tabs.Tabs.Count());
    tabs.SetActiveTabIndex(3);
    PumpWhileAnimating(tabs);
    Pump(300);

    Series add, move;
    for (int r = 0; r < rounds; ++r) {
        tabs.Tabs.DeleteTab(count - 1, true);
        tabs.SetActiveTabIndex(3);
        PumpWhileAnimating(tabs);
        tabs.ResetStats();
        tabs.SetActiveTab(tabscene::AddTab(form, L"新标签页", r));
        PumpWhileAnimating(tabs);
        add.Take(tabs.Stats());

        tabs.ResetStats();
        tabs.Tabs.Move(0, count - 1);
        PumpWhileAnimating(tabs);
        move.Take(tabs.Stats());
        tabs.Tabs.Move(count - 1, 0);
        PumpWhileAnimating(tabs);
    }
    printf("%d tabs, %d rounds at %d DPI%s\n", count, rounds, tabs.Dpi(), tabs.ScrollOffset() > 0 || !tabs.TabVisible(0) ? ", the row scrolls" : "");
    Report("add", add);
    Report("move", move);
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    SetProcessDPIAware();
    const int rounds = argc > 1 ? std::max(1, _wtoi(argv[1])) : 8;
    ui::TApplication app;
    auto* form = app.CreateForm<tabscene::TSceneForm>();
    form->Show();
    ui::TChromeTabs& tabs = *form->ChromeTabs1;
    Rounds(*form, 40, rounds);
    Rounds(*form, 100, rounds);

    Pump(300);
    tabs.ResetStats();
    const DWORD idleMs = 3000;
    Pump(idleMs);
    const auto& idle = tabs.Stats();
    printf("idle  timer wake-ups %.2f/s  repaints %.2f/s (goal 0)\n", idle.TimerTicks * 1000.0 / idleMs,
           idle.Paints * 1000.0 / idleMs);
    return 0;
}
