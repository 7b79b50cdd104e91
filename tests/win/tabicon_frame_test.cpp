// The tab icon in the real game browser on the simulated engine: which of the page's icon
// addresses is asked for and how, what the tab shows afterwards, and the two faults mended (the
// icon handed to the UI thread safely; an icon for a page the tab has already left is dropped).
// Also the window itself under Wine, where composition is off: the strip at the top, a caption.
#include <gtest/gtest.h>

#include "tests/win/chrome_support.h"
#include "vormel_support.h"

using namespace vt;
using simtest::WaitUntil;

namespace {

std::string Png(COLORREF colour, int side = 16) {
    const auto bytes = chrometest::MakePng(chrometest::DotPixels(side, colour), side, side);
    return std::string(bytes.begin(), bytes.end());
}

class TabIconTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(v.Start());
        window = v.Window();
        ASSERT_TRUE(window);
        ASSERT_EQ(v.WaitTabs(1).size(), 1u);
        first = v.WaitBrowserOfTab(0);
        ASSERT_TRUE(first);
    }

    // Goes to an address and waits until the tab's frame has seen the change.
    void Visit(const std::wstring& url) {
        const uint64_t mark = v.driver.Mark();
        v.driver.Navigate(first, 0, url);
        ASSERT_TRUE(v.driver.WaitEvent("addressChange", [&](const json& e) { return simtest::WField(e, "url") == url; },
                                       10000, mark))
            << simtest::Utf8(url);
        ASSERT_TRUE(v.WaitPage(first));
    }

    // Fires the page's icon addresses; the download the frame asked for, if any, within waitMs.
    std::optional<json> Fire(const std::vector<std::wstring>& urls, DWORD waitMs = 10000) {
        const uint64_t mark = v.driver.Mark();
        v.driver.FireFavIcons(first, urls);
        return v.driver.WaitEvent("downloadImage", {}, waitMs, mark);
    }

    int Shown() { return v.Tabs()[0].imageIndex; }
    bool WaitShown(int index) { return WaitUntil([&] { return Shown() == index; }, 10000); }

    RunningVormel v;
    HWND window = nullptr;
    int first = 0;
};

// The choice by table, asked for with the engine's favicon flag, no size limit, cache allowed;
// each icon that arrives is appended and shown, a second notice for the same address is
// ignored, a 404 keeps what the tab shows, and a page visited again appends its icon again.
TEST_F(TabIconTest, ChoiceRequestAndWhatTheTabShows) {
    EXPECT_EQ(Shown(), 0) << "the default picture first";
    struct Case {
        const char* what;
        std::wstring page;
        std::vector<std::wstring> urls;
        std::wstring chosen;
        int status;
        int shownAfter;
    } cases[] = {
        {"touch icon then favicon: the favicon", L"http://one.example/",
         {L"http://one.example/touch-icon.png", L"http://one.example/favicon.ico"}, L"http://one.example/favicon.ico",
         200, 1},
        {"logo alone: it", L"http://two.example/", {L"http://two.example/img/logo.png"},
         L"http://two.example/img/logo.png", 200, 2},
        {"Favicon.PNG matches", L"http://three.example/",
         {L"http://three.example/a.png", L"http://three.example/Favicon.PNG"}, L"http://three.example/Favicon.PNG", 200,
         3},
        {"a 404 keeps the picture", L"http://four.example/", {L"http://four.example/favicon.ico"},
         L"http://four.example/favicon.ico", 404, 3},
        {"a page visited again appends again", L"http://one.example/", {L"http://one.example/favicon.ico"},
         L"http://one.example/favicon.ico", 200, 4},
    };
    const COLORREF colours[] = {RGB(234, 67, 53), RGB(52, 168, 83), RGB(66, 133, 244)};
    int n = 0;
    for (const auto& c : cases) {
        v.driver.ServeImage(c.chosen, c.status, c.status == 200 ? Png(colours[n++ % 3]) : std::string());
        Visit(c.page);
        const uint64_t mark = v.driver.Mark();
        const auto request = Fire(c.urls);
        ASSERT_TRUE(request) << c.what;
        EXPECT_EQ(simtest::WField(*request, "url"), c.chosen) << c.what;
        EXPECT_EQ(request->value("isFavicon", false), true) << c.what;
        // Bounded: a page's huge icon is scaled down by the engine, not decoded whole.
        EXPECT_EQ(request->value("maxImageSize", -1), 64) << c.what;
        EXPECT_EQ(request->value("bypassCache", true), false) << c.what;
        ASSERT_TRUE(v.driver.WaitEvent("downloadImageFinished", {}, 10000, mark)) << c.what;
        EXPECT_TRUE(WaitShown(c.shownAfter)) << c.what << ": shows " << Shown();

        // The page changes its icon by script: the same address asks for nothing more.
        EXPECT_FALSE(Fire({L"http://other.example/favicon.ico"}, 1500)) << c.what;
    }
    EXPECT_EQ(Shown(), 4);
}

// An icon that arrives after the tab went to another address is dropped; the same icon
// arriving while the tab is still there is shown.
TEST_F(TabIconTest, AnIconForAPageTheTabHasLeftIsDropped) {
    const std::wstring icon = L"http://slowicon.example/favicon.ico";
    v.driver.ServeImage(icon, 200, Png(RGB(155, 81, 224)));
    v.driver.HoldLoads(L"http://slowicon.example/");
    for (bool leave : {true, false}) {
        Visit(leave ? L"http://a.example/" : L"http://b.example/");
        const int before = Shown();
        uint64_t mark = v.driver.Mark();
        ASSERT_TRUE(Fire({icon}));
        ASSERT_TRUE(v.driver.WaitEvent("imageHeld", {}, 10000, mark));
        if (leave) Visit(L"http://c.example/");
        mark = v.driver.Mark();
        EXPECT_EQ(v.driver.ReleaseLoads(L"http://slowicon.example/"), 1);
        ASSERT_TRUE(v.driver.WaitEvent("downloadImageFinished", {}, 10000, mark));
        v.driver.HoldLoads(L"http://slowicon.example/");
        if (leave) {
            ASSERT_TRUE(v.driver.Sync());
            EXPECT_EQ(Shown(), before) << "dropped: the new page does not show the old page's icon";
        } else {
            EXPECT_TRUE(WaitShown(before + 1)) << "shown while the tab is still there";
        }
    }
}

// Icons for two tabs go each to its own tab.
TEST_F(TabIconTest, EachTabGetsItsOwnIcon) {
    ASSERT_TRUE(StartAndWait({HandOffArg("http://second.example/")}, 30000));
    ASSERT_EQ(v.WaitTabs(2).size(), 2u);
    const int second = v.WaitBrowserOfTab(1);
    ASSERT_TRUE(second);
    v.driver.ServeImage(L"http://second.example/favicon.ico", 200, Png(RGB(251, 188, 5)));
    const uint64_t mark = v.driver.Mark();
    v.driver.FireFavIcons(second, {L"http://second.example/favicon.ico"});
    ASSERT_TRUE(v.driver.WaitEvent("downloadImageFinished", {}, 10000, mark));
    EXPECT_TRUE(WaitUntil([&] { return v.Tabs()[1].imageIndex == 1; }, 10000));
    EXPECT_EQ(v.Tabs()[0].imageIndex, 0);
}

// Under Wine composition is off: the strip stays at the top of the client area, below the
// window's own caption, and the framework answers hit tests.
TEST_F(TabIconTest, WithoutCompositionTheStripStaysBelowTheCaption) {
    HWND strip = v.Strip();
    ASSERT_TRUE(strip);
    RECT s, w;
    GetWindowRect(strip, &s);
    GetWindowRect(window, &w);
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    EXPECT_EQ(s.top, origin.y) << "at the top of the client area";
    EXPECT_GT(origin.y, w.top + 10) << "below a caption";
    const LPARAM caption = MAKELPARAM(w.left + 200, (w.top + origin.y) / 2 + 2);
    EXPECT_EQ(SendMessageW(window, WM_NCHITTEST, 0, caption), HTCAPTION);
}

} // namespace

namespace {

// A scene for screenshots: with VORMEL_SCENES set to a folder it writes icons.ready there and
// waits for icons.done (tests/win/tabicon_screens.sh takes the picture at 96 and 144 DPI).
TEST_F(TabIconTest, DISABLED_Scene) {
    wchar_t folder[MAX_PATH] = L"";
    if (!GetEnvironmentVariableW(L"VORMEL_SCENES", folder, MAX_PATH)) GTEST_SKIP() << "VORMEL_SCENES is not set";
    const COLORREF colours[] = {RGB(66, 133, 244), RGB(234, 67, 53), RGB(251, 188, 5), RGB(52, 168, 83)};
    const wchar_t* titles[] = {L"Lumiq 游戏大厅", L"三国志·战略版", L"Dragon Raid", L"星际远征"};
    v.driver.HoldLoads(L"http://slow.example/");
    for (int i = 0; i < 4; ++i) {
        const std::string site = "http://game" + std::to_string(i) + ".example/";
        const std::wstring icon = simtest::Wide(site) + (i % 2 ? L"favicon.ico" : L"img/logo.png");
        v.driver.ServeImage(icon, 200, Png(colours[i], i % 2 ? 16 : 64));
        int b = first;
        if (i > 0) {
            ASSERT_TRUE(StartAndWait({HandOffArg(site)}, 30000));
            b = v.WaitBrowserOfTab(i);
        } else {
            Visit(simtest::Wide(site));
        }
        ASSERT_TRUE(b);
        v.driver.FireTitle(b, titles[i]);
        v.driver.FireFavIcons(b, {icon});
        EXPECT_TRUE(WaitUntil([&] { return v.Tabs()[i].imageIndex == 1; }, 10000));
    }
    ASSERT_TRUE(StartAndWait({HandOffArg("http://slow.example/lobby")}, 30000));
    ASSERT_EQ(v.WaitTabs(5).size(), 5u);
    Sleep(1200);  // animations settle
    simtest::WriteFileBytes(std::wstring(folder) + L"\\icons.ready", "1");
    WaitUntil([&] { return GetFileAttributesW((std::wstring(folder) + L"\\icons.done").c_str()) != INVALID_FILE_ATTRIBUTES; },
              60000, 100);
}

} // namespace
