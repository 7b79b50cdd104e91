// The glass title bar: through a stand-in window manager that reports composition on, and
// through Wine's own, which has none. A real window of the glass base with the game browser's
// strip, driven through Win32.
#include <gtest/gtest.h>

#include <string>

#include "tests/win/chrome_support.h"

namespace {

using chrometest::Pump;
using chrometest::TGlassTestForm;
using chrometest::TStandInDwm;

// The constructor alone does not finish the form, so AfterConstruction is called by hand before
// Show. The pump afterwards lets the messages that showing causes run, so that a test measures a
// settled layout rather than one still in progress.
std::unique_ptr<TGlassTestForm> NewForm() {
    auto form = std::make_unique<TGlassTestForm>();
    form->AfterConstruction();
    form->Show();
    Pump(100);
    return form;
}

// Screen coordinates of the whole window, frame included. Tests subtract its left and top to turn
// screen positions into window coordinates.
RECT WindowRect(HWND h) {
    RECT r;
    GetWindowRect(h, &r);
    return r;
}

// The client area's top-left corner in window coordinates.
POINT ClientOrigin(HWND h) {
    // Maps client point (0,0) to the screen and takes off the window's corner. With the window at
    // (100,100) and the client corner at (108,130) the result is (8,30); a y of 0 means that no
    // caption stands above the client area.
    POINT p{0, 0};
    ClientToScreen(h, &p);
    const RECT w = WindowRect(h);
    return POINT{p.x - w.left, p.y - w.top};
}

// WM_NCHITTEST carries screen coordinates, hence the conversion. Client coordinates outside the
// client area are allowed: x = -1 lands on the frame to its left, which is how the tables reach
// the edges and corners.
LRESULT HitAt(HWND h, int clientX, int clientY) {
    POINT p{clientX, clientY};
    ClientToScreen(h, &p);
    return SendMessageW(h, WM_NCHITTEST, 0, MAKELPARAM(p.x, p.y));
}

// SW_RESTORE on a window that is not maximised leaves it as it is, so loops may begin with the
// windowed state. The pump lets the resize be handled before anything is measured.
void SetMaximized(TGlassTestForm& f, bool maximized) {
    ShowWindow(f.Handle(), maximized ? SW_MAXIMIZE : SW_RESTORE);
    Pump(100);
}

// EqualRect gives only yes or no, so a failed comparison prints the corners through this.
std::string Describe(const RECT& r) {
    return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + ")-(" + std::to_string(r.right) + "," +
           std::to_string(r.bottom) + ")";
}

class GlassOn : public ::testing::Test {
protected:
    // Declared before the scope that holds its address: members are built in order and destroyed
    // in reverse, so the pointer stays valid for as long as the scope exists. A form is a local of
    // the test body and is therefore gone before either of them.
    TStandInDwm standIn;
    chrometest::StandInScope scope{&standIn};
};

// The strip at y 16 / 10 on a band of 44 / 38, as wide as the window less the caption buttons
// less 20 / 35; the client area starts at the window's top edge; line and panel below the band.
TEST_F(GlassOn, PlacementWindowedAndMaximised) {
    auto form = NewForm();
    HWND h = form->Handle();
    ASSERT_TRUE(form->AeroEnabled());
    ASSERT_TRUE(form->TabsInTitleBar());
    // On the glass the tabs lose their own top offset; with composition off the same field reads
    // 4.
    EXPECT_EQ(form->ChromeTabs1->Options.Display.Tabs.OffsetTop, 0);
    EXPECT_TRUE(form->GlassFrame().Enabled);
    // The windowed case comes twice so that the way back from maximised is measured too, not just
    // the first layout.
    struct Case {
        bool maximized;
        int top, right;
    } cases[] = {{false, 16, 20}, {true, 10, 35}, {false, 16, 20}};
    for (const auto& c : cases) {
        SetMaximized(*form, c.maximized);
        ASSERT_EQ(IsZoomed(h) != FALSE, c.maximized);
        const RECT w = WindowRect(h);
        const int frame = form->WndFrameSize();
        EXPECT_GT(frame, 0);
        const POINT origin = ClientOrigin(h);
        EXPECT_EQ(origin.y, 0) << "client area starts at the window's top edge";
        // When maximised, the client area begins one pixel further in than the frame size.
        EXPECT_EQ(origin.x, frame + (c.maximized ? 1 : 0));
        // The strip is 28 high on the glass, so the band ends at 16 + 28 = 44 windowed and 10 + 28
        // = 38 maximised. The form's glass frame and the margins handed to the window manager must
        // both agree with that.
        const int band = c.top + 28;
        EXPECT_EQ(form->GlassFrame().Top, band);
        EXPECT_EQ(standIn.LastMargins.cyTopHeight, band);
        const RECT strip = form->Bounds(*form->ChromeTabs1);
        // The right edge is worked out from the whole window's width, not the client width. For a
        // window 900 wide with buttons 140 wide, the windowed strip ends at 900 - 140 - 20 = 740.
        const RECT expected{0, c.top, (w.right - w.left) - standIn.Buttons.cx - c.right, c.top + 28};
        EXPECT_TRUE(EqualRect(&strip, &expected)) << Describe(strip) << " expected " << Describe(expected)
                                                  << (c.maximized ? " maximised" : " windowed");
        // The line starts exactly where the band ends and the panel three pixels lower: 44 and 47
        // windowed, 38 and 41 maximised.
        EXPECT_EQ(form->Bounds(*form->Shape1).top, band);
        EXPECT_EQ(form->Bounds(*form->Panel1).top, band + 3);
        RECT adjusted;
        form->AdjustClientRect(adjusted);
        EXPECT_EQ(adjusted.top, band);
    }
}

// Hit testing over the band, the edges, the corners and the system icon, then as maximised:
// no resizing there, the system icon the whole band high, the rest caption.
TEST_F(GlassOn, HitTestTable) {
    auto form = NewForm();
    HWND h = form->Handle();
    for (bool maximized : {false, true}) {
        SetMaximized(*form, maximized);
        // Measured again in each state, because maximising changes the sizes and the positions in
        // the table are built from them.
        const int cw = form->ClientWidth(), ch = form->ClientHeight(), f = form->WndFrameSize();
        const RECT strip = form->Bounds(*form->ChromeTabs1);
        const RECT buttons = standIn.ButtonRect(h);
        const POINT origin = ClientOrigin(h);
        // ButtonRect is in window coordinates, so the client origin is taken off to get the client
        // coordinates HitAt expects. The x is the middle of the button group; the close row adds
        // 40 to move right onto the last button.
        const int buttonX = (buttons.left + buttons.right) / 2 - origin.x, buttonY = buttons.top + 5 - origin.y;
        // One row holds the answer for both states, so the same point is asked about twice and the
        // change on maximising can be read off side by side.
        struct Case {
            const char* where;
            int x, y;
            LRESULT windowed, maximised;
        } cases[] = {
            {"band above the strip", cw / 2, f + 2, HTCAPTION, HTCAPTION},
            {"band right of the strip", strip.right + 3, 36, HTCAPTION, HTCAPTION},
            {"top edge", cw / 2, 1, HTTOP, HTCAPTION},
            {"top-left corner", -1, 1, HTTOPLEFT, HTSYSMENU},
            {"top-right corner", cw + 1, 1, HTTOPRIGHT, HTCAPTION},
            {"left edge in the band", -1, 30, HTLEFT, HTSYSMENU},
            {"right edge in the band", cw + 1, 30, HTRIGHT, HTCAPTION},
            {"system icon", 4, 10, HTSYSMENU, HTSYSMENU},
            {"below the system icon, in the band", 12, 30, HTCAPTION, HTSYSMENU},
            {"close button (the window manager's answer)", buttonX + 40, buttonY, HTCLOSE, HTCLOSE},
            {"panel below the band", cw / 2, 200, HTCLIENT, HTCLIENT},
            {"bottom-right corner", cw + 1, ch + 1, HTBOTTOMRIGHT, HTBOTTOMRIGHT},
        };
        for (const auto& c : cases) {
            // The row is picked out by its expected value, so another row expecting HTBOTTOMRIGHT
            // when maximised would be skipped as well.
            if (maximized && c.maximised == HTBOTTOMRIGHT) continue;  // off the screen
            // Read just before the hit test: the close button's answer must raise the counter by
            // exactly one, which shows that the window manager was asked and that the form did not
            // produce HTCLOSE itself.
            const int handled = standIn.Handled;
            const LRESULT expected = maximized ? c.maximised : c.windowed;
            EXPECT_EQ(HitAt(h, c.x, c.y), expected) << c.where << (maximized ? " (maximised)" : " (windowed)");
            if (expected == HTCLOSE) {
                EXPECT_EQ(standIn.Handled, handled + 1) << "answered by the window manager";
            }
        }
    }
}

// A right click in the band: the window's own system menu at the cursor, items set by the
// window's state; the chosen command (none: 0) is posted back as WM_SYSCOMMAND.
TEST_F(GlassOn, SystemMenuStatesRestoredAndMaximised) {
    auto form = NewForm();
    HWND h = form->Handle();
    // The five state fields hold raw menu flags, so 0 means enabled and anything else greyed. The
    // defaults also read as enabled, which is why shown is checked before them.
    struct Seen {
        bool shown = false;
        POINT at{};
        UINT restore = 0, move = 0, size = 0, minimize = 0, maximize = 0;
        UINT defaultItem = 0;
    };
    // Static because the timer callback must be a plain function pointer: a lambda that captured
    // locals could not be converted to one.
    static Seen seen;
    static HWND owner;
    owner = h;
    // The menu runs its own message loop inside SendMessageW, so the test cannot look at it from
    // the outside. The timer fires in that loop and inspects the menu there. While no menu is
    // visible the probe returns without stopping the timer and gets another try 50 ms later.
    auto probe = [](HWND, UINT, UINT_PTR id, DWORD) CALLBACK {
        // #32768 is the window class the system gives to menus.
        HWND menuWindow = FindWindowW(L"#32768", nullptr);
        if (!menuWindow || !IsWindowVisible(menuWindow)) return;
        KillTimer(nullptr, id);
        // FALSE returns the window's current menu; TRUE would reset it to the default and lose the
        // states under test.
        HMENU menu = GetSystemMenu(owner, FALSE);
        auto greyed = [&](UINT cmd) { return GetMenuState(menu, cmd, MF_BYCOMMAND) & (MF_GRAYED | MF_DISABLED); };
        seen.shown = true;
        RECT r;
        GetWindowRect(menuWindow, &r);
        seen.at = POINT{r.left, r.top};
        seen.restore = greyed(SC_RESTORE);
        seen.move = greyed(SC_MOVE);
        seen.size = greyed(SC_SIZE);
        seen.minimize = greyed(SC_MINIMIZE);
        seen.maximize = greyed(SC_MAXIMIZE);
        // FALSE asks for the command identifier rather than the position, so the result compares
        // directly with SC_ values.
        seen.defaultItem = GetMenuDefaultItem(menu, FALSE, 0);
        // Closes the menu with nothing chosen, which lets the blocked SendMessageW return and
        // makes the posted command 0.
        EndMenu();
    };
    // Here true means enabled, the reverse of the flags in Seen; the checks below bridge this with
    // "== 0". The default item depends on where the click fell: Close on the system icon,
    // otherwise Maximise or Restore, whichever the state allows.
    struct Case {
        bool maximized;
        WPARAM code;
        bool restore, move, size, minimize, maximize;  // enabled
        UINT defaultItem;
    } cases[] = {
        {false, HTCAPTION, false, true, true, true, true, SC_MAXIMIZE},
        {true, HTCAPTION, true, false, false, true, false, SC_RESTORE},
        {true, HTSYSMENU, true, false, false, true, false, SC_CLOSE},
        {false, HTSYSMENU, false, true, true, true, true, SC_CLOSE},
    };
    for (const auto& c : cases) {
        SetMaximized(*form, c.maximized);
        // Cleared for each case, or a menu that failed to appear would pass on the findings of the
        // case before.
        seen = Seen();
        form->SysCommands.clear();
        POINT at{300, 20};
        ClientToScreen(h, &at);
        // Without a window the system picks the timer's identifier, and the probe stops the timer
        // by the id it is handed.
        SetTimer(nullptr, 0, 50, probe);
        SendMessageW(h, WM_NCRBUTTONUP, c.code, MAKELPARAM(at.x, at.y));
        Pump(100);
        const std::string what = std::string(c.maximized ? "maximised" : "restored") +
                                 (c.code == HTSYSMENU ? " on the system icon" : " in the band");
        ASSERT_TRUE(seen.shown) << what;
        EXPECT_NEAR(seen.at.x, at.x, 2) << what;
        EXPECT_NEAR(seen.at.y, at.y, 2) << what;
        EXPECT_EQ(seen.restore == 0, c.restore) << what;
        EXPECT_EQ(seen.move == 0, c.move) << what;
        EXPECT_EQ(seen.size == 0, c.size) << what;
        EXPECT_EQ(seen.minimize == 0, c.minimize) << what;
        EXPECT_EQ(seen.maximize == 0, c.maximize) << what;
        EXPECT_EQ(seen.defaultItem, c.defaultItem) << what;
        // An assertion, not an expectation, as the next line indexes the first element.
        ASSERT_EQ(form->SysCommands.size(), 1u) << what;
        EXPECT_EQ(form->SysCommands[0], 0u) << "a dismissed menu posts 0";
    }
}

// Composition going off puts the strip back where the form put it, with its height and tab
// offset, and the caption back; coming on puts it on the glass again. The event tells only
// real changes.
TEST_F(GlassOn, CompositionOffAndOnAgain) {
    auto form = NewForm();
    HWND h = form->Handle();
    const RECT before = form->Bounds(*form->ChromeTabs1);
    for (int round = 0; round < 2; ++round) {
        // The state changes before the notice goes out, since the form looks at composition when
        // the message reaches it.
        standIn.Composition = false;
        SendMessageW(h, WM_DWMCOMPOSITIONCHANGED, 0, 0);
        Pump(100);
        EXPECT_FALSE(form->AeroEnabled());
        EXPECT_FALSE(form->TabsInTitleBar());
        EXPECT_FALSE(form->GlassFrame().Enabled);
        EXPECT_EQ(form->ChromeTabs1->Options.Display.Tabs.OffsetTop, 4);
        const RECT strip = form->Bounds(*form->ChromeTabs1);
        const RECT top{0, 0, form->ClientWidth(), 32};
        EXPECT_TRUE(EqualRect(&strip, &top)) << Describe(strip);
        EXPECT_EQ(form->Bounds(*form->Shape1).top, 32);
        // The client area now lies below both frame and caption, so its offset is larger than the
        // frame alone.
        EXPECT_GT(ClientOrigin(h).y, form->WndFrameSize()) << "the caption is back";
        const POINT origin = ClientOrigin(h);
        // Half the height above the client area plus 2 falls inside the caption, below the
        // resizing edge: an offset of 30 gives 17.
        POINT caption{WindowRect(h).left + 200, WindowRect(h).top + origin.y / 2 + 2};
        EXPECT_EQ(SendMessageW(h, WM_NCHITTEST, 0, MAKELPARAM(caption.x, caption.y)), HTCAPTION);

        standIn.Composition = true;
        SendMessageW(h, WM_DWMCOMPOSITIONCHANGED, 0, 0);
        Pump(100);
        EXPECT_TRUE(form->TabsInTitleBar());
        EXPECT_EQ(ClientOrigin(h).y, 0);
        EXPECT_EQ(form->ChromeTabs1->Options.Display.Tabs.OffsetTop, 0);
        const RECT again = form->Bounds(*form->ChromeTabs1);
        EXPECT_TRUE(EqualRect(&again, &before)) << Describe(again) << " was " << Describe(before);
        EXPECT_EQ(form->Bounds(*form->Shape1).top, 44);
    }
    // Two rounds of off and on, in that order; the state at creation is not reported as a change.
    EXPECT_EQ(form->AeroChanges, (std::vector<bool>{false, true, false, true}));
    // A notice without a change: out and in again, no event.
    SendMessageW(h, WM_DWMCOMPOSITIONCHANGED, 0, 0);
    Pump(50);
    EXPECT_EQ(form->AeroChanges.size(), 4u);
    // Four notices from the two rounds and the one just sent: this counter follows notices, while
    // AeroChanges follows changes of state and stays at four.
    EXPECT_EQ(form->CompositionChanges, 5);
    EXPECT_TRUE(form->TabsInTitleBar());
    const RECT still = form->Bounds(*form->ChromeTabs1);
    EXPECT_TRUE(EqualRect(&still, &before)) << Describe(still);
}

// The offsets take effect at the next resize; without caption-button bounds the strip is the
// form's width less the right offset.
TEST_F(GlassOn, OffsetChangeAtNextResize) {
    auto form = NewForm();
    HWND h = form->Handle();
    form->SetChromeTabsWindowedTopOffset(24);
    form->SetChromeTabsWindowedRightOffset(60);
    Pump(50);
    EXPECT_EQ(form->Bounds(*form->ChromeTabs1).top, 16) << "not before the resize";
    RECT w = WindowRect(h);
    // Ten pixels wider is enough to make it a resize. The zeros for the position are ignored
    // because of SWP_NOMOVE.
    SetWindowPos(h, nullptr, 0, 0, w.right - w.left + 10, w.bottom - w.top, SWP_NOMOVE | SWP_NOZORDER);
    Pump(50);
    w = WindowRect(h);
    RECT strip = form->Bounds(*form->ChromeTabs1);
    EXPECT_EQ(strip.top, 24);
    EXPECT_EQ(strip.right - strip.left, (w.right - w.left) - standIn.Buttons.cx - 60);
    // The new offset and the strip's height: 24 + 28 = 52, where the line below must start too.
    EXPECT_EQ(form->GlassFrame().Top, 52);
    EXPECT_EQ(form->Bounds(*form->Shape1).top, 52);

    form->SetChromeTabsMaxmizedTopOffset(4);
    form->SetChromeTabsMaximizedRightOffset(0);
    // With the button bounds unknown and a right offset of 0 nothing is taken off, so the strip
    // spans the whole window. Maximising is itself a resize, so the two new offsets apply at once;
    // the band is then 4 + 28 = 32.
    standIn.ButtonsKnown = false;
    SetMaximized(*form, true);
    w = WindowRect(h);
    strip = form->Bounds(*form->ChromeTabs1);
    EXPECT_EQ(strip.top, 4);
    EXPECT_EQ(strip.right - strip.left, w.right - w.left);
    EXPECT_EQ(form->GlassFrame().Top, 32);
}

// A strip that goes away while the form lives takes the glass with it: the caption comes back.
TEST_F(GlassOn, StripDestroyedWhileTheFormLives) {
    auto form = NewForm();
    HWND h = form->Handle();
    ASSERT_TRUE(form->TabsInTitleBar());
    // Destroys the control under a living form. The form's own reference must be cleared with it,
    // or the next layout would use a deleted strip.
    form->ChromeTabs1.reset();
    Pump(100);
    EXPECT_EQ(form->ChromeTabs(), nullptr);
    EXPECT_FALSE(form->TabsInTitleBar());
    EXPECT_FALSE(form->GlassFrame().Enabled);
    EXPECT_EQ(standIn.LastMargins.cyTopHeight, 0);
    EXPECT_GT(ClientOrigin(h).y, form->WndFrameSize());
    // With no strip above it the line moves up to the top of the client area.
    EXPECT_EQ(form->Bounds(*form->Shape1).top, 0);
    EXPECT_EQ(HitAt(h, 300, 10), HTCLIENT);
}

// Wine's own window manager: composition off, so the strip stays at the top of the client
// area with its height and offset, and the framework answers every hit test.
TEST(GlassOff, StripAtTheTopAndTheFrameworksHitTests) {
    // No fixture here, so no scope is put in place and the form asks the real window manager.
    auto form = NewForm();
    HWND h = form->Handle();
    EXPECT_FALSE(form->AeroEnabled());
    EXPECT_FALSE(form->TabsInTitleBar());
    EXPECT_FALSE(form->GlassFrame().Enabled);
    for (bool maximized : {false, true}) {
        SetMaximized(*form, maximized);
        const std::string state = maximized ? " (maximised)" : " (windowed)";
        const RECT strip = form->Bounds(*form->ChromeTabs1);
        const RECT top{0, 0, form->ClientWidth(), 32};
        EXPECT_TRUE(EqualRect(&strip, &top)) << Describe(strip) << state;
        EXPECT_EQ(form->ChromeTabs1->Options.Display.Tabs.OffsetTop, 4);
        EXPECT_EQ(form->Bounds(*form->Shape1).top, 32);
        const RECT w = WindowRect(h);
        const POINT origin = ClientOrigin(h);
        EXPECT_GT(origin.y, 10) << "a caption" << state;
        const int captionY = w.top + origin.y / 2 + 2;
        auto hit = [&](int x, int y) { return SendMessageW(h, WM_NCHITTEST, 0, MAKELPARAM(x, y)); };
        EXPECT_EQ(hit(w.left + 300, captionY), HTCAPTION) << state;
        // origin.x is the width of the left frame, so 4 more lands on the system icon; the next
        // check does the same from the right edge for the close button.
        EXPECT_EQ(hit(w.left + origin.x + 4, captionY), HTSYSMENU) << state;
        EXPECT_EQ(hit(w.right - origin.x - 6, captionY), HTCLOSE) << state;
        POINT inside{300, 100};
        ClientToScreen(h, &inside);
        EXPECT_EQ(hit(inside.x, inside.y), HTCLIENT) << state;
        // Resizing edges are tested windowed only. A rectangle's right and bottom lie just outside
        // the window, so -2 is one pixel in from the last one.
        if (!maximized) {
            EXPECT_EQ(hit(w.left + 300, w.top + 1), HTTOP);
            EXPECT_EQ(hit(w.left + 1, w.top + 1), HTTOPLEFT);
            EXPECT_EQ(hit(w.right - 2, w.top + 1), HTTOPRIGHT);
            EXPECT_EQ(hit(w.left + 1, w.top + 200), HTLEFT);
            EXPECT_EQ(hit(w.right - 2, w.top + 200), HTRIGHT);
            EXPECT_EQ(hit(w.right - 2, w.bottom - 2), HTBOTTOMRIGHT);
        }
    }
}

} // namespace
