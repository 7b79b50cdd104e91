#include <gtest/gtest.h>

#include "vormel/glassgeometry.h"

namespace glass {
namespace {

// The game browser's strip: 32 pixels with a tab offset of 4 leaves 28 on the glass (96 DPI),
// 48 - 6 = 42 at 144 DPI.
TEST(GlassGeometry, StripPlacementTable) {
    struct Case {
        int formWidth, buttons, stripHeight;
        bool maximized;
        StripPlace expected;
    } cases[] = {
        {1040, 138, 28, false, {16, 0, 1040 - 138 - 20, 44}},
        {1936, 138, 28, true, {10, 0, 1936 - 138 - 35, 38}},
        {1040, 0, 28, false, {16, 0, 1020, 44}},  // no caption buttons reported
        {1560, 207, 42, false, {16, 0, 1560 - 207 - 20, 58}},
        {2904, 207, 42, true, {10, 0, 2904 - 207 - 35, 52}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PlaceStrip(c.formWidth, c.buttons, c.stripHeight, c.maximized, Offsets{}), c.expected)
            << c.formWidth << (c.maximized ? " maximised" : " windowed");
    const Offsets custom{30, 5, 0, 100};
    EXPECT_EQ(PlaceStrip(800, 100, 28, false, custom), (StripPlace{30, 0, 700, 58}));
    EXPECT_EQ(PlaceStrip(800, 100, 28, true, custom), (StripPlace{5, 0, 600, 33}));
}

TEST(GlassGeometry, SystemIconRect) {
    EXPECT_EQ(SystemIconRect(true, true, false, 44, 16, 16), (Rect{0, 6, 16, 22}));
    EXPECT_EQ(SystemIconRect(true, true, true, 38, 16, 16), (Rect{0, 20, 16, 36}));
    EXPECT_EQ(SystemIconRect(true, true, true, 52, 24, 24), (Rect{0, 26, 24, 50}));
    EXPECT_EQ(SystemIconRect(false, true, false, 44, 16, 16), Rect{});
    EXPECT_EQ(SystemIconRect(true, false, false, 44, 16, 16), Rect{});
}

// Band 44 (38 maximised), border 8, client 1000 wide, system icon as above.
TEST(GlassGeometry, HitTestTable) {
    struct Case {
        const char* where;
        bool maximized;
        int frameCode, x, y, expected;
    } cases[] = {
        {"caption buttons as the framework sees them", false, htClose, 990, 10, htCaption},
        {"minimise button", false, htMinButton, 900, 10, htCaption},
        {"maximise button, maximised", true, htMaxButton, 950, 10, htCaption},
        {"below the band keeps the framework's code", false, htClient, 500, 45, htClient},
        {"bottom border below the band", false, 15, 500, 700, 15},
        {"the band's last row is band", false, htClient, 500, 44, htCaption},
        {"system icon", false, htClient, 5, 10, htSysMenu},
        {"system icon, its top row", false, htClient, 15, 6, htSysMenu},
        {"right of the system icon", false, htClient, 16, 10, htCaption},
        {"below the system icon, inside the border", false, htClient, 5, 22, htLeft},
        {"above the system icon, in the top border", false, htClient, 5, 3, htTopLeft},
        {"top border", false, htClient, 500, 3, htTop},
        {"top border at the client's right edge", false, htClient, 1000, 3, htTop},
        {"top-right corner", false, htRight, 1003, 3, htTopRight},
        {"left border", false, htLeft, -3, 30, htLeft},
        {"right border", false, htRight, 1004, 30, htRight},
        {"band", false, htClient, 500, 30, htCaption},
        {"maximised: top row is caption", true, htClient, 500, 3, htCaption},
        {"maximised: left of the icon width, any height", true, htClient, 3, 3, htSysMenu},
        {"maximised: system icon", true, htClient, 10, 30, htSysMenu},
        {"maximised: right edge is caption", true, htClient, 1004, 30, htCaption},
        {"maximised: below the band", true, htClient, 10, 39, htClient},
    };
    for (const auto& c : cases) {
        HitInput in;
        in.frameCode = c.frameCode;
        in.x = c.x;
        in.y = c.y;
        in.bandHeight = c.maximized ? 38 : 44;
        in.frameSize = 8;
        in.clientWidth = 1000;
        in.maximized = c.maximized;
        in.systemIcon = SystemIconRect(true, true, c.maximized, in.bandHeight, 16, 16);
        EXPECT_EQ(HitTest(in), c.expected) << c.where;
    }
}

TEST(GlassGeometry, ClientReachesTheTopEdge) {
    EXPECT_EQ(ClientFromWindow({100, 50, 1140, 798}, 8, false), (Rect{108, 50, 1132, 790}));
    EXPECT_EQ(ClientFromWindow({-8, -8, 1928, 1048}, 8, true), (Rect{1, -8, 1920, 1040}));
}

TEST(GlassGeometry, SystemMenuTable) {
    using S = SysCommand;
    using B = BorderStyle;
    using W = WindowState;
    struct Case {
        const char* what;
        B style;
        W state;
        bool minIcon, maxIcon, onIcon;
        bool setStates;
        std::vector<MenuItemState> items;
        bool hasDefault;
        S def;
    } cases[] = {
        {"restored", B::sizeable, W::normal, true, true, false, true,
         {{S::restore, false}, {S::move, true}, {S::size, true}, {S::minimize, true}, {S::maximize, true}}, true,
         S::maximize},
        {"maximised", B::sizeable, W::maximized, true, true, false, true,
         {{S::restore, true}, {S::move, false}, {S::size, false}, {S::minimize, true}, {S::maximize, false}}, true,
         S::restore},
        {"minimised: the later default wins", B::sizeable, W::minimized, true, true, false, true,
         {{S::restore, true}, {S::move, true}, {S::size, true}, {S::minimize, true}, {S::maximize, true}}, true,
         S::maximize},
        {"single border cannot size", B::single, W::normal, true, false, false, true,
         {{S::restore, false}, {S::move, true}, {S::size, false}, {S::minimize, true}, {S::maximize, false}}, false,
         S::close},
        {"tool window", B::sizeToolWin, W::normal, true, true, false, true,
         {{S::restore, false}, {S::move, true}, {S::size, true}, {S::minimize, false}, {S::maximize, false}}, false,
         S::close},
        {"on the system icon: close is the default", B::sizeable, W::maximized, true, true, true, true,
         {{S::restore, true}, {S::move, false}, {S::size, false}, {S::minimize, true}, {S::maximize, false}}, true,
         S::close},
        {"dialog border leaves the items alone", B::dialog, W::normal, false, false, false, false, {}, false, S::close},
    };
    for (const auto& c : cases) {
        const SystemMenuPlan p = PlanSystemMenu(c.style, c.state, c.minIcon, c.maxIcon, c.onIcon);
        EXPECT_EQ(p.setStates, c.setStates) << c.what;
        EXPECT_EQ(p.items, c.items) << c.what;
        EXPECT_EQ(p.hasDefault, c.hasDefault) << c.what;
        if (c.hasDefault) {
            EXPECT_EQ(p.defaultCommand, c.def) << c.what;
        }
    }
}

} // namespace
} // namespace glass
