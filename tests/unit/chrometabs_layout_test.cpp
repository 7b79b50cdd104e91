#include <gtest/gtest.h>

#include "ui/chrometabs_layout.h"

namespace ui::tablayout {
namespace {

// The game browser's strip: no add button, the cross on the active tab only, 25 to 200 pixels.
TChromeTabsOptions GameBrowser() {
    TChromeTabsOptions o;
    o.Display.AddButton.Visibility = TAddButtonVisibility::avNone;
    o.Display.CloseButton.Visibility = TCloseButtonVisibility::bvActive;
    o.Display.Tabs.OffsetTop = 0;
    return o;
}

// 1024 pixels at 96 DPI leave 1018 for tabs (6 go to the first tab's flare); 1536 at 144 DPI
// leave 1527. Icon-only tabs are 22 and 34 pixels wide.
TEST(TabStripLayout, TabBoundsTable) {
    struct Case {
        int dpi, width, tabs, active, hold;
        double scrollBefore;
        bool follow;
        int tabWidth;
        double scroll;
        int firstX;  // where tab 0 lies
    } cases[] = {
        {96, 1024, 1, 0, 0, 0, true, 200, 0, 6},
        {96, 1024, 10, 3, 0, 0, true, 101, 0, 6},
        {96, 1024, 40, 39, 0, 0, true, 25, 0, 6},
        {96, 1024, 45, 44, 0, 0, true, 22, 0, 6},  // below the least width: icon-only, still no scrolling
        {96, 1024, 100, 0, 0, 0, true, 22, 0, 6},
        {96, 1024, 100, 99, 0, 0, true, 22, 2200 - 1018, 6 - (2200 - 1018)},  // the last one in view
        {96, 1024, 100, 50, 0, 500, true, 22, 500, 6 - 500},                  // already in view: stays
        {96, 1024, 100, 10, 0, 500, true, 22, 220, 6 - 220},                  // left of the view
        {96, 1024, 100, 10, 0, 5000, false, 22, 2200 - 1018, 6 - 1182},        // the wheel's end
        {96, 1024, 10, 0, 80, 0, true, 80, 0, 6},                              // held after a close
        {96, 1024, 100, 0, 10, 0, true, 22, 0, 6},                             // never held below icon-only
        {144, 1536, 1, 0, 0, 0, true, 300, 0, 9},
        {144, 1536, 10, 0, 0, 0, true, 152, 0, 9},
        {144, 1536, 40, 0, 0, 0, true, 38, 0, 9},
        {144, 1536, 100, 99, 0, 0, true, 34, 3400 - 1527, 9 - (3400 - 1527)},
    };
    for (const Case& c : cases) {
        const Metrics m = MakeMetrics(GameBrowser(), c.dpi, c.dpi / 3);
        RowInput in;
        in.width = c.width, in.tabs = c.tabs, in.active = c.active, in.holdWidth = c.hold;
        in.scroll = c.scrollBefore, in.followActive = c.follow;
        const Row r = LayoutRow(m, in);
        const std::string what = std::to_string(c.tabs) + " tabs at " + std::to_string(c.dpi) + " DPI, active " +
                                 std::to_string(c.active);
        EXPECT_EQ(r.tabWidth, c.tabWidth) << what;
        EXPECT_DOUBLE_EQ(r.scroll, c.scroll) << what;
        EXPECT_DOUBLE_EQ(r.X(0, m), c.firstX) << what;
        if (r.scroll > 0) {
            EXPECT_GE(r.X(c.tabs - 1, m) + r.tabWidth, r.viewRight) << what << ": no room left at the end";
        }
        if (c.follow) {
            EXPECT_GE(r.X(c.active, m), r.viewLeft) << what << ": the active tab is in the strip";
            EXPECT_LE(r.X(c.active, m) + r.tabWidth, r.viewRight) << what << ": the active tab is in the strip";
        }
    }
}

TEST(TabStripLayout, AnAnimationsFrames) {
    const TChromeTabsMovementAnimation expo{TTabTransitionStyle::ttEaseOutExpo, 500};
    const TChromeTabsMovementAnimation linear{TTabTransitionStyle::ttLinear, 200};
    Motion mo;
    // A new tab grows from nothing where it goes.
    Retarget(mo, 100, 120, 1000, &expo);
    struct Frame {
        double at, x, w;
        bool moving;
    } grow[] = {{1000, 100, 0, true}, {1100, 100, 90, true}, {1250, 100, 116.25, true}, {1500, 100, 120, false},
                {1600, 100, 120, false}};
    for (const Frame& f : grow) {
        EXPECT_EQ(Step(mo, f.at), f.moving) << f.at;
        EXPECT_DOUBLE_EQ(mo.x, f.x) << f.at;
        EXPECT_DOUBLE_EQ(mo.w, f.w) << f.at;
    }
    // A move, turned round half-way: the second leg starts where the first one stood.
    Retarget(mo, 300, 120, 2000, &linear);
    Step(mo, 2100);
    EXPECT_DOUBLE_EQ(mo.x, 200);
    Retarget(mo, 0, 60, 2100, &linear);
    Frame back[] = {{2100, 200, 120, true}, {2150, 150, 105, true}, {2300, 0, 60, false}};
    for (const Frame& f : back) {
        EXPECT_EQ(Step(mo, f.at), f.moving) << f.at;
        EXPECT_DOUBLE_EQ(mo.x, f.x) << f.at;
        EXPECT_DOUBLE_EQ(mo.w, f.w) << f.at;
    }
    // Without an animation, or with style none, it is there at once.
    const TChromeTabsMovementAnimation none{TTabTransitionStyle::ttNone, 500};
    for (const TChromeTabsMovementAnimation* a : {static_cast<const TChromeTabsMovementAnimation*>(nullptr), &none}) {
        Motion n;
        Retarget(n, 40, 25, 0, a);
        EXPECT_FALSE(n.moving);
        EXPECT_EQ(n.w, 25);
        Retarget(n, 80, 25, 0, a);
        EXPECT_EQ(n.x, 80);
    }
}

TEST(TabStripLayout, WhatANarrowTabShows) {
    TChromeTabsOptions o = GameBrowser();
    const Metrics m = MakeMetrics(o, 96, 28);
    struct Case {
        double w;
        bool active, hasImage;
        bool icon, cross, text;
    } cases[] = {
        {200, true, true, true, true, true},
        {200, false, true, true, false, true},
        {25, true, true, false, true, false},   // no room for both: the active tab keeps its cross
        {25, false, true, true, false, false},  // and the others their picture
        {22, false, true, true, false, false},  // icon-only
        {19, true, false, false, false, false},  // narrower than the cross's auto-hide width
    };
    for (const Case& c : cases) {
        const TabParts p = Parts(m, o, 10, c.w, TabFlags{true, c.active, false, c.hasImage});
        EXPECT_EQ(p.icon, c.icon) << c.w << (c.active ? " active" : "");
        EXPECT_EQ(p.cross, c.cross) << c.w << (c.active ? " active" : "");
        EXPECT_EQ(p.text, c.text) << c.w << (c.active ? " active" : "");
        EXPECT_EQ(p.tab, (Box{10, 0, static_cast<int>(10 + c.w), 28}));
        if (p.icon) {
            EXPECT_GE(p.iconRect.left, p.tab.left) << c.w;
            EXPECT_LE(p.iconRect.right, p.tab.right) << c.w;
        }
    }
}

} // namespace
} // namespace ui::tablayout
