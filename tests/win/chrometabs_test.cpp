// The tab strip in a real window, driven through its window messages (and real mouse input
// where the system's own move loop takes over), and its pictures at 96 and 144 DPI.
#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>
#include <oleacc.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "tests/win/chrometabs_scene.h"
#include "tests/win/support/process.h"

namespace {

using ui::TChromeTab;
using ui::TChromeTabs;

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

bool PumpUntil(const std::function<bool()>& cond, DWORD timeoutMs) {
    const DWORD end = GetTickCount() + timeoutMs;
    while (!cond()) {
        if (static_cast<LONG>(end - GetTickCount()) <= 0) return false;
        Pump(10);
    }
    return true;
}

POINT Centre(const RECT& r) { return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

class ChromeTabsTest : public ::testing::Test {
protected:
    void SetUp() override {
        form_ = std::make_unique<tabscene::TSceneForm>();
        form_->AfterConstruction();
        form_->Show();
        Pump(50);
        tabs_ = form_->ChromeTabs1;
    }
    void TearDown() override { form_.reset(); }

    HWND Strip() { return tabs_->Handle(); }
    int S(int v) { return tabs_->ScalePixels(v); }
    TChromeTab* Add(const std::wstring& caption = L"tab") { return tabscene::AddTab(*form_, caption, 0); }
    void Settle() { ASSERT_TRUE(PumpUntil([&] { return !tabs_->Animating(); }, 3000)); }
    void Send(UINT msg, POINT p, WPARAM keys = 0) { SendMessageW(Strip(), msg, keys, MAKELPARAM(p.x, p.y)); }
    void Click(POINT p) {
        Send(WM_LBUTTONDOWN, p, MK_LBUTTON);
        Send(WM_LBUTTONUP, p);
    }
    std::vector<int> Ids() {
        std::vector<int> ids;
        for (int i = 0; i < tabs_->Tabs.Count(); ++i) ids.push_back(tabs_->Tabs[i]->ID());
        return ids;
    }
    // Where the first tab begins: a few pixels in, so the active tab's flare shows.
    int Origin() {
        if (origin_ < 0) {
            TChromeTab* t = tabs_->Tabs.Add();
            Settle();
            origin_ = tabs_->TabRect(0).left;
            tabs_->Tabs.DeleteTab(t->Index(), true);
            Settle();
            EXPECT_LE(origin_, S(8));
        }
        return origin_;
    }
    // A point of the strip's background right of every tab.
    POINT Background() { return POINT{tabs_->Width() - S(10), tabs_->Height() / 2}; }

    std::unique_ptr<tabscene::TSceneForm> form_;
    TChromeTabs* tabs_ = nullptr;
    int origin_ = -1;
};

TEST_F(ChromeTabsTest, IdsAndTheActiveTabThroughAddDeleteAndMove) {
    std::vector<std::pair<int, int>> changes;
    tabs_->OnActiveTabChanging = [&](TChromeTabs*, TChromeTab* o, TChromeTab* n, bool&) {
        changes.push_back({o ? o->ID() : -1, n ? n->ID() : -1});
    };
    TChromeTab* a = Add(L"a");
    TChromeTab* b = Add(L"b");
    TChromeTab* c = Add(L"c");
    EXPECT_EQ(Ids(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(tabs_->ActiveTab(), nullptr) << "the window activates added tabs, not the strip";
    EXPECT_TRUE(changes.empty());

    EXPECT_TRUE(tabs_->SetActiveTab(b));
    EXPECT_EQ(changes.back(), std::make_pair(-1, 1));
    tabs_->Tabs.Move(1, 0);
    EXPECT_EQ(Ids(), (std::vector<int>{1, 0, 2}));
    EXPECT_EQ(tabs_->ActiveTab(), b);
    EXPECT_EQ(tabs_->ActiveTabIndex(), 0);

    // Deleting the active tab hands activity to its right neighbour first, while the old tab
    // (and whatever its Data refers to) still exists.
    b->Data = &changes;
    tabs_->OnActiveTabChanging = [&](TChromeTabs*, TChromeTab* o, TChromeTab* n, bool&) {
        changes.push_back({o ? o->ID() : -1, n ? n->ID() : -1});
        if (o) {
            EXPECT_EQ(o->Data, &changes);
        }
    };
    tabs_->Tabs.DeleteTab(0, true);
    EXPECT_EQ(changes.back(), std::make_pair(1, 0));
    EXPECT_EQ(tabs_->ActiveTab(), a);
    EXPECT_EQ(tabs_->Tabs.FindByID(1), nullptr);
    EXPECT_EQ(tabs_->Tabs.FindByID(2), c);

    TChromeTab* d = Add(L"d");
    EXPECT_EQ(d->ID(), 3) << "IDs are never reused";

    // An animated delete still leaves the list at once; only the picture lags behind.
    tabs_->Tabs.DeleteTab(c->Index(), false);
    EXPECT_EQ(Ids(), (std::vector<int>{0, 3}));
    EXPECT_TRUE(tabs_->Animating());
    Settle();

    tabs_->OnActiveTabChanging = [](TChromeTabs*, TChromeTab*, TChromeTab*, bool& allow) { allow = false; };
    EXPECT_FALSE(tabs_->SetActiveTab(d));
    EXPECT_EQ(tabs_->ActiveTab(), a);

    // Out-of-range requests change nothing.
    tabs_->Tabs.DeleteTab(7, true);
    tabs_->Tabs.Move(0, 9);
    EXPECT_FALSE(tabs_->SetActiveTabIndex(-1));
    EXPECT_EQ(Ids(), (std::vector<int>{0, 3}));
}

TEST_F(ChromeTabsTest, CloseCrossOnlyOnTheActiveTabAndGoneWhenNarrow) {
    for (int i = 0; i < 3; ++i) Add();
    tabs_->SetActiveTabIndex(1);
    Settle();
    const RECT none0 = tabs_->CloseButtonRect(0), none2 = tabs_->CloseButtonRect(2);
    EXPECT_TRUE(IsRectEmpty(&none0));
    EXPECT_TRUE(IsRectEmpty(&none2));
    RECT cross = tabs_->CloseButtonRect(1), tab = tabs_->TabRect(1), both;
    ASSERT_FALSE(IsRectEmpty(&cross));
    EXPECT_TRUE(IntersectRect(&both, &cross, &tab) && EqualRect(&both, &cross));

    // Tabs of a given width: the strip is exactly three of them wide.
    tabs_->Options.Display.Tabs.MinWidth = 5;
    struct Case {
        int width;
        bool autoHide;
        bool cross;
    } cases[] = {{19, true, false}, {20, true, true}, {40, true, true}, {19, false, true}};
    for (const Case& c : cases) {
        tabs_->Options.Display.CloseButton.AutoHide = c.autoHide;
        tabs_->SetBounds(0, 0, Origin() + 3 * S(c.width), tabs_->Height());
        tabs_->InvalidateAllControls();
        Settle();
        ASSERT_EQ(tabs_->TabWidth(1), S(c.width));
        RECT r = tabs_->CloseButtonRect(1);
        EXPECT_EQ(!IsRectEmpty(&r), c.cross) << "width " << c.width << " auto-hide " << c.autoHide;
    }
}

TEST_F(ChromeTabsTest, WidthsShrinkEvenlyThenToIconsThenTheRowScrolls) {
    tabs_->SetBounds(0, 0, Origin() + S(1000), tabs_->Height());
    struct Case {
        int count, width;
    } cases[] = {{1, 200}, {10, 100}, {40, 25}, {45, 22}};
    for (const Case& c : cases) {
        while (tabs_->Tabs.Count() < c.count) Add();
        Settle();
        for (int i = 0; i < c.count; ++i) {
            ASSERT_EQ(tabs_->TabWidth(i), S(c.width)) << c.count << " tabs, tab " << i;
            ASSERT_EQ(tabs_->TabRect(i).left, Origin() + i * S(c.width)) << c.count << " tabs, tab " << i;
            ASSERT_TRUE(tabs_->TabVisible(i)) << c.count << " tabs, tab " << i;
        }
    }
    // Sixty icon-only tabs do not fit: a new active tab at the end is brought into view, and
    // so is the first one when it is activated again.
    while (tabs_->Tabs.Count() < 60) Add();
    tabs_->SetActiveTabIndex(59);
    Settle();
    EXPECT_EQ(tabs_->TabWidth(59), S(22));
    EXPECT_TRUE(tabs_->TabVisible(59));
    EXPECT_FALSE(tabs_->TabVisible(0));
    EXPECT_LE(tabs_->TabRect(59).right, tabs_->Width());
    tabs_->SetActiveTabIndex(0);
    Settle();
    EXPECT_TRUE(tabs_->TabVisible(0));
    EXPECT_EQ(tabs_->ScrollOffset(), 0);

    // The wheel scrolls the row, and no further than its ends.
    for (int i = 0; i < 3; ++i) SendMessageW(Strip(), WM_MOUSEWHEEL, MAKEWPARAM(0, -WHEEL_DELTA), 0);
    Settle();
    EXPECT_GT(tabs_->ScrollOffset(), 0);
    EXPECT_FALSE(tabs_->TabVisible(0));
    for (int i = 0; i < 50; ++i) SendMessageW(Strip(), WM_MOUSEWHEEL, MAKEWPARAM(0, -WHEEL_DELTA), 0);
    Settle();
    EXPECT_EQ(tabs_->TabRect(59).right, Origin() + S(1000)) << "scrolled to the end, not past it";
    const POINT p = Centre(tabs_->TabRect(58));
    Click(p);
    EXPECT_EQ(tabs_->ActiveTabIndex(), 58) << "a tab scrolled into view is where it is drawn";
    for (int i = 0; i < 50; ++i) SendMessageW(Strip(), WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), 0);
    Settle();
    EXPECT_EQ(tabs_->ScrollOffset(), 0);
    // A tab added and activated by the window lands in view.
    tabs_->SetActiveTab(Add());
    Settle();
    EXPECT_TRUE(tabs_->TabVisible(60));
}

TEST_F(ChromeTabsTest, DraggingATabReordersTheRow) {
    for (int i = 0; i < 4; ++i) Add();
    Settle();
    std::vector<int> drops;
    tabs_->OnTabDragDrop = [&](TChromeTabs*, TChromeTab* t, int from, int to) { drops = {t->ID(), from, to}; };
    POINT p = Centre(tabs_->TabRect(0));
    const POINT target = Centre(tabs_->TabRect(2));
    Send(WM_LBUTTONDOWN, p, MK_LBUTTON);
    EXPECT_EQ(tabs_->ActiveTabIndex(), 0) << "pressing a tab activates it";
    while (p.x < target.x) {
        p.x = std::min<int>(p.x + S(10), target.x);
        Send(WM_MOUSEMOVE, p, MK_LBUTTON);
        Pump(5);
    }
    EXPECT_EQ(tabs_->TabRect(2).left, target.x - tabs_->TabWidth(2) / 2) << "the dragged tab follows the mouse";
    Send(WM_LBUTTONUP, p);
    Settle();
    EXPECT_EQ(Ids(), (std::vector<int>{1, 2, 0, 3}));
    EXPECT_EQ(drops, (std::vector<int>{0, 0, 2}));
    EXPECT_EQ(tabs_->TabRect(2).left, Origin() + 2 * tabs_->TabWidth(0)) << "dropped into its slot";

    // Without drag and drop the same gesture only activates.
    tabs_->Options.DragDrop.DragType = ui::TChromeTabDragType::dtNone;
    p = Centre(tabs_->TabRect(0));
    Send(WM_LBUTTONDOWN, p, MK_LBUTTON);
    Send(WM_MOUSEMOVE, target, MK_LBUTTON);
    Send(WM_LBUTTONUP, target);
    Settle();
    EXPECT_EQ(Ids(), (std::vector<int>{1, 2, 0, 3}));
}

TEST_F(ChromeTabsTest, TheCloseCrossAsksTheWindowWhetherToClose) {
    for (int i = 0; i < 3; ++i) Add();
    tabs_->SetActiveTabIndex(1);
    Settle();
    for (bool close : {false, true}) {
        int asked = -1;
        tabs_->OnButtonCloseTabClick = [&](TChromeTabs*, TChromeTab* t, bool& c) {
            asked = t->ID();
            c = close;
        };
        const int id = tabs_->ActiveTab()->ID();
        Click(Centre(tabs_->CloseButtonRect(tabs_->ActiveTabIndex())));
        EXPECT_EQ(asked, id);
        EXPECT_EQ(tabs_->Tabs.FindByID(id) != nullptr, !close) << "Close := " << close;
        Settle();
    }
    EXPECT_EQ(tabs_->Tabs.Count(), 2);

    // Pressing the cross and letting go elsewhere closes nothing.
    int asked = 0;
    tabs_->OnButtonCloseTabClick = [&](TChromeTabs*, TChromeTab*, bool&) { ++asked; };
    Send(WM_LBUTTONDOWN, Centre(tabs_->CloseButtonRect(tabs_->ActiveTabIndex())), MK_LBUTTON);
    Send(WM_LBUTTONUP, Background());
    EXPECT_EQ(asked, 0);
}

TEST_F(ChromeTabsTest, ClosingWithTheCrossKeepsWidthsUntilTheMouseLeaves) {
    tabs_->SetBounds(0, 0, Origin() + S(600), tabs_->Height());
    for (int i = 0; i < 6; ++i) Add();
    tabs_->SetActiveTabIndex(2);
    Settle();
    ASSERT_EQ(tabs_->TabWidth(0), S(100));
    const POINT p = Centre(tabs_->CloseButtonRect(2));
    POINT screen = p;
    ClientToScreen(Strip(), &screen);
    SetCursorPos(screen.x, screen.y);
    Send(WM_MOUSEMOVE, p);
    Click(p);
    Settle();
    ASSERT_EQ(tabs_->Tabs.Count(), 5);
    EXPECT_EQ(tabs_->TabWidth(0), S(100));
    const RECT next = tabs_->CloseButtonRect(2);
    EXPECT_TRUE(PtInRect(&next, p)) << "the next cross lies under the mouse";

    SetCursorPos(screen.x, screen.y + S(200));
    EXPECT_TRUE(PumpUntil([&] { return tabs_->TabWidth(0) == S(120); }, 3000)) << "widths return once the mouse left";
}

TEST_F(ChromeTabsTest, AMiddleClickClosesATabAsItsCrossDoes) {
    for (int i = 0; i < 4; ++i) Add();
    tabs_->SetActiveTabIndex(0);
    Settle();
    int activations = 0;
    std::vector<int> asked;
    bool close = false;
    tabs_->OnActiveTabChanging = [&](TChromeTabs*, TChromeTab*, TChromeTab*, bool&) { ++activations; };
    tabs_->OnButtonCloseTabClick = [&](TChromeTabs*, TChromeTab* t, bool& c) {
        asked.push_back(t->ID());
        c = close;
    };
    auto middle = [&](POINT down, POINT up) {
        Send(WM_MBUTTONDOWN, down, MK_MBUTTON);
        Send(WM_MBUTTONUP, up);
    };
    // The window says no: the tab stays, and nothing was activated on the way.
    middle(Centre(tabs_->TabRect(2)), Centre(tabs_->TabRect(2)));
    EXPECT_EQ(asked, (std::vector<int>{2}));
    EXPECT_EQ(tabs_->Tabs.Count(), 4);
    EXPECT_EQ(activations, 0);
    // Released on another tab or on the background: nothing.
    middle(Centre(tabs_->TabRect(2)), Centre(tabs_->TabRect(3)));
    middle(Background(), Background());
    EXPECT_EQ(asked.size(), 1u);
    // The window lets the strip close it, the inactive one as the active one.
    close = true;
    middle(Centre(tabs_->TabRect(2)), Centre(tabs_->TabRect(2)));
    EXPECT_EQ(Ids(), (std::vector<int>{0, 1, 3}));
    middle(Centre(tabs_->TabRect(0)), Centre(tabs_->TabRect(0)));
    EXPECT_EQ(Ids(), (std::vector<int>{1, 3}));
    EXPECT_EQ(tabs_->ActiveTab()->ID(), 1);
    Settle();
}

// The whole caption, however narrow the tab: in the strip's tooltip while the mouse rests on it.
TEST_F(ChromeTabsTest, HoveringATabShowsItsWholeCaption) {
    const std::wstring caption = L"这是一个很长很长的中文网页标题，看不完的部分会淡出 - a long title";
    Add(L"short");
    Add(caption);
    Settle();
    auto hover = [&](int index) {
        const POINT p = Centre(tabs_->TabRect(index));
        POINT screen = p;
        ClientToScreen(Strip(), &screen);
        SetCursorPos(screen.x, screen.y);
        Send(WM_MOUSEMOVE, p);
    };
    auto shownTip = [&] {
        std::wstring text;
        EnumThreadWindows(GetCurrentThreadId(), [](HWND h, LPARAM l) CALLBACK -> BOOL {
            wchar_t cls[64] = {};
            GetClassNameW(h, cls, 64);
            if (IsWindowVisible(h) && lstrcmpiW(cls, TOOLTIPS_CLASSW) == 0) {
                wchar_t buf[512] = {};
                SendMessageW(h, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(buf));
                *reinterpret_cast<std::wstring*>(l) = buf;
            }
            return TRUE;
        }, reinterpret_cast<LPARAM>(&text));
        return text;
    };
    SetForegroundWindow(form_->Handle());
    // The tip waits for the mouse to rest: one move, then only waiting.
    hover(1);
    EXPECT_TRUE(PumpUntil([&] { return shownTip() == caption; }, 5000)) << "shown: " << shownTip().size() << " characters";
    hover(0);
    EXPECT_TRUE(PumpUntil([&] { return shownTip() == L"short"; }, 5000));
}

TEST_F(ChromeTabsTest, DoubleClickOnTheBackgroundMaximisesAndRestores) {
    Add();
    Settle();
    HWND wnd = form_->Handle();
    for (bool zoomed : {true, false}) {
        const POINT p = Background();
        Send(WM_LBUTTONDOWN, p, MK_LBUTTON);
        Send(WM_LBUTTONUP, p);
        Send(WM_LBUTTONDBLCLK, p, MK_LBUTTON);
        Send(WM_LBUTTONUP, p);
        EXPECT_TRUE(PumpUntil([&] { return (IsZoomed(wnd) != FALSE) == zoomed; }, 3000)) << "zoomed " << zoomed;
    }
    // On a tab a double click is no more than a click.
    const POINT t = Centre(tabs_->TabRect(0));
    Send(WM_LBUTTONDBLCLK, t, MK_LBUTTON);
    Send(WM_LBUTTONUP, t);
    Pump(100);
    EXPECT_FALSE(IsZoomed(wnd));
    EXPECT_EQ(tabs_->ActiveTabIndex(), 0);
}

TEST_F(ChromeTabsTest, DraggingTheBackgroundMovesTheWindow) {
    Add();
    Settle();
    HWND wnd = form_->Handle();
    SetForegroundWindow(wnd);
    Pump(100);
    RECT before;
    GetWindowRect(wnd, &before);
    POINT start = Background();
    ClientToScreen(Strip(), &start);
    // Real mouse input from another thread: the system's move loop holds this one.
    std::atomic<bool> done{false};
    std::thread mouse([&] {
        auto input = [](DWORD flags, int x, int y) {
            INPUT in{};
            in.type = INPUT_MOUSE;
            in.mi.dwFlags = flags | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_MOVE;
            in.mi.dx = MulDiv(x, 65535, GetSystemMetrics(SM_CXSCREEN) - 1);
            in.mi.dy = MulDiv(y, 65535, GetSystemMetrics(SM_CYSCREEN) - 1);
            SendInput(1, &in, sizeof(in));
            Sleep(30);
        };
        input(0, start.x, start.y);
        input(MOUSEEVENTF_LEFTDOWN, start.x, start.y);
        for (int i = 1; i <= 10; ++i) input(0, start.x + 6 * i, start.y + 4 * i);
        input(MOUSEEVENTF_LEFTUP, start.x + 60, start.y + 40);
        done = true;
    });
    PumpUntil([&] { return done.load(); }, 10000);
    mouse.join();
    Pump(200);
    RECT after;
    GetWindowRect(wnd, &after);
    EXPECT_EQ(after.left - before.left, 60);
    EXPECT_EQ(after.top - before.top, 40);
    EXPECT_EQ(after.right - after.left, before.right - before.left);
}

TEST_F(ChromeTabsTest, TheTimerRunsOnlyWhileSomethingMovesOrSpins) {
    Add();
    TChromeTab* t = Add();
    EXPECT_TRUE(tabs_->TimerRunning()) << "adding animates";
    Settle();
    Pump(100);
    EXPECT_FALSE(tabs_->TimerRunning());
    tabs_->ResetStats();
    Pump(300);
    EXPECT_EQ(tabs_->Stats().TimerTicks, 0u);
    EXPECT_EQ(tabs_->Stats().Paints, 0u);

    t->SetSpinnerState(ui::TSpinnerState::tssRenderedDownload);
    EXPECT_TRUE(tabs_->TimerRunning());
    tabs_->ResetStats();
    Pump(400);
    EXPECT_GE(tabs_->Stats().Frames, 5u);
    EXPECT_GE(tabs_->Stats().Paints, 5u) << "the spinner turns";

    t->SetSpinnerState(ui::TSpinnerState::tssNone);
    EXPECT_TRUE(PumpUntil([&] { return !tabs_->TimerRunning(); }, 500));
    Pump(100);  // the frame without the spinner
    tabs_->ResetStats();
    Pump(300);
    EXPECT_EQ(tabs_->Stats().TimerTicks, 0u);
    EXPECT_EQ(tabs_->Stats().Paints, 0u);
}

VARIANT Child(LONG id) {
    VARIANT v{};
    v.vt = VT_I4;
    v.lVal = id;
    return v;
}

std::wstring Name(IAccessible* a, LONG child = CHILDID_SELF) {
    BSTR b = nullptr;
    if (a->get_accName(Child(child), &b) != S_OK) return L"(none)";
    std::wstring s(b, SysStringLen(b));
    SysFreeString(b);
    return s;
}

LONG Long(HRESULT hr, const VARIANT& v) { return SUCCEEDED(hr) && v.vt == VT_I4 ? v.lVal : -1; }
LONG Role(IAccessible* a, LONG child = CHILDID_SELF) {
    VARIANT v{};
    return Long(a->get_accRole(Child(child), &v), v);
}
LONG State(IAccessible* a, LONG child = CHILDID_SELF) {
    VARIANT v{};
    return Long(a->get_accState(Child(child), &v), v);
}

// Client coordinates of an accessible object's place in the strip.
RECT Place(IAccessible* a, HWND strip, LONG child = CHILDID_SELF) {
    long x = 0, y = 0, w = 0, h = 0;
    if (FAILED(a->accLocation(&x, &y, &w, &h, Child(child))) || w <= 0) return RECT{};
    RECT r{x, y, x + w, y + h};
    MapWindowPoints(nullptr, strip, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// What a screen reader or UI automation reads of the strip, and what it can do with it.
TEST_F(ChromeTabsTest, AccessibilityToolsSeeAPageTabListOfTabsWithCloseButtons) {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    const std::vector<std::wstring> captions{L"新标签页", L"Example Domain", L"仙侠世界"};
    for (const auto& c : captions) Add(c);
    tabs_->SetActiveTabIndex(1);
    tabs_->Tabs[2]->SetSpinnerState(ui::TSpinnerState::tssRenderedDownload);
    Settle();
    IAccessible* list = nullptr;
    ASSERT_EQ(AccessibleObjectFromWindow(Strip(), static_cast<DWORD>(OBJID_CLIENT), __uuidof(IAccessible),
                                         reinterpret_cast<void**>(&list)),
              S_OK);
    EXPECT_EQ(Role(list), ROLE_SYSTEM_PAGETABLIST);
    long count = 0;
    ASSERT_EQ(list->get_accChildCount(&count), S_OK);
    ASSERT_EQ(count, 3);
    std::vector<IAccessible*> tab(3);
    for (int i = 0; i < 3; ++i) {
        IDispatch* d = nullptr;
        ASSERT_EQ(list->get_accChild(Child(i + 1), &d), S_OK);
        ASSERT_EQ(d->QueryInterface(__uuidof(IAccessible), reinterpret_cast<void**>(&tab[i])), S_OK);
        d->Release();
        EXPECT_EQ(Name(tab[i]), captions[i]);
        EXPECT_EQ(Role(tab[i]), ROLE_SYSTEM_PAGETAB);
        EXPECT_EQ((State(tab[i]) & STATE_SYSTEM_SELECTED) != 0, i == 1) << i;
        EXPECT_EQ((State(tab[i]) & STATE_SYSTEM_BUSY) != 0, i == 2) << "loading: " << i;
        RECT r = Place(tab[i], Strip()), want = tabs_->TabRect(i);
        EXPECT_TRUE(EqualRect(&r, &want)) << i;
        long children = 0;
        tab[i]->get_accChildCount(&children);
        EXPECT_EQ(children, 1);
        EXPECT_EQ(Name(tab[i], 1), L"关闭");
        EXPECT_EQ(Role(tab[i], 1), ROLE_SYSTEM_PUSHBUTTON);
        // The cross is drawn on the active tab only; the others' buttons are there, unseen.
        r = Place(tab[i], Strip(), 1), want = tabs_->CloseButtonRect(i);
        EXPECT_TRUE(EqualRect(&r, &want)) << i;
        EXPECT_EQ((State(tab[i], 1) & STATE_SYSTEM_INVISIBLE) != 0, i != 1) << i;
    }
    VARIANT sel{};
    ASSERT_EQ(list->get_accSelection(&sel), S_OK);
    ASSERT_EQ(sel.vt, VT_DISPATCH);
    IAccessible* selected = nullptr;
    sel.pdispVal->QueryInterface(__uuidof(IAccessible), reinterpret_cast<void**>(&selected));
    VariantClear(&sel);
    ASSERT_NE(selected, nullptr);
    EXPECT_EQ(Name(selected), captions[1]);
    selected->Release();
    // A caption that changes is read anew from the object already held.
    tabs_->Tabs[0]->SetCaption(L"Lumiq游戏中心");
    EXPECT_EQ(Name(tab[0]), L"Lumiq游戏中心");

    // The default actions: a tab is switched to, its close button asks the window as the cross does.
    EXPECT_EQ(tab[0]->accDoDefaultAction(Child(CHILDID_SELF)), S_OK);
    EXPECT_EQ(tabs_->ActiveTabIndex(), 0);
    std::vector<int> asked;
    tabs_->OnButtonCloseTabClick = [&](TChromeTabs*, TChromeTab* t, bool&) { asked.push_back(t->ID()); };
    EXPECT_EQ(tab[2]->accDoDefaultAction(Child(1)), S_OK);
    EXPECT_EQ(asked, (std::vector<int>{2}));
    EXPECT_EQ(Ids(), (std::vector<int>{0, 1}));
    EXPECT_EQ(Name(tab[2]), L"(none)") << "a held object of a closed tab answers nothing";
    list->get_accChildCount(&count);
    EXPECT_EQ(count, 2);

    // Objects held past the strip's end answer "not connected", and releasing them is safe.
    form_.reset();
    EXPECT_EQ(list->get_accChildCount(&count), CO_E_OBJNOTCONNECTED);
    EXPECT_EQ(Name(tab[1]), L"(none)");
    for (auto* t : tab) t->Release();
    list->Release();
    CoUninitialize();
}

TEST(ImageListTest, PicturesKeepTheirSourceAndWatchersOutliveTheList) {
    ui::TImageList list(16, 16);
    HICON icon = static_cast<HICON>(LoadImageW(nullptr, MAKEINTRESOURCEW(32512) /*IDI_APPLICATION*/, IMAGE_ICON, 32, 32, 0));
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(list.AddIcon(icon), 0);
    DestroyIcon(icon);
    EXPECT_EQ(list.AddIcon(nullptr), -1);
    const uint32_t red = 0xFFFF0000;
    EXPECT_EQ(list.AddPixels(nullptr, 4, 4), -1);
    EXPECT_EQ(list.AddPixels(&red, 1, 1), 1);
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Image(0).Width, 16);
    EXPECT_EQ(list.Image(0, 24).Width, 24);
    EXPECT_TRUE(list.Image(5).Empty());
    bool opaqueSomewhere = false;
    for (uint32_t p : list.Image(0).Pixels) opaqueSomewhere = opaqueSomewhere || (p >> 24) == 255;
    EXPECT_TRUE(opaqueSomewhere);
}

TEST_F(ChromeTabsTest, ATabOutlivesItsImageList) {
    TChromeTab* t = Add();
    tabs_->SetActiveTab(t);
    {
        ui::TImageList own(16, 16);
        tabscene::AddDot(own, 1);
        t->SetCustomImages(&own);
        t->SetImageIndex(0);
        Pump(50);
    }
    EXPECT_EQ(t->CustomImages(), nullptr);
    InvalidateRect(Strip(), nullptr, FALSE);
    UpdateWindow(Strip());
    Pump(50);
}

// ----- pictures -----

struct Bmp {
    int w = 0, h = 0;
    std::vector<uint32_t> px;
    uint32_t At(int x, int y) const { return px[static_cast<size_t>(y) * w + x] & 0xFFFFFF; }
};

Bmp ReadBmp(const std::wstring& path) {
    Bmp b;
    FILE* f = _wfopen(path.c_str(), L"rb");
    if (!f) return b;
    BITMAPFILEHEADER fh;
    BITMAPINFOHEADER ih;
    if (fread(&fh, sizeof(fh), 1, f) == 1 && fread(&ih, sizeof(ih), 1, f) == 1 && ih.biBitCount == 32 && ih.biHeight < 0) {
        b.w = ih.biWidth, b.h = -ih.biHeight;
        b.px.resize(static_cast<size_t>(b.w) * b.h);
        if (fread(b.px.data(), 4, b.px.size(), f) != b.px.size()) b = Bmp();
    }
    fclose(f);
    return b;
}

// The system DPI comes from the user's LogPixels value, read once by each new process.
class LogPixels {
public:
    explicit LogPixels(DWORD dpi) {
        DWORD size = sizeof(old_);
        had_ = RegGetValueW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", L"LogPixels", RRF_RT_REG_DWORD, nullptr, &old_,
                            &size) == ERROR_SUCCESS;
        RegSetKeyValueW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", L"LogPixels", REG_DWORD, &dpi, sizeof(dpi));
    }
    ~LogPixels() {
        if (had_)
            RegSetKeyValueW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", L"LogPixels", REG_DWORD, &old_, sizeof(old_));
        else
            RegDeleteKeyValueW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", L"LogPixels");
    }

private:
    DWORD old_ = 96;
    bool had_ = false;
};

bool Near(uint32_t rgb, COLORREF c, int tol = 8) {
    return std::abs(static_cast<int>((rgb >> 16) & 0xFF) - GetRValue(c)) <= tol &&
           std::abs(static_cast<int>((rgb >> 8) & 0xFF) - GetGValue(c)) <= tol &&
           std::abs(static_cast<int>(rgb & 0xFF) - GetBValue(c)) <= tol;
}

// Pictures of every scene at both DPIs, kept beside the tests in chrometabs-shots\ to be
// looked at; checked here for the strip's scale, the active tab's colour and visible text.
TEST(ChromeTabsPictures, EveryScene_At96And144Dpi) {
    const std::wstring dir = simtest::ExeFolder() + L"chrometabs-shots";
    CreateDirectoryW(dir.c_str(), nullptr);
    for (DWORD dpi : {96u, 144u}) {
        LogPixels setting(dpi);
        const int s32 = MulDiv(32, dpi, 96);
        for (const wchar_t* scene : {L"one", L"ten", L"forty", L"chinese", L"spinner", L"hoverclose"}) {
            const std::wstring file = dir + L"\\" + scene + L"-" + std::to_wstring(dpi) + L".bmp";
            DeleteFileW(file.c_str());
            simtest::ChildProcess host;
            ASSERT_TRUE(host.Start(simtest::ExeFolder() + L"chrometabs_host.exe", {L"--scene", scene, L"--shot", file}));
            auto rc = host.WaitExit(60000);
            ASSERT_TRUE(rc.has_value()) << "host hangs: " << scene;
            ASSERT_EQ(*rc, 0u) << scene;
            const Bmp b = ReadBmp(file);
            ASSERT_GT(b.w, 0) << "no picture " << scene;
            // The sky-blue line lies right below a strip of the scaled height.
            EXPECT_TRUE(Near(b.At(b.w - 5, s32 + 1), ui::clSkyBlue, 2)) << scene << " at " << dpi;
            EXPECT_FALSE(Near(b.At(b.w - 5, s32 - 2), ui::clSkyBlue, 2)) << scene << " at " << dpi;
            // The active tab is sky blue just above the line, and some tab shows dark text.
            int sky = 0, dark = 0;
            for (int x = 0; x < b.w; ++x) {
                sky += Near(b.At(x, s32 - 2), ui::clSkyBlue, 2);
                for (int y = MulDiv(6, dpi, 96); y < s32 - 2; ++y) dark += (b.At(x, y) & 0xFF) < 90;
            }
            EXPECT_GE(sky, MulDiv(25, dpi, 96)) << scene << " at " << dpi;
            EXPECT_GT(dark, 20) << scene << " at " << dpi;
        }
    }
}

// Sixty tabs in the game browser's glass title bar with the last one active, at 96 and 144 DPI:
// the active tab is drawn whole inside the strip. Kept in chrome-shots\ to be looked at.
TEST(ChromeTabsPictures, SixtyTabsWithTheLastActive_At96And144Dpi) {
    const std::wstring dir = simtest::ExeFolder() + L"chrome-shots";
    CreateDirectoryW(dir.c_str(), nullptr);
    for (DWORD dpi : {96u, 144u}) {
        LogPixels setting(dpi);
        const std::wstring base = dir + L"\\sixty-tabs-" + std::to_wstring(dpi);
        const std::wstring shot = base + L".bmp", report = base + L".txt";
        DeleteFileW(shot.c_str());
        DeleteFileW(report.c_str());
        simtest::ChildProcess host;
        ASSERT_TRUE(host.Start(simtest::ExeFolder() + L"chrome_host.exe",
                               {L"--glass", L"--tabs", L"60", L"--shot", shot, L"--report", report}));
        auto rc = host.WaitExit(60000);
        ASSERT_TRUE(rc.has_value()) << "host hangs";
        ASSERT_EQ(*rc, 0u);
        FILE* f = _wfopen(report.c_str(), L"r");
        ASSERT_NE(f, nullptr);
        char line[256];
        long sl = 0, st = 0, sr = 0, sb = 0, left = 0, right = 0;
        int active = -1, visible = 0;
        while (fgets(line, sizeof line, f)) {
            sscanf(line, "strip %ld %ld %ld %ld", &sl, &st, &sr, &sb);
            sscanf(line, "active %d %ld %ld %d", &active, &left, &right, &visible);
        }
        fclose(f);
        EXPECT_EQ(active, 59) << dpi;
        EXPECT_EQ(visible, 1) << dpi;
        EXPECT_GT(left, 0) << dpi;
        EXPECT_LE(right, sr - sl) << dpi;
        EXPECT_GT(ReadBmp(shot).w, 0) << dpi;
    }
}

} // namespace
