// The game browser's tabs: pop-ups and links opened in new tabs, the tab frame's context
// menu, downloads and error page, the page command `cmd`, and the strip. The real Vormel.exe
// on the simulated engine.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <map>
#include <set>

#include "vormel_support.h"

using namespace vt;
using simtest::JsValue;
using simtest::json;
using simtest::WaitUntil;

namespace {

// A running game browser with its first tab's page loaded.
class VormelTest : public testing::Test {
protected:
    // Every step needs the one before: a window, then one tab in it, then a browser with a loaded
    // page in that tab. A failed ASSERT here makes the test framework skip the test's body, so the
    // tests use window and first without checking them again. The program itself is ended by v's
    // destructor after the test.
    void SetUp() override {
        ASSERT_TRUE(v.Start());
        window = v.Window();
        ASSERT_TRUE(window);
        ASSERT_EQ(v.WaitTabs(1).size(), 1u);
        first = v.WaitBrowserOfTab(0);
        ASSERT_TRUE(first);
    }

    // The one frame that is bound to no tab.
    std::wstring SpareFrame() {
        // The spare frame is found by elimination: names held by tabs are collected first, and a
        // frame that is not among them is the spare. With more than one unbound frame the newest
        // wins, as Frames() is in creation order. Empty while there is none. Tabs and frames are
        // read one after the other, so call this when the strip is at rest.
        std::set<std::wstring> bound;
        for (const auto& t : v.Tabs()) bound.insert(t.frame);
        std::wstring spare;
        for (const auto& f : v.Frames())
            if (!bound.count(f.name)) spare = f.name;
        return spare;
    }

    // Opens the first tab's developer tools with the page's command; their browser.
    int OpenDevTools() {
        // The call only asks for the tools; their browser turns up later, so the driver's list is
        // polled. The search takes any developer tools' browser, not just one belonging to the
        // first tab, so none should be open beforehand. The result is 0 when the tools or their
        // page do not come in time.
        v.driver.Call(first, 0, L"cmd", {JsValue::String(L"showdevtools")});
        int tools = 0;
        WaitUntil([&] {
            for (const auto& b : v.driver.Browsers())
                if (b.devTools) tools = b.id;
            return tools != 0;
        }, 10000);
        return tools && v.WaitPage(tools) ? tools : 0;
    }

    RunningVormel v;
    HWND window = nullptr;
    int first = 0;
};

// Gathers 6 bits per character and gives out a byte once 8 or more are held. Characters outside
// the alphabet are skipped, '=' among them, and fewer than 8 bits left at the end are dropped:
// "TQ==" carries 12 bits, gives 'M' and drops 4 zero bits.
std::string DecodeBase64(const std::string& in) {
    std::string out;
    unsigned acc = 0;
    int bits = 0;
    for (char c : in) {
        int x = c >= 'A' && c <= 'Z' ? c - 'A' : c >= 'a' && c <= 'z' ? c - 'a' + 26 : c >= '0' && c <= '9' ? c - '0' + 52
              : c == '+' ? 62 : c == '/' ? 63 : -1;
        if (x < 0) continue;
        acc = acc << 6 | x;
        bits += 6;
        // bits is lowered before the shift, so the oldest complete byte comes out: for "TQ" acc is
        // 1232 with 12 bits held, and 1232 >> 4 is 77, 'M'. Bits already given out stay above and
        // are cut off by the mask; what a long input pushes out of the unsigned acc was used long
        // before.
        if (bits >= 8) out += char(acc >> (bits -= 8) & 0xFF);
    }
    return out;
}

// The HTML of a data: address as LoadString makes it.
std::wstring HtmlOfDataUrl(const std::wstring& url) {
    // The first comma ends the header of a data: address, and everything after it is the payload.
    // An address without a comma gives an empty text, so a search for expected markup in it fails
    // like any other mismatch.
    size_t comma = url.find(L',');
    return comma == std::wstring::npos ? L"" : simtest::Wide(DecodeBase64(simtest::Utf8(url.substr(comma + 1))));
}

// The defaults let events without a name or browser field pass through as non-matches instead of
// throwing. Browser 0 counts the event for all browsers; the comparison's result is added as 1 or
// 0.
int Count(const std::vector<json>& events, const std::string& name, int browser = 0) {
    int n = 0;
    for (const auto& e : events) n += e.value("event", "") == name && (!browser || e.value("browser", 0) == browser);
    return n;
}

// The search goes on one character after the start of a match, not after its end, so overlapping
// matches count as well: "aaa" holds "aa" twice.
size_t Occurrences(const std::wstring& text, const std::wstring& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::wstring::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

} // namespace

// ---- pop-ups and links ----------------------------------------------------------------------

// Other dispositions (Picture-in-Picture among them, 11) would give the page a window of its
// own outside the strip: they are refused.
TEST_F(VormelTest, PopupsOfDispositionsThreeToSixBecomeTabsOthersAreRefused) {
    // The number of tabs expected. It grows only for the four accepted dispositions, so the loop
    // ends with 5 tabs: the first one and those of dispositions 3 to 6.
    size_t tabs = 1;
    for (int disposition = 1; disposition <= 11; ++disposition) {
        SCOPED_TRACE("disposition " + std::to_string(disposition));
        // Read before the pop-up is fired, since the checks ask whether this very frame was taken
        // or kept. From the second round on it also proves that the round before left a spare
        // frame behind.
        const std::wstring spare = SpareFrame();
        ASSERT_FALSE(spare.empty());
        const std::wstring url = L"http://popup.example/" + std::to_wstring(disposition);
        auto d = v.driver.FirePopup(first, 0, url, disposition);
        const bool tab = disposition >= 3 && disposition <= 6;
        if (!tab) {
            EXPECT_EQ(d.decision, "cancelled");
            // A refused pop-up must not turn up anywhere, so the driver's whole list is searched
            // and not just the strip: a browser in a window of its own would have no tab to show
            // for it.
            for (const auto& b : v.driver.Browsers()) EXPECT_NE(b.url, url) << "no window of its own";
            EXPECT_EQ(SpareFrame(), spare) << "the spare frame is kept";
            continue;
        }
        EXPECT_EQ(d.decision, "child");
        auto now = v.WaitTabs(++tabs);
        ASSERT_EQ(now.size(), tabs);
        EXPECT_TRUE(v.WaitActive(tabs - 1));
        EXPECT_EQ(now.back().frame, spare) << "the spare frame became the tab";
        ASSERT_TRUE(v.WaitPage(d.browserId));
        EXPECT_EQ(v.FrameOfBrowser(d.browserId), spare) << "the pop-up lives in that frame";
        EXPECT_EQ(v.driver.Browser(d.browserId)->url, url);
        // The checks above have shown the old spare frame bound to the new tab, so a correct
        // answer here is another frame. Empty would mean that no replacement was made, and the old
        // name that the tab had lost its frame; the two checks tell these apart.
        const std::wstring fresh = SpareFrame();
        EXPECT_FALSE(fresh.empty());
        EXPECT_NE(fresh, spare) << "a fresh spare frame is ready";
    }
}

TEST_F(VormelTest, APromotedPopupShowsItsOwnTitleAndLoadingAndLeavesTheFirstTabAlone) {
    // Gives the first tab a caption that the pop-up cannot have by chance. If the pop-up's title
    // were applied to the wrong tab, this text would be gone in the checks below.
    v.driver.FireTitle(first, L"大厅");
    ASSERT_TRUE(WaitUntil([&] { return v.Tabs()[0].caption == L"大厅"; }, 5000));
    // The pop-up's load is held so that its loading state lasts. Without this the page could be
    // finished between two polls and the spinner would not be seen at all. The hold has to be in
    // place before the pop-up starts to load.
    v.driver.HoldLoads(L"http://slow.example/");
    auto d = v.driver.FirePopup(first, 0, L"http://slow.example/game", 5);
    ASSERT_EQ(d.decision, "child");
    ASSERT_EQ(v.WaitTabs(2).size(), 2u);
    ASSERT_TRUE(v.driver.WaitEvent("loadHeld"));
    EXPECT_TRUE(WaitUntil([&] { return v.Tabs()[1].spinner; }, 5000));
    v.driver.FireTitle(d.browserId, L"游戏一");
    EXPECT_TRUE(WaitUntil([&] { return v.Tabs()[1].caption == L"游戏一"; }, 5000));
    // Read after the second tab is known to show its own title. A title or spinner that had gone
    // to the first tab instead would be visible by this time, so one reading is enough for what
    // must not have happened.
    auto tabs = v.Tabs();
    EXPECT_EQ(tabs[0].caption, L"大厅");
    EXPECT_FALSE(tabs[0].spinner);
    v.driver.ReleaseLoads(L"http://slow.example/");
    EXPECT_TRUE(WaitUntil([&] { return !v.Tabs()[1].spinner; }, 5000));
}

TEST_F(VormelTest, LinksOpenedInANewTabLeaveTheSourceTabWhereItIs) {
    const struct {
        const char* name;
        std::string button;
        bool ctrl;
    } cases[] = {{"middle click", "middle", false}, {"ctrl-click", "left", true}};
    size_t tabs = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The button's name makes the address differ between the rounds, next-middle and then
        // next-left. A browser left from the first round therefore cannot satisfy the second
        // round's checks.
        const std::wstring link = L"http://games.example/next-" + simtest::Wide(c.button);
        const uint64_t mark = v.driver.Mark();
        json reply = v.driver.ClickLink(first, 0, link, c.button, c.ctrl);
        EXPECT_EQ(reply.value("disposition", 0), 4);
        EXPECT_TRUE(reply.value("cancelled", false)) << "the new tab opens it, not the tab it was clicked in";
        ASSERT_EQ(v.WaitTabs(++tabs).size(), tabs);
        EXPECT_TRUE(v.WaitActive(tabs - 1));
        int opened = v.WaitBrowserOfTab(tabs - 1);
        ASSERT_TRUE(opened);
        EXPECT_EQ(v.driver.Browser(opened)->url, link);
        ASSERT_TRUE(v.WaitPage(opened));
        // Nothing can be waited for when an event must not come. The events since the mark are
        // searched only after the new tab's page is there, by which time a navigation of the
        // source tab by the same click would have been reported.
        for (const auto& e : v.driver.Events(mark))
            if (e.value("event", "") == "addressChange" && e.value("browser", 0) == first)
                ADD_FAILURE() << "the source tab navigated: " << e.dump();
        EXPECT_NE(v.driver.Browser(first)->url, link);
    }
    // A plain click stays in the tab.
    v.driver.ClickLink(first, 0, L"http://games.example/same");
    // A plain click brings no tab whose arrival could be awaited, so Sync stands before the count
    // to give the click time to take effect.
    ASSERT_TRUE(v.driver.Sync());
    EXPECT_EQ(v.Tabs().size(), tabs);
}

TEST_F(VormelTest, TwoPopupsBackToBackGetAFrameEachAndNeverShareOne) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // The rounds start with 1, 3 and 5 tabs and end with 3, 5 and 7. Going on from the earlier
        // tabs shows that the spare frames used up in one round are replaced for the next.
        const size_t before = v.Tabs().size();
        const std::wstring a = L"http://popup.example/a" + std::to_wstring(round);
        const std::wstring b = L"http://popup.example/b" + std::to_wstring(round);
        auto da = v.driver.FirePopup(first, 0, a, 5);
        auto db = v.driver.FirePopup(first, 0, b, 3);
        EXPECT_EQ(da.decision, "child");
        // The second finds either a fresh spare frame or none (then it opens as a tab at its address).
        EXPECT_TRUE(db.decision == "child" || db.decision == "cancelled") << db.decision;
        // Both outcomes of the second pop-up lead to the same count, whether it took a spare frame
        // itself or its address was opened as an ordinary tab.
        ASSERT_EQ(v.WaitTabs(before + 2).size(), before + 2);
        // A set keeps a name once, so its size equals the number of tabs only when no two of them
        // name the same frame.
        std::set<std::wstring> frames;
        for (const auto& t : v.Tabs()) frames.insert(t.frame);
        EXPECT_EQ(frames.size(), before + 2) << "every tab has a frame of its own";
        // Each address lives in a browser of its own, in a frame of its own.
        std::map<std::wstring, std::wstring> frameOf;
        // The browsers are looked up by address, because a cancelled second pop-up lives on in a
        // browser other than the one first asked for. The map is emptied for each try, as a
        // browser can be listed before it sits in its frame; its name is then empty and the wait
        // goes on.
        ASSERT_TRUE(WaitUntil([&] {
            frameOf.clear();
            for (const auto& br : v.driver.Browsers())
                if (br.url == a || br.url == b) frameOf[br.url] = v.FrameOfBrowser(br.id);
            return frameOf.size() == 2 && !frameOf[a].empty() && !frameOf[b].empty();
        }, 10000));
        EXPECT_NE(frameOf[a], frameOf[b]);
        EXPECT_FALSE(SpareFrame().empty()) << "a spare frame is ready afterwards";
    }
}

TEST_F(VormelTest, APopupThatClosesItselfAtOnceLeavesNoTab) {
    auto d = v.driver.FirePopup(first, 0, L"http://popup.example/gone", 5);
    ASSERT_EQ(d.decision, "child");
    v.driver.CloseBrowser(d.browserId);  // window.close() before the tab is there, or just after
    // The filter on the browser's ID matters: the wait is for the end of this pop-up, and the
    // beforeClose of another browser would say nothing about it.
    ASSERT_TRUE(v.driver.WaitEvent("beforeClose", [&](const json& j) { return j.value("browser", 0) == d.browserId; }));
    // Tab and frame need not go at the same moment, so both counts have to hold in the same try.
    // Two frames are the one bound to the first tab and the spare; a third would be left over from
    // the pop-up.
    EXPECT_TRUE(WaitUntil([&] { return v.Tabs().size() == 1 && v.Frames().size() == 2; }, 10000))
        << "the first tab and one spare frame, nothing else";
    EXPECT_TRUE(v.WaitActive(0));
    // The window still takes pop-ups.
    EXPECT_EQ(v.driver.FirePopup(first, 0, L"http://popup.example/next", 5).decision, "child");
    EXPECT_EQ(v.WaitTabs(2).size(), 2u);
}

// ---- the frame: menu, downloads, error page ---------------------------------------------------


TEST_F(VormelTest, ContextMenuIsReducedToReloadByTable) {
    const int sep = -1;  // a separator, whatever its identifier
    const std::vector<int> editing{110, 111, sep, 112, 113, 114, 116, sep, 117};
    auto with = [&](std::vector<int> head, const std::vector<int>& tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    // The flags are bits added together. The editing entries stay for exactly two sums, 1 | 32 =
    // 33 and 1 | 16 | 32 = 49; the last row, 32 alone, shows that the rule compares the whole
    // value and does not just test one bit.
    const struct {
        int flags;
        std::vector<int> own, devTools;
    } cases[] = {
        {1, {26501, sep}, {}},                                // the page
        {1 | 16, {26501, sep}, {}},                           // a selection
        {1 | 4, {26501, sep}, {}},                            // a link
        {1 | 32, with({26501, sep}, editing), editing},       // an editable field
        {1 | 16 | 32, with({26501, sep}, editing), editing},  // a selection in one
        {32, {26501, sep}, {}},                               // editable, but not exactly 33 or 49
    };
    // Separators become -1, the tables' sep, so that a difference in their identifiers does not
    // fail the comparison while their places are still checked.
    auto ids = [](const std::vector<simtest::MenuItem>& items) {
        std::vector<int> out;
        for (const auto& i : items) out.push_back(i.type == 4 ? -1 : i.id);
        return out;
    };
    const int tools = OpenDevTools();
    ASSERT_TRUE(tools);
    for (const auto& c : cases) {
        SCOPED_TRACE("flags " + std::to_string(c.flags));
        auto own = v.driver.FireContextMenu(first, 0, c.flags);
        EXPECT_EQ(ids(own), c.own);
        // The label of the first entry is read next, so an empty menu has to stop the test here
        // rather than be indexed.
        ASSERT_FALSE(own.empty());
        EXPECT_EQ(own[0].label, L"刷新");
        EXPECT_EQ(ids(v.driver.FireContextMenu(tools, 0, c.flags)), c.devTools) << "the developer tools get no entry";
    }
    // The loop has opened many menus but chosen nothing. The mark is set before this last one
    // opens, so the reload awaited below can only be one that came after it.
    const uint64_t mark = v.driver.Mark();
    v.driver.FireContextMenu(first, 0, 1);
    EXPECT_FALSE(v.driver.ChooseContextMenuCommand(first, 26501));
    EXPECT_TRUE(v.driver.WaitEvent("reload", [&](const json& j) { return j.value("browser", 0) == first; }, 10000, mark));
}

TEST_F(VormelTest, DownloadsGoThroughTheSaveDialogDevToolsDownloadsAreCancelled) {
    json d = v.driver.FireDownload(first, L"http://games.example/client.zip", L"client.zip");
    EXPECT_TRUE(d["decision"].value("continued", false));
    EXPECT_TRUE(d["decision"].value("showDialog", false));
    // The default "x" differs from the expected empty path, so a missing field fails here just
    // like a filled one. The same holds for the two checks above and for "saved" below, whose
    // defaults are the opposite of what is expected.
    EXPECT_EQ(d["decision"].value("path", "x"), "");
    auto shown = v.driver.WaitEvent("downloadDialog");
    ASSERT_TRUE(shown);
    EXPECT_EQ(simtest::WField(*shown, "fileName"), L"client.zip") << "the dialog starts from the suggested name";
    HWND dialog = nullptr;
    ASSERT_TRUE(WaitUntil([&] {
        // #32770 is the window class of standard Windows dialogs. The search is limited to the
        // program's process, so a dialog of another program on the desktop is not taken for the
        // save dialog.
        auto boxes = simtest::TopLevelWindows(v.process.Pid(), L"#32770");
        dialog = boxes.empty() ? nullptr : boxes.front();
        return dialog != nullptr;
    }, 10000));
    // This is the message a dialog gets when its Cancel button is pressed. It is posted, so the
    // test does not have to wait inside the dialog's own handling of it.
    PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    auto closed = v.driver.WaitEvent("downloadDialogClosed");
    ASSERT_TRUE(closed);
    EXPECT_FALSE(closed->value("saved", true));
    EXPECT_TRUE(v.driver.WaitEvent("downloadUpdated", [](const json& j) { return j.value("canceled", false); }));

    const int tools = OpenDevTools();
    ASSERT_TRUE(tools);
    const uint64_t mark = v.driver.Mark();
    json t = v.driver.FireDownload(tools, L"http://games.example/trace.json", L"trace.json");
    EXPECT_FALSE(t["decision"].value("continued", true));
    EXPECT_TRUE(v.driver.WaitEvent("downloadUpdated", [&](const json& j) {
        return j.value("browser", 0) == tools && j.value("canceled", false);
    }, 10000, mark));
    // A dialog that must not appear cannot be waited for, so the events are counted once the
    // cancelled download has been reported. The mark leaves out the dialog of the first download.
    EXPECT_EQ(Count(v.driver.Events(mark), "downloadDialog"), 0);
}

TEST_F(VormelTest, ErrorPagesShowTheAddressAsTextAndNeverLoop) {
    // Each row pairs an address with the same text as it must stand in the HTML: '&' becomes
    // &amp;, and brackets and quotes become entities as well. The second address would close the
    // title and call cmd with exitapp if it went into the page unchanged.
    const struct {
        const char* name;
        std::wstring address;
        std::wstring titleHtml;
    } cases[] = {
        {"plain", L"http://nowhere.example/game?a=1&b=2", L"http://nowhere.example/game?a=1&amp;b=2"},
        {"markup", L"http://x/</title><script>cmd('exitapp')</script>\"",
         L"http://x/&lt;/title&gt;&lt;script&gt;cmd(&#39;exitapp&#39;)&lt;/script&gt;&quot;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t mark = v.driver.Mark();
        v.driver.FireLoadError(first, 0, -105, L"ERR_NAME_NOT_RESOLVED", c.address);
        auto start = v.driver.WaitEvent("loadStart", [&](const json& j) { return j.value("browser", 0) == first; },
                                        10000, mark);
        ASSERT_TRUE(start);
        const std::wstring page = simtest::WField(*start, "url");
        // rfind with start position 0 can match only at the very beginning, so this tests a
        // prefix. The later tests for error and crash pages use the same form.
        ASSERT_EQ(page.rfind(L"data:text/html;charset=utf-8;base64,", 0), 0u);
        const std::wstring html = HtmlOfDataUrl(page);
        EXPECT_NE(html.find(L"<title>" + c.titleHtml + L"</title>"), std::wstring::npos) << simtest::Utf8(html);
        EXPECT_NE(html.find(L"<body bgcolor=\"white\"><p>无法加载</p><p>错误代码 (-105).</p></body></html>"),
                  std::wstring::npos);
        // The counts show that the page's structure is its own. With the second address put in as
        // markup there would be two closing title tags and a script, where one and none are
        // expected.
        EXPECT_EQ(Occurrences(html, L"<title>"), 1u);
        EXPECT_EQ(Occurrences(html, L"</title>"), 1u);
        EXPECT_EQ(Occurrences(html, L"<script"), 0u) << "the address stays text";
        // The engine turns the entities back into characters, so the title must equal the raw
        // address. Escaping the address twice would pass no check here: the tab would show "&amp;"
        // where the address has '&'.
        ASSERT_TRUE(v.driver.WaitEvent("titleChange", [&](const json& j) {
            return j.value("browser", 0) == first && simtest::WField(j, "title") == c.address;
        }, 10000, mark)) << "the title shows the address as it was";
        ASSERT_TRUE(v.WaitPage(first));
        auto cmd = v.driver.GetProperty(first, 0, L"cmd");
        ASSERT_TRUE(cmd) << "cmd exists on the error page";
        EXPECT_EQ(cmd->type, JsValue::Type::Function);

        // The error page itself failing loads nothing more.
        const uint64_t again = v.driver.Mark();
        // Fails the data: address of the error page that was just shown. If every failure were
        // answered with a new error page, this would start another load, and so on without end.
        v.driver.FireLoadError(first, 0, -2, L"ERR_FAILED", page);
        ASSERT_TRUE(v.driver.Sync());
        EXPECT_EQ(Count(v.driver.Events(again), "loadStart", first), 0);
    }
    // An aborted load leaves the page as it is.
    const uint64_t mark = v.driver.Mark();
    v.driver.FireLoadError(first, 0, -3, L"ERR_ABORTED", L"http://aborted.example/");
    ASSERT_TRUE(v.driver.Sync());
    EXPECT_EQ(Count(v.driver.Events(mark), "loadStart", first), 0);
    // A failing sub-frame gets the page in that frame.
    const int64_t sub = v.driver.AddFrame(first, L"http://ads.example/");
    // The main frame and the new one make two. The error is fired only once the driver lists the
    // sub-frame, since it is aimed at it by ID.
    ASSERT_TRUE(WaitUntil([&] { return v.driver.Frames(first).size() == 2; }, 5000));
    const uint64_t subMark = v.driver.Mark();
    v.driver.FireLoadError(first, sub, -105, L"ERR_NAME_NOT_RESOLVED", L"http://ads.example/");
    // The filter goes by frame and not by browser: the main frame belongs to the same browser, and
    // a load there would wrongly be accepted.
    auto subStart = v.driver.WaitEvent("loadStart", [&](const json& j) { return j.value("frame", int64_t(0)) == sub; },
                                       10000, subMark);
    ASSERT_TRUE(subStart);
    // The default is true, so an event that does not say which kind of frame it was fails the
    // check.
    EXPECT_FALSE(subStart->value("main", true));
    EXPECT_TRUE(v.process.Running());
}

// ---- cmd ---------------------------------------------------------------------------------

TEST_F(VormelTest, CmdWordsByTable) {
    // This wait also runs when no message is expected. The two rows that send nothing, no argument
    // and a number, use up its 3 seconds each, which is why it is short.
    auto processMessage = [&](uint64_t mark) { return v.driver.WaitEvent("processMessage", {}, 3000, mark); };
    // Only a string as first argument leaves the page. The other calls still count as handled,
    // return undefined and raise no exception, so a page cannot tell the rows apart by the result
    // of its call.
    const struct {
        const char* name;
        std::vector<JsValue> args;
        bool sent;
    } cases[] = {
        {"no argument", {}, false},
        {"a number", {JsValue::Int(7)}, false},
        {"capital letters", {JsValue::String(L"MINWINDOWS")}, true},
        {"another word", {JsValue::String(L"fly")}, true},
        {"extra arguments", {JsValue::String(L"reload"), JsValue::Int(1), JsValue::String(L"x")}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t mark = v.driver.Mark();
        auto r = v.driver.Call(first, 0, L"cmd", c.args);
        EXPECT_TRUE(r.handled);
        EXPECT_EQ(r.result.type, JsValue::Type::Undefined);
        EXPECT_TRUE(r.exception.empty());
        auto m = processMessage(mark);
        ASSERT_EQ(m.has_value(), c.sent);
        if (!m) continue;
        // The word and when the page called: none of the page's other arguments.
        ASSERT_EQ((*m)["args"].size(), 2u) << "only the word and the time are sent";
        EXPECT_EQ((*m)["args"][1].value("type", ""), "double") << "the time of the call";
        EXPECT_TRUE(m->value("handled", false)) << "every cmd message is answered handled";
        // The last row's word is a real one and reloads the page. Its script context goes with the
        // old page, so the next call has to wait until there is one again.
        ASSERT_TRUE(v.WaitPage(first));
    }
    EXPECT_FALSE(IsIconic(window)) << "the words are case-sensitive";

    // The window words.
    ASSERT_TRUE(IsZoomed(window));
    v.driver.Call(first, 0, L"cmd", {JsValue::String(L"maxwindows")});
    EXPECT_TRUE(WaitUntil([&] { return !IsZoomed(window); }, 5000)) << "restored";
    Sleep(500);  // the restore ends before the next word reads the state (Wine changes it first)
    v.driver.Call(first, 0, L"cmd", {JsValue::String(L"maxwindows")});
    EXPECT_TRUE(WaitUntil([&] { return IsZoomed(window) != FALSE; }, 5000)) << "maximised again";
    v.driver.Call(first, 0, L"cmd", {JsValue::String(L"minwindows")});
    EXPECT_TRUE(WaitUntil([&] { return IsIconic(window) != FALSE; }, 5000));
    // Brings the window back from the minimised state the last word left it in, so the remaining
    // steps run with an ordinary window on the screen.
    ShowWindow(window, SW_RESTORE);
    uint64_t mark = v.driver.Mark();
    v.driver.Call(first, 0, L"cmd", {JsValue::String(L"movewindows")});
    auto moved = processMessage(mark);
    ASSERT_TRUE(moved);
    EXPECT_TRUE(moved->value("handled", false));

    // From a sub-frame: the message leaves through the main frame and reloads the same tab.
    const int64_t sub = v.driver.AddFrame(first, L"http://widget.example/");
    // A new sub-frame has no script context at first, and reading a property there throws. The
    // error is taken as not yet, and the wait ends once the property exists.
    ASSERT_TRUE(WaitUntil([&] {
        try {
            return v.driver.GetProperty(first, sub, L"cmd").has_value();
        } catch (const simtest::DriverError&) {
            return false;
        }
    }, 5000));
    mark = v.driver.Mark();
    v.driver.Call(first, sub, L"cmd", {JsValue::String(L"reload")});
    auto m = processMessage(mark);
    ASSERT_TRUE(m);
    EXPECT_NE(m->value("frame", int64_t(0)), sub);
    EXPECT_TRUE(v.driver.WaitEvent("reload", [&](const json& j) { return j.value("browser", 0) == first; }, 5000, mark));
    ASSERT_TRUE(v.WaitPage(first));

    // Developer tools open in a window of their own and close again; the tab stays.
    mark = v.driver.Mark();
    v.driver.Call(first, 0, L"cmd", {JsValue::String(L"showdevtools")});
    auto shown = v.driver.WaitEvent("showDevTools", {}, 5000, mark);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->value("inspectX", 0), INT_MIN);
    // The default of 1 makes a missing field fail, because 0 is the value that says there is no
    // parent.
    EXPECT_EQ(shown->value("parent", int64_t(1)), 0) << "no host control";
    const int tools = shown->value("devTools", 0);
    ASSERT_TRUE(v.WaitPage(tools));
    ASSERT_TRUE(v.driver.Sync());
    EXPECT_EQ(v.Tabs()[0].caption.find(L"devtools"), std::wstring::npos) << "the tools' title is not the tab's";
    v.driver.Call(first, 0, L"cmd", {JsValue::String(L"closedevtools")});
    EXPECT_TRUE(v.driver.WaitEvent("beforeClose", [&](const json& j) { return j.value("browser", 0) == tools; }, 5000,
                                   mark));
    ASSERT_TRUE(v.driver.Sync());
    EXPECT_EQ(v.Tabs().size(), 1u);
    EXPECT_TRUE(v.driver.Browser(first)) << "closing the tools leaves the tab's browser alone";

    // Another message name is not handled and changes nothing.
    mark = v.driver.Mark();
    // The argument is the word that ends the program, sent under a different message name. If the
    // name were not looked at, the program would close, which the last check would show.
    v.driver.SendMessageFromFrame(first, 0, L"other", {JsValue::String(L"exitapp")});
    m = processMessage(mark);
    ASSERT_TRUE(m);
    EXPECT_FALSE(m->value("handled", true));
    ASSERT_TRUE(v.driver.Sync());
    EXPECT_TRUE(v.process.Running());
}

TEST_F(VormelTest, CmdExitAppIsTheCloseButton) {
    // The second start passes its address to the running instance and ends. Having an exit code at
    // all is what counts here, since it shows that this start did not become a game browser of its
    // own.
    ASSERT_TRUE(StartAndWait({HandOffArg("http://second.example/")}, 30000));
    ASSERT_TRUE(v.WaitBrowserOfTab(1));
    const uint64_t mark = v.driver.Mark();
    // Set before the closing word is sent, because the closing events have to be readable by Drain
    // after the program has gone through its whole close.
    v.driver.HoldEndForDrain();
    try {
        v.driver.Call(first, 0, L"cmd", {JsValue::String(L"exitapp")});
    } catch (const simtest::DriverError&) {
        // The page's render process may go with its browser before its answer is out.
    }
    EXPECT_TRUE(WaitUntil([&] { return !IsWindowVisible(window); }, 5000));
    auto events = v.driver.Drain();
    auto code = v.WaitExit(20000);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0u);
    std::vector<json> since;
    // Drain can return events from before the close as well. Their sequence numbers are compared
    // with the mark, so browsers closed earlier are not counted.
    for (const auto& e : events)
        if (e.value("seq", uint64_t(0)) > mark) since.push_back(e);
    EXPECT_EQ(Count(since, "beforeClose"), 2) << "both tabs' browsers closed first";
    // The game came less than 2 s before the close: the next instance opens it.
    HWND next = nullptr;
    // The next instance is a process that v did not start and has no driver for. It is therefore
    // found among all the program's windows and read with TabsOf, which needs nothing but a window
    // handle.
    EXPECT_TRUE(WaitUntil([&] {
        auto found = VormelWindows();
        next = found.size() == 1 ? found[0] : nullptr;
        return next && !TabsOf(next).empty() && TabsOf(next)[0].caption == L"http://second.example/";
    }, 30000)) << "the game handed over just before is kept";
    // v's destructor ends only its own process. The instance opened for the handed-over game would
    // otherwise stay, and the next test's start would find it.
    EXPECT_TRUE(CloseEveryVormel());
}

// ---- the strip -----------------------------------------------------------------------------

namespace {

// Packs a rectangle's centre as mouse messages carry it, x in the low word and y in the high one.
// (0,0)-(100,30) gives x 50 and y 15. The rectangle has to be in client coordinates of the window
// the message goes to, as those in TabInfo are for the strip.
LPARAM Center(const RECT& r) { return MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2); }

} // namespace

TEST_F(VormelTest, ALoadingTabSpinsThenShowsItsPicture) {
    v.driver.HoldLoads(L"http://slow.example/");
    ASSERT_TRUE(StartAndWait({HandOffArg("http://slow.example/lobby")}, 30000));
    ASSERT_EQ(v.WaitTabs(2).size(), 2u);
    // With the load known to be held, the spinner must stay until ReleaseLoads. The checks between
    // the two then do not depend on how fast the machine is.
    ASSERT_TRUE(v.driver.WaitEvent("loadHeld"));
    EXPECT_TRUE(WaitUntil([&] { return v.Tabs()[1].spinner; }, 5000));
    EXPECT_FALSE(v.Tabs()[0].spinner);
    // The reply of 1 shows that a single load was waiting under this address, the one of the new
    // tab.
    EXPECT_EQ(v.driver.ReleaseLoads(L"http://slow.example/"), 1);
    EXPECT_TRUE(WaitUntil([&] { return !v.Tabs()[1].spinner; }, 5000));
    // TabInfo starts with -1 here, so a 0 was really read from the strip and is not what remains
    // when the help text cannot be split.
    EXPECT_EQ(v.Tabs()[1].imageIndex, 0) << "its picture is back";
}

TEST_F(VormelTest, ADraggedTabKeepsItsFrameAndTheBackgroundDoubleClickMaximisesAndRestores) {
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(StartAndWait({HandOffArg("http://tab" + std::to_string(i) + ".example/")}, 30000));
    ASSERT_EQ(v.WaitTabs(3).size(), 3u);
    Sleep(1000);  // the tabs' add animation
    const auto before = v.Tabs();
    HWND strip = v.Strip();
    // Press on the first tab, move past the last one, let go.
    const RECT from = before[0].rect, to = before[2].rect;
    // The mouse messages are posted to the strip with coordinates in its client area, so the drag
    // needs no movement of the real pointer and does not depend on what covers the window.
    PostMessageW(strip, WM_LBUTTONDOWN, MK_LBUTTON, Center(from));
    // Moves in steps of 10 pixels from the first tab's centre to the last one's, so the strip gets
    // a run of moves as from a hand and not one jump. The height stays that of the first tab's
    // centre.
    for (int x = (from.left + from.right) / 2; x <= (to.left + to.right) / 2; x += 10)
        PostMessageW(strip, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x, (from.top + from.bottom) / 2));
    PostMessageW(strip, WM_LBUTTONUP, 0, Center(to));
    std::vector<TabInfo> after;
    // The move counts as done once another tab's ID stands first. The dragged tab's exact new
    // place is not demanded.
    ASSERT_TRUE(WaitUntil([&] {
        after = v.Tabs();
        return after.size() == 3 && after[0].id != before[0].id;
    }, 5000)) << "the tab moved";
    // The order is what the drag changes, so the pairs of tab ID and frame name go into sets,
    // where order plays no part. A tab that had swapped its frame with another would give
    // different pairs.
    std::set<std::pair<int, std::wstring>> pairsBefore, pairsAfter;
    for (const auto& t : before) pairsBefore.insert({t.id, t.frame});
    for (const auto& t : after) pairsAfter.insert({t.id, t.frame});
    EXPECT_EQ(pairsBefore, pairsAfter) << "every tab keeps its frame";
    for (const auto& t : after) {
        if (!t.active) continue;
        EXPECT_EQ(t.id, before[0].id) << "the dragged tab is the active one";
        for (const auto& f : v.Frames()) {
            if (f.name == t.frame) {
                EXPECT_TRUE(f.visible) << "and its frame is the one shown";
            }
        }
    }

    // The window starts maximised, so the first double click has to restore it and the second to
    // maximise it again.
    for (bool zoomedAfter : {false, true}) {
        RECT r;
        // The client area is read anew in both rounds because the first double click changes the
        // window's width. The point 40 pixels from the right edge has to be clear of the three
        // tabs at either width.
        GetClientRect(strip, &r);
        const LPARAM background = MAKELPARAM(r.right - 40, (r.top + r.bottom) / 2);
        PostMessageW(strip, WM_LBUTTONDBLCLK, MK_LBUTTON, background);
        PostMessageW(strip, WM_LBUTTONUP, 0, background);
        EXPECT_TRUE(WaitUntil([&] { return (IsZoomed(window) != FALSE) == zoomedAfter; }, 5000))
            << (zoomedAfter ? "maximised" : "restored");
    }
}

// Scenes for screenshots: with VORMEL_SCENES set to a folder, each scene writes <name>.ready
// there and waits for <name>.done (tests/win/vormel_screens.sh takes the pictures).
TEST_F(VormelTest, DISABLED_Scenes) {
    // The prefix DISABLED_ keeps the test out of ordinary runs. When disabled tests are asked for,
    // a missing or empty variable still skips it, as GetEnvironmentVariableW then returns 0.
    wchar_t folder[MAX_PATH] = L"";
    if (!GetEnvironmentVariableW(L"VORMEL_SCENES", folder, MAX_PATH)) GTEST_SKIP() << "VORMEL_SCENES is not set";
    auto scene = [&](const std::wstring& name) {
        Sleep(1200);  // animations settle
        // The ready file tells the other side that the screen is at rest; the test then looks for
        // the done file ten times a second. The wait's result is not used, so after 60 seconds
        // without an answer the next scene follows.
        simtest::WriteFileBytes(std::wstring(folder) + L"\\" + name + L".ready", "1");
        WaitUntil([&] {
            return GetFileAttributesW((std::wstring(folder) + L"\\" + name + L".done").c_str()) != INVALID_FILE_ATTRIBUTES;
        }, 60000, 100);
    };
    v.driver.FireTitle(first, L"Lumiq 游戏大厅");
    scene(L"one-tab");
    // This hold is not released in the test: the second tab shows its spinner in the pictures that
    // follow. The games opened later have other addresses and load as usual.
    v.driver.HoldLoads(L"http://slow.example/");
    ASSERT_TRUE(StartAndWait({HandOffArg("http://slow.example/lobby")}, 30000));
    ASSERT_EQ(v.WaitTabs(2).size(), 2u);
    scene(L"loading-tab");
    const wchar_t* titles[] = {L"三国志", L"Dragon Raid", L"星际远征", L"Farm Story",
                               L"棋牌室", L"Space Miner", L"武侠世界", L"Puzzle Box"};
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(StartAndWait({HandOffArg("http://game" + std::to_string(i) + ".example/")}, 30000));
        // The lobby and the loading tab have indexes 0 and 1, so game i stands at 2 + i, from 2 to
        // 9. Waiting for its browser inside the loop keeps title and tab together.
        int b = v.WaitBrowserOfTab(2 + i);
        ASSERT_TRUE(b);
        v.driver.FireTitle(b, titles[i]);
    }
    ASSERT_EQ(v.WaitTabs(10).size(), 10u);
    scene(L"ten-tabs");
}

// ---- keys, full screen, crashed tabs -----------------------------------------------------

namespace {

constexpr uint32_t kShift = 1 << 1, kCtrl = 1 << 2, kAlt = 1 << 3;  // the engine's event flags

// The size field has to be set before the call, and the initialiser does so. The nearest monitor
// is asked for, so a window partly outside the screen still gets one. rcMonitor includes the
// taskbar's area, which a full-screen window has to cover too.
RECT MonitorOf(HWND w) {
    MONITORINFO mi{sizeof mi};
    GetMonitorInfoW(MonitorFromWindow(w, MONITOR_DEFAULTTONEAREST), &mi);
    return mi.rcMonitor;
}

RECT WindowRect(HWND w) {
    RECT r{};
    GetWindowRect(w, &r);
    return r;
}

bool Same(const RECT& a, const RECT& b) { return EqualRect(&a, &b) != FALSE; }

std::string Describe(const RECT& r) {
    return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + ")-(" + std::to_string(r.right) + "," +
           std::to_string(r.bottom) + ")";
}

} // namespace

TEST_F(VormelTest, BrowserKeysActBeforeThePageOthersReachItByTable) {
    // Makes tabs 1 to 3 beside the first one. Each is awaited with its browser before the next is
    // opened, so index and address correspond: tab.example/2 is the tab at index 2.
    for (int i = 1; i <= 3; ++i) {
        ASSERT_EQ(v.driver.FirePopup(first, 0, L"http://tab.example/" + std::to_wstring(i), 5).decision, "child");
        ASSERT_EQ(v.WaitTabs(i + 1).size(), size_t(i + 1));
        ASSERT_TRUE(v.WaitBrowserOfTab(i));
    }
    ASSERT_TRUE(v.WaitActive(3));
    // Looked up afresh before each key, because a key is delivered to a given browser and the rows
    // below change which one is active. 0 when no tab is marked active.
    auto active = [&] {
        auto tabs = v.Tabs();
        for (const auto& t : tabs)
            if (t.active) return v.WaitBrowserOfFrame(t.frame);
        return 0;
    };
    // The rows build on one another and must stay in order. From tab 3 they go to 0, 1, back to 0,
    // round to 3, round to 0, then to 2 and 3; the last one asks for an eighth tab where there are
    // four and stays on 3.
    const struct {
        const char* name;
        int key;
        uint32_t modifiers;
        int tab;  // the active tab afterwards
    } switches[] = {
        {"Ctrl+1", '1', kCtrl, 0},          {"Ctrl+Tab", VK_TAB, kCtrl, 1},
        {"Ctrl+Shift+Tab", VK_TAB, kCtrl | kShift, 0}, {"Ctrl+Shift+Tab wraps", VK_TAB, kCtrl | kShift, 3},
        {"Ctrl+Tab wraps", VK_TAB, kCtrl, 0}, {"Ctrl+3", '3', kCtrl, 2},
        {"Ctrl+9 is the last", '9', kCtrl, 3}, {"Ctrl+8 beyond the tabs", '8', kCtrl, 3},
    };
    for (const auto& c : switches) {
        SCOPED_TRACE(c.name);
        const int browser = active();
        ASSERT_TRUE(browser);
        auto reply = v.driver.PressKey(browser, c.key, c.modifiers);
        EXPECT_TRUE(reply.value("handled", false));
        EXPECT_FALSE(reply.value("reachedPage", true));
        EXPECT_TRUE(v.WaitActive(c.tab));
    }

    const int browser = active();
    v.driver.PageKeys(browser, true);
    // These rows also run in order, from level 0. The factors 1.1 and 1.25 give levels of about
    // 0.52 and 1.22, one step back gives 0.52 again, and 0.9 gives about -0.58. The names cover
    // the main keys as well as the number pad's.
    const struct {
        const char* name;
        int key;
        uint32_t modifiers;
        double zoom;  // the level afterwards (a level is log(factor) / log(1.2))
    } zooms[] = {
        {"Ctrl+=", VK_OEM_PLUS, kCtrl, std::log(1.1) / std::log(1.2)},
        {"Ctrl+= again", VK_OEM_PLUS, kCtrl, std::log(1.25) / std::log(1.2)},
        {"Ctrl+-", VK_OEM_MINUS, kCtrl, std::log(1.1) / std::log(1.2)},
        {"Ctrl+0", '0', kCtrl, 0},
        {"Ctrl+- below", VK_SUBTRACT, kCtrl, std::log(0.9) / std::log(1.2)},
        {"numpad Ctrl+0", VK_NUMPAD0, kCtrl, 0},
    };
    for (const auto& c : zooms) {
        SCOPED_TRACE(c.name);
        auto reply = v.driver.PressKey(browser, c.key, c.modifiers);
        EXPECT_TRUE(reply.value("handled", false));
        // The level is a quotient of logarithms, so it is compared with a tolerance. 0.01 is far
        // below the distance between two of the levels in the table.
        EXPECT_TRUE(WaitUntil([&] { return std::abs(v.driver.Browser(browser)->zoomLevel - c.zoom) < 0.01; }, 5000))
            << v.driver.Browser(browser)->zoomLevel;
    }

    // Reload by F5 and Ctrl+R.
    for (auto [key, mods] : {std::pair<int, uint32_t>{VK_F5, 0}, {'R', kCtrl}}) {
        // Both keys get a mark of their own. With a common one, the load started by F5 would also
        // satisfy the wait for Ctrl+R.
        const uint64_t mark = v.driver.Mark();
        EXPECT_TRUE(v.driver.PressKey(browser, key, mods).value("handled", false));
        EXPECT_TRUE(v.driver.WaitEvent("loadStart", [&](const json& j) { return j.value("browser", 0) == browser; },
                                       10000, mark)) << "key " << key;
    }
    EXPECT_TRUE(v.driver.PageKeys(browser).empty()) << "handled keys never reach the page";

    // Keys the browser does not act on reach the page, as do the key-ups of its own keys.
    const struct {
        const char* name;
        int key;
        uint32_t modifiers;
        const char* kind;
    } passed[] = {
        {"A", 'A', 0, "rawkeydown"},       {"Ctrl+Alt+1", '1', kCtrl | kAlt, "rawkeydown"},
        {"Shift+F5", VK_F5, kShift, "rawkeydown"}, {"Ctrl+Shift+W", 'W', kCtrl | kShift, "rawkeydown"},
        {"F5 up", VK_F5, 0, "keyup"},       {"Esc", VK_ESCAPE, 0, "rawkeydown"},
    };
    // Several rows are a browser key with one modifier more: Ctrl+Alt+1, Shift+F5 and
    // Ctrl+Shift+W. They must not act as Ctrl+1, F5 and Ctrl+W, so the modifiers have to match
    // exactly.
    for (const auto& c : passed) {
        SCOPED_TRACE(c.name);
        auto reply = v.driver.PressKey(browser, c.key, c.modifiers, c.kind);
        EXPECT_FALSE(reply.value("handled", true));
        EXPECT_TRUE(reply.value("reachedPage", false));
    }
    // The page had received nothing before this table, so one key per row shows that each arrived
    // once. The unchanged number of tabs in the next check shows that Ctrl+Shift+W closed nothing.
    EXPECT_EQ(v.driver.PageKeys(browser).size(), std::size(passed));
    EXPECT_EQ(v.Tabs().size(), 4u);

    // F12 opens the developer tools and closes them again.
    EXPECT_TRUE(v.driver.PressKey(browser, VK_F12).value("handled", false));
    auto hasTools = [&] {
        for (const auto& b : v.driver.Browsers())
            if (b.devTools) return true;
        return false;
    };
    EXPECT_TRUE(WaitUntil(hasTools, 10000));
    EXPECT_TRUE(v.driver.PressKey(browser, VK_F12).value("handled", false));
    EXPECT_TRUE(WaitUntil([&] { return !hasTools(); }, 10000));
    // F12 in the developer tools' own window (where the focus is once they open) closes them too.
    EXPECT_TRUE(v.driver.PressKey(browser, VK_F12).value("handled", false));
    int tools = 0;
    EXPECT_TRUE(WaitUntil([&] {
        for (const auto& b : v.driver.Browsers())
            if (b.devTools) tools = b.id;
        return tools != 0;
    }, 10000));
    if (tools) {
        // This key is reported as not handled although it closes the tools, unlike the same key in
        // a page. The closing is therefore checked by itself, through the list of browsers.
        EXPECT_FALSE(v.driver.PressKey(tools, VK_F12).value("handled", true));
        EXPECT_TRUE(WaitUntil([&] { return !hasTools(); }, 10000));
    }

    // Ctrl+W closes the active tab only.
    EXPECT_TRUE(v.driver.PressKey(browser, 'W', kCtrl).value("handled", false));
    EXPECT_EQ(v.WaitTabs(3).size(), 3u);
    // A tab missing from the strip does not prove that its browser has ended, so the browser's own
    // end is awaited too.
    EXPECT_TRUE(v.driver.WaitEvent("beforeClose", [&](const json& j) { return j.value("browser", 0) == browser; }));
    EXPECT_TRUE(v.driver.Browser(first));
    EXPECT_TRUE(v.process.Running());
}

// Typed keys go to the window with the focus. The window itself takes the focus whenever it is
// activated again (another program came first, the developer tools closed): it passes it on
// to the active tab, or no browser key works until the page is clicked.
TEST_F(VormelTest, TypedKeysReachTheActiveTabWhenTheWindowIsActivatedAgain) {
    ASSERT_EQ(v.driver.FirePopup(first, 0, L"http://game.example/", 5).decision, "child");
    ASSERT_TRUE(v.WaitActive(1));
    const int game = v.WaitBrowserOfTab(1);
    ASSERT_TRUE(game && v.WaitPage(game));
    json reply;
    // The key goes to wherever the focus is, and the reply names the browser that got it: 0 for
    // none, -1 when the field is missing. The focus can arrive late, so the key is typed again
    // until it lands where expected. reply lies outside the lambda for the failure messages.
    auto typedInto = [&](int browser) {
        return WaitUntil([&] { return (reply = v.driver.TypeKey('A')).value("browser", -1) == browser; }, 10000);
    };
    EXPECT_TRUE(typedInto(game)) << "a shown tab has the focus: " << reply.dump();

    // The other program is played by a window of the test itself. It belongs to this thread, so
    // its messages are handled only while this thread takes them from its queue, as activate does.
    HWND other = CreateWindowExW(0, L"STATIC", L"another program", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300, 200,
                                 nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(other);
    // Activates w and runs this thread's messages until it is the foreground window: the
    // window system's part of an activation is done only then.
    auto activate = [&](HWND w) {
        SetForegroundWindow(w);
        return WaitUntil([&] {
            MSG m;
            while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
            return GetForegroundWindow() == w;
        }, 5000);
    };
    ASSERT_TRUE(activate(other));
    EXPECT_TRUE(typedInto(0)) << "keys go to the other window: " << reply.dump();
    ASSERT_TRUE(activate(window));
    EXPECT_TRUE(typedInto(game)) << "the game browser activated again: " << reply.dump();

    // The focus follows a key's tab switch, and the next key acts on the tab switched to.
    EXPECT_TRUE(v.driver.TypeKey('1', kCtrl).value("handled", false));
    ASSERT_TRUE(v.WaitActive(0));
    // F5 is typed without naming a browser, so it must wait until the first tab really has the
    // focus; sent earlier it could reload the tab just left.
    EXPECT_TRUE(typedInto(first)) << reply.dump();
    const uint64_t mark = v.driver.Mark();
    EXPECT_TRUE(v.driver.TypeKey(VK_F5).value("handled", false));
    EXPECT_TRUE(v.driver.WaitEvent("loadStart", [&](const json& j) { return j.value("browser", 0) == first; }, 10000, mark));
    DestroyWindow(other);
}

TEST_F(VormelTest, FullScreenCoversTheMonitorAndRestoresTheEarlierPlacement) {
    ASSERT_EQ(v.driver.FirePopup(first, 0, L"http://game.example/", 5).decision, "child");
    ASSERT_EQ(v.WaitTabs(2).size(), 2u);
    ASSERT_TRUE(v.WaitActive(1));
    const int game = v.WaitBrowserOfTab(1);
    ASSERT_TRUE(game && v.WaitPage(game));
    HWND strip = v.Strip();
    ASSERT_TRUE(strip);
    const RECT monitor = MonitorOf(window);

    // One way into full screen with one way out of it. maximised is the window's state beforehand,
    // which has to come back afterwards; pageLeft marks the ways where the page itself asked for
    // full screen, and with it the key that the notice must name.
    struct Way {
        const char* name;
        bool maximised;
        std::function<void()> enter, leave;
        bool pageLeft;  // the page's own mode ends with it
    };
    const std::vector<Way> ways = {
        {"page request, page exit", false, [&] { v.driver.FireFullscreen(game, true); },
         [&] { v.driver.FireFullscreen(game, false); }, true},
        {"page request, Esc, maximised", true, [&] { v.driver.FireFullscreen(game, true); },
         [&] { v.driver.PressKey(game, VK_ESCAPE); }, true},
        {"F11 twice", false, [&] { v.driver.PressKey(game, VK_F11); }, [&] { v.driver.PressKey(game, VK_F11); }, false},
        {"F11, maximised", true, [&] { v.driver.PressKey(game, VK_F11); }, [&] { v.driver.PressKey(game, VK_F11); },
         false},
        // No page has the focus (its browser just went): the key reaches the window itself.
        {"F11 to the window itself", false, [&] { SendMessageW(window, WM_KEYDOWN, VK_F11, 0); },
         [&] { SendMessageW(window, WM_KEYDOWN, VK_F11, 0); }, false},
        {"another tab", false, [&] { v.driver.FireFullscreen(game, true); },
         [&] { v.driver.PressKey(game, '1', kCtrl); }, true},
        {"a hand-off, maximised", true, [&] { v.driver.FireFullscreen(game, true); },
         [&] { StartAndWait({HandOffArg("http://handoff.example/")}, 30000); }, true},
    };
    for (const auto& w : ways) {
        SCOPED_TRACE(w.name);
        // Back on the game's tab, with one pop-up's tab at most in front of it.
        SendMessageW(window, WM_SYSCOMMAND, w.maximised ? SC_MAXIMIZE : SC_RESTORE, 0);
        ASSERT_TRUE(WaitUntil([&] { return (IsZoomed(window) != FALSE) == w.maximised; }, 5000));
        // The way "another tab" ends on the first tab, so each round goes back to the game's tab
        // first. Ctrl+2 is given to the first tab's browser, which is there whichever tab is
        // active.
        v.driver.PressKey(v.WaitBrowserOfTab(0), '2', kCtrl);
        ASSERT_TRUE(v.WaitActive(1));
        ASSERT_TRUE(v.driver.Sync());
        // Taken once the window's state and the active tab have settled, because leaving full
        // screen must bring back exactly this rectangle.
        const RECT before = WindowRect(window);

        w.enter();
        // A maximised window may have the monitor's rectangle already: the hidden strip tells.
        EXPECT_TRUE(WaitUntil([&] { return Same(WindowRect(window), monitor) && !IsWindowVisible(strip); }, 10000))
            << Describe(WindowRect(window)) << " vs the monitor " << Describe(monitor);
        // F11 makes the window full screen without a request from the page, so the page's own mode
        // is checked only for the ways that began with one.
        if (w.pageLeft) {
            EXPECT_TRUE(WaitUntil([&] { return v.driver.Browser(game)->fullscreen; }, 5000));
        }
        // A short notice says how to leave, at the top of the screen, and takes no focus.
        HWND notice = nullptr;
        EXPECT_TRUE(WaitUntil([&] {
            auto found = simtest::TopLevelWindows(v.process.Pid(), L"TFullScreenNotice");
            notice = found.empty() ? nullptr : found.front();
            return notice && IsWindowVisible(notice);
        }, 5000)) << "the full-screen notice";
        if (notice) {
            EXPECT_EQ(simtest::TextOf(notice), w.pageLeft ? L"按 Esc 退出全屏" : L"按 F11 退出全屏");
            const RECT r = WindowRect(notice);
            // The notice must lie in the monitor's upper half: on one reaching from 0 to 1080 its
            // lower edge has to be above 540.
            EXPECT_TRUE(r.top >= monitor.top && r.bottom < (monitor.top + monitor.bottom) / 2) << Describe(r);
            EXPECT_NE(GetForegroundWindow(), notice);
        }

        w.leave();
        EXPECT_TRUE(WaitUntil([&] { return Same(WindowRect(window), before) && IsWindowVisible(strip); }, 10000))
            << Describe(WindowRect(window)) << " vs before " << Describe(before);
        // The rectangle alone does not settle it, as a window in its normal state can have the
        // same size and place as a maximised one.
        EXPECT_EQ(IsZoomed(window) != FALSE, w.maximised);
        EXPECT_TRUE(WaitUntil([&] { return !v.driver.Browser(game)->fullscreen; }, 5000)) << "the page left it too";
        // The handle from before is used again. IsWindowVisible is false for a hidden window and
        // for one that no longer exists, so either way of removing the notice passes.
        if (notice) {
            EXPECT_FALSE(IsWindowVisible(notice)) << "the notice goes with it";
        }
    }
    EXPECT_TRUE(v.process.Running());
}

TEST_F(VormelTest, ACrashedTabShowsTheCrashPageAndAReloadRestoresItsAddress) {
    ASSERT_EQ(v.driver.FirePopup(first, 0, L"http://other.example/", 5).decision, "child");
    ASSERT_EQ(v.WaitTabs(2).size(), 2u);
    const int other = v.WaitBrowserOfTab(1);
    ASSERT_TRUE(other && v.WaitPage(other));
    ASSERT_TRUE(v.WaitPage(first));
    // Taken before the first crash, because afterwards the browser's address is that of the crash
    // page.
    const std::wstring firstAddress = v.driver.Browser(first)->url;

    // newTab: the render process of a new tab ends during its first navigation, and the engine
    // reports the end while the tab has no address yet; the address comes after it, or never.
    struct Row {
        const char* status;
        bool newTab, addressAfter;
    };
    // The first three rows end the page of the existing first tab. The last two open a new tab
    // each, one whose address is reported after the crash and one whose address is not.
    const Row rows[] = {{"crashed", false, false}, {"killed", false, false}, {"oom", false, false},
                        {"killed", true, true},    {"crashed", true, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.status) + (row.newTab ? ", in a new tab's first navigation" : "") +
                     (row.newTab && !row.addressAfter ? ", its address never reported" : ""));
        const uint64_t mark = v.driver.Mark();
        int crashed = first, tab = 0;
        std::wstring address = firstAddress;
        if (row.newTab) {
            address = row.addressAfter ? L"http://cut.example/late" : L"http://cut.example/never";
            // A new tab goes to the end of the strip, so its index is the present number of tabs:
            // 2 in the fourth row and 3 in the fifth.
            tab = static_cast<int>(v.Tabs().size());
            // Has to come before FirePopup, since it decides how the next pop-up's first
            // navigation ends.
            v.driver.CutShortNextPopup(row.status, row.addressAfter);
            const auto popup = v.driver.FirePopup(first, 0, address, 5);
            ASSERT_EQ(popup.decision, "child");
            ASSERT_EQ(v.WaitTabs(tab + 1).size(), static_cast<size_t>(tab + 1));
            crashed = popup.browserId;
            ASSERT_TRUE(v.driver.WaitEvent("renderProcessTerminated",
                                           [&](const json& j) { return j.value("browser", 0) == crashed; }, 10000, mark));
        } else {
            v.driver.EndRenderProcess(first, row.status);
        }
        // Accepts a load only if it is in the crashed browser, is a generated page and has the
        // wanted address as its title. In the last row the engine does not report that address, so
        // the title proves that it was kept from the pop-up's request.
        auto crashPage = [&](const json& j) {
            const std::wstring url = simtest::WField(j, "url");
            return j.value("browser", 0) == crashed && url.rfind(L"data:text/html;charset=utf-8;base64,", 0) == 0 &&
                   HtmlOfDataUrl(url).find(L"<title>" + address + L"</title>") != std::wstring::npos;
        };
        auto start = v.driver.WaitEvent("loadStart", crashPage, 10000, mark);
        ASSERT_TRUE(start) << "the tab shows the crash page of its address, not nothing";
        const std::wstring page = simtest::WField(*start, "url");
        const std::wstring html = HtmlOfDataUrl(page);
        EXPECT_NE(html.find(L"<p>页面已崩溃</p>"), std::wstring::npos) << simtest::Utf8(html);
        EXPECT_NE(html.find(L"<body bgcolor=\"white\">"), std::wstring::npos) << "the error page's style";
        EXPECT_NE(html.find(L"<a href=\"" + address + L"\">重新加载</a>"), std::wstring::npos) << "a way back";
        ASSERT_TRUE(v.WaitPage(crashed));
        EXPECT_FALSE(v.driver.Browser(crashed)->rendererGone);
        // Comparing with the crash page's own address matters most in the fourth row: the late
        // report of the tab's address must not put another page over this one.
        EXPECT_EQ(v.driver.Browser(crashed)->url, page) << "no other page over the crash page";

        // The other tab works on.
        v.driver.FireTitle(other, simtest::Wide(row.status));
        // Neighbouring rows have different status words, so the other tab's caption has to change
        // in each round; a caption left from the round before does not pass.
        EXPECT_TRUE(WaitUntil([&] { return v.Tabs()[1].caption == simtest::Wide(row.status); }, 5000));
        EXPECT_TRUE(v.driver.GetProperty(other, 0, L"cmd"));

        // A reload goes back to the address, not to the crash page.
        v.driver.PressKey(v.WaitBrowserOfTab(tab), '1' + tab, kCtrl);
        ASSERT_TRUE(v.WaitActive(tab));
        // A new mark is needed: the crash page's own loadStart came from the same browser after
        // the first mark and would be taken for the reload.
        const uint64_t reload = v.driver.Mark();
        EXPECT_TRUE(v.driver.PressKey(crashed, VK_F5).value("handled", false));
        auto back = v.driver.WaitEvent("loadStart", [&](const json& j) { return j.value("browser", 0) == crashed; },
                                       10000, reload);
        ASSERT_TRUE(back);
        EXPECT_EQ(simtest::WField(*back, "url"), address);
        ASSERT_TRUE(v.WaitPage(crashed));
    }
    // The first tab, the other one and one new tab from each of the last two rows.
    EXPECT_EQ(v.Tabs().size(), 4u);
    EXPECT_TRUE(v.process.Running());
}

TEST_F(VormelTest, ACloseWithAPopupTheEngineDroppedEnds) {
    // The engine says nothing more of a dropped pop-up: its frame never gets a browser, and
    // the close must not wait for one.
    v.driver.AbortNextPopup();
    EXPECT_EQ(v.driver.FirePopup(first, 0, L"http://dropped.example/", 5).decision, "aborted");
    ASSERT_TRUE(v.driver.WaitEvent("popupAborted"));
    ASSERT_TRUE(v.driver.Sync());
    v.driver.HoldEndForDrain();
    // The close is asked for while the frame taken by the dropped pop-up still has no browser, so
    // a count of browsers yet to end must not include it.
    SendMessageW(window, WM_CLOSE, 0, 0);
    v.driver.Drain(60000);
    auto code = v.WaitExit(60000);
    ASSERT_TRUE(code) << "the close sequence ends without the dropped pop-up";
    EXPECT_EQ(*code, 0u);
    // An exit code alone is not enough: a mutex that stayed behind would make the next start take
    // itself for a second one.
    EXPECT_TRUE(WaitUntil([] { return !MutexExists(); }, 5000));
}

TEST_F(VormelTest, APopupTheEngineDropsAfterTakingTheSpareFrameLeavesNoTab) {
    v.driver.AbortNextPopup();
    EXPECT_EQ(v.driver.FirePopup(first, 0, L"http://dropped.example/", 5).decision, "aborted");
    // The handler field has to be true: the program was asked and had given its spare frame away
    // before the engine dropped the pop-up. That is the case in which something has to be undone.
    ASSERT_TRUE(v.driver.WaitEvent("beforePopupAborted", [](const json& j) { return j.value("handler", false); }));
    // One tab and two frames, seen in the same try, mean that the frame taken for the pop-up was
    // either given back or replaced, and that no empty tab stayed.
    EXPECT_TRUE(WaitUntil([&] { return v.Tabs().size() == 1 && v.Frames().size() == 2; }, 10000))
        << "the first tab and one spare frame";
    EXPECT_TRUE(v.WaitActive(0));
    // The window takes pop-ups as before.
    EXPECT_EQ(v.driver.FirePopup(first, 0, L"http://popup.example/after", 5).decision, "child");
    EXPECT_EQ(v.WaitTabs(2).size(), 2u);
}

TEST_F(VormelTest, TheLastTabClosingItselfEndsTheWindowUnlessItsPopupGotATab) {
    // window.open of the game, then window.close() of the lobby: the game's tab stays.
    auto popup = v.driver.FirePopup(first, 0, L"http://game.example/", 5);
    ASSERT_EQ(popup.decision, "child");
    ASSERT_EQ(v.WaitTabs(2).size(), 2u);
    ASSERT_TRUE(v.WaitPage(popup.browserId));
    // The first tab is closed while the game's tab is already in the strip. Had the window ended
    // with its first browser, the checks on caption and visibility below would fail.
    v.driver.CloseBrowser(first);
    ASSERT_TRUE(v.driver.WaitEvent("beforeClose", [&](const json& j) { return j.value("browser", 0) == first; }));
    ASSERT_EQ(v.WaitTabs(1).size(), 1u);
    v.driver.FireTitle(popup.browserId, L"游戏");  // answered after the window saw the lobby go
    EXPECT_TRUE(WaitUntil([&] { return v.Tabs().size() == 1 && v.Tabs()[0].caption == L"游戏"; }, 5000));
    EXPECT_TRUE(IsWindowVisible(window));

    // The game's page closes itself too: nothing is left, and the window ends as on its last cross.
    v.driver.HoldEndForDrain();
    v.driver.CloseBrowser(popup.browserId);
    v.driver.Drain();
    auto code = v.WaitExit(20000);
    ASSERT_TRUE(code) << "no empty window is left";
    EXPECT_EQ(*code, 0u);
}

TEST_F(VormelTest, AReloadAfterACrashAndAFailedLoadGoesToTheFailedAddress) {
    ASSERT_TRUE(v.WaitPage(first));
    const std::wstring home = v.driver.Browser(first)->url;
    // ASSERT returns from the function it stands in, which here is this lambda and not the test.
    // The checks after a failed call still run, but the failure is recorded. On success it leaves
    // a loaded page for the next step.
    auto reloadGoesTo = [&](const std::wstring& expected) {
        const uint64_t mark = v.driver.Mark();
        EXPECT_TRUE(v.driver.PressKey(first, VK_F5).value("handled", false));
        auto start = v.driver.WaitEvent("loadStart", [&](const json& j) { return j.value("browser", 0) == first; },
                                        10000, mark);
        ASSERT_TRUE(start);
        EXPECT_EQ(simtest::WField(*start, "url"), expected);
        ASSERT_TRUE(v.WaitPage(first));
    };
    // The load of the generated page is awaited first and its script context second. The other way
    // round, the context of the page before could satisfy the wait.
    auto showsErrorPage = [&](uint64_t mark) {
        return v.driver.WaitEvent("loadStart", [&](const json& j) {
            return j.value("browser", 0) == first &&
                   simtest::WField(j, "url").rfind(L"data:text/html;charset=utf-8;base64,", 0) == 0;
        }, 10000, mark).has_value() && v.WaitPage(first);
    };
    uint64_t mark = v.driver.Mark();
    v.driver.EndRenderProcess(first, "crashed");
    ASSERT_TRUE(showsErrorPage(mark));
    reloadGoesTo(home);
    // A later failed load: its error page reloads its own address, not the crashed one.
    mark = v.driver.Mark();
    v.driver.FireLoadError(first, 0, -105, L"ERR_NAME_NOT_RESOLVED", L"http://later.example/");
    ASSERT_TRUE(showsErrorPage(mark));
    reloadGoesTo(L"http://later.example/");
    // And a plain page reloads itself.
    const uint64_t plain = v.driver.Mark();
    EXPECT_TRUE(v.driver.PressKey(first, VK_F5).value("handled", false));
    // This time the wait is for reload and not for a loadStart with a certain address: an error
    // page is left by loading the address it stands for, while a plain page is reloaded in place.
    EXPECT_TRUE(v.driver.WaitEvent("reload", [&](const json& j) { return j.value("browser", 0) == first; }, 10000, plain));
}

// Ctrl+Shift+T brings closed tabs back, newest first, at the address each showed last; F1 lists
// the keys.
// On a loaded machine the engine reports a page's new address seconds after the tab shows it:
// a tab closed meanwhile comes back where it was, as the engine says, not where the last report said.
TEST(VormelClosedTabs, ATabClosedBeforeItsAddressWasReportedComesBackWhereItWas) {
    // A plain test with a browser of its own, since the delay has to be in the environment when
    // the program starts and the fixture's SetUp starts it without one.
    RunningVormel v;
    ASSERT_TRUE(v.Start({}, {{L"SIMCEF_ADDRESS_EVENT_DELAY_MS", L"3000"}}));
    const int first = v.WaitBrowserOfTab(0);
    ASSERT_TRUE(first && v.WaitPage(first));
    auto a = v.driver.FirePopup(first, 0, L"http://game.example/a", 5);
    ASSERT_EQ(a.decision, "child");
    ASSERT_EQ(v.WaitTabs(2).size(), 2u);
    ASSERT_TRUE(v.WaitPage(a.browserId));
    // The page moves on and its tab is closed right after, well within the 3 seconds by which
    // address reports are held back. The last report at that moment still names /a, so the
    // expected address must come from the engine itself.
    v.driver.Navigate(a.browserId, 0, L"http://game.example/a-level-2");
    ASSERT_TRUE(v.driver.PressKey(a.browserId, 'W', kCtrl).value("handled", false));
    ASSERT_EQ(v.WaitTabs(1).size(), 1u);
    const uint64_t mark = v.driver.Mark();
    EXPECT_TRUE(v.driver.PressKey(v.WaitBrowserOfTab(0), 'T', kCtrl | kShift).value("handled", false));
    // Only creations that succeeded count. The mark was set after the tab had closed, so the
    // creations of the earlier tabs are left out.
    auto created = v.driver.WaitEvent("createBrowser", [](const json& j) { return j.value("result", false); }, 10000, mark);
    ASSERT_TRUE(created);
    EXPECT_EQ(simtest::WField(*created, "url"), L"http://game.example/a-level-2");
    SendMessageW(v.Window(), WM_CLOSE, 0, 0);
    EXPECT_TRUE(v.WaitExit(30000));
}

TEST_F(VormelTest, ClosedTabsComeBackNewestFirstAndF1ListsTheKeys) {
    auto a = v.driver.FirePopup(first, 0, L"http://game.example/a", 5);
    auto b = v.driver.FirePopup(first, 0, L"http://game.example/b", 5);
    ASSERT_EQ(a.decision, "child");
    ASSERT_TRUE(b.decision == "child" || b.decision == "cancelled");
    ASSERT_EQ(v.WaitTabs(3).size(), 3u);
    ASSERT_TRUE(v.WaitPage(a.browserId));
    // a's page moved on: the tab comes back where it was last.
    v.driver.Navigate(a.browserId, 0, L"http://game.example/a-level-2");
    ASSERT_TRUE(v.driver.WaitEvent("addressChange", [&](const json& j) {
        return j.value("browser", 0) == a.browserId && simtest::WField(j, "url") == L"http://game.example/a-level-2";
    }));
    // The second pop-up may have been cancelled and opened as an ordinary tab, so its browser is
    // asked for by the tab's index and not taken from the pop-up's reply.
    const int bTab = v.WaitBrowserOfTab(2);
    ASSERT_TRUE(bTab);
    // b is closed before a, so newest first means that a has to come back first.
    ASSERT_TRUE(v.driver.PressKey(bTab, 'W', kCtrl).value("handled", false));
    ASSERT_EQ(v.WaitTabs(2).size(), 2u);
    ASSERT_TRUE(v.driver.PressKey(a.browserId, 'W', kCtrl).value("handled", false));
    ASSERT_EQ(v.WaitTabs(1).size(), 1u);

    uint64_t mark = v.driver.Mark();
    for (const wchar_t* expected : {L"http://game.example/a-level-2", L"http://game.example/b"}) {
        EXPECT_TRUE(v.driver.PressKey(v.WaitBrowserOfTab(0), 'T', kCtrl | kShift).value("handled", false));
        auto created = v.driver.WaitEvent("createBrowser", [](const json& j) { return j.value("result", false); }, 10000, mark);
        ASSERT_TRUE(created);
        EXPECT_EQ(simtest::WField(*created, "url"), expected);
        // Moves the mark to the creation just checked. Otherwise the next round's wait would find
        // the same event again and compare it with the second address.
        mark = created->value("seq", mark);
    }
    ASSERT_EQ(v.WaitTabs(3).size(), 3u);
    EXPECT_TRUE(v.WaitActive(2)) << "a tab brought back is the active one";
    // Nothing left to bring back: the next tab made is the hand-off's.
    EXPECT_TRUE(v.driver.PressKey(v.WaitBrowserOfTab(0), 'T', kCtrl | kShift).value("handled", false));
    // The mark still stands at the last tab brought back. If the key before had opened anything,
    // that creation would come first and its address would fail the check below, so the hand-off
    // serves as proof that nothing happened.
    ASSERT_TRUE(StartAndWait({HandOffArg("http://handoff.example/")}, 30000));
    auto next = v.driver.WaitEvent("createBrowser", [](const json& j) { return j.value("result", false); }, 10000, mark);
    ASSERT_TRUE(next);
    EXPECT_EQ(simtest::WField(*next, "url"), L"http://handoff.example/");

    EXPECT_TRUE(v.driver.PressKey(first, VK_F1).value("handled", false));
    auto box = simtest::WaitMessageBox(v.process.Pid(), 10000);
    ASSERT_TRUE(box) << "F1 lists the keys";
    EXPECT_NE(box->text.find(L"Ctrl+Shift+T\t重新打开关闭的标签页"), std::wstring::npos) << simtest::Utf8(box->text);
    EXPECT_NE(box->text.find(L"F5, Ctrl+R\t重新加载"), std::wstring::npos);
    simtest::DismissMessageBox(box->hwnd);
}

// The strip's context menu, chosen with the keyboard as a player may: on a tab, 复制标签页 opens
// its address again, 关闭其他标签页 leaves it alone; 重新打开关闭的标签页 brings a closed one back.
TEST_F(VormelTest, TheStripsMenuDuplicatesClosesOthersAndReopens) {
    ASSERT_EQ(v.driver.FirePopup(first, 0, L"http://game.example/menu", 5).decision, "child");
    ASSERT_EQ(v.WaitTabs(2).size(), 2u);
    const int game = v.WaitBrowserOfTab(1);
    ASSERT_TRUE(game);
    HWND strip = v.Strip();
    // Opens the menu on tab index and picks its item-th entry (from 1) with the arrow keys.
    auto choose = [&](size_t index, int item) {
        const RECT r = v.Tabs()[index].rect;
        POINT at{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        // WM_CONTEXTMENU carries screen coordinates, unlike the button messages, so the tab's
        // centre is converted from the strip's client area.
        ClientToScreen(strip, &at);
        PostMessageW(strip, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(strip), MAKELPARAM(at.x, at.y));
        HWND menu = nullptr;
        if (!WaitUntil([&] {
                // #32768 is the class Windows gives to pop-up menus. The menu is a top-level
                // window of the program's process and not a child of the strip.
                auto found = simtest::TopLevelWindows(v.process.Pid(), L"#32768");
                menu = found.empty() ? nullptr : found.front();
                return menu && IsWindowVisible(menu);
            }, 10000))
            return false;
        // With nothing selected at first, the first press goes to the first entry, so item presses
        // reach entry number item. Arrow keys pass over separators, which is why they are left out
        // of the numbering.
        for (int i = 0; i < item; ++i) PostMessageW(menu, WM_KEYDOWN, VK_DOWN, 0);
        PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
        return WaitUntil([&] { return !IsWindowVisible(menu) || !IsWindow(menu); }, 10000);
    };
    uint64_t mark = v.driver.Mark();
    ASSERT_TRUE(choose(1, 2)) << "复制标签页";
    auto created = v.driver.WaitEvent("createBrowser", [](const json& j) { return j.value("result", false); }, 10000, mark);
    ASSERT_TRUE(created);
    EXPECT_EQ(simtest::WField(*created, "url"), L"http://game.example/menu");
    ASSERT_EQ(v.WaitTabs(3).size(), 3u);

    ASSERT_TRUE(choose(1, 3)) << "关闭其他标签页";
    ASSERT_EQ(v.WaitTabs(1).size(), 1u);
    // The copy has the same address, so the address cannot tell the two apart. The frame's name
    // can: it ties the remaining tab to the browser of the tab the menu was opened on.
    EXPECT_EQ(v.Tabs()[0].frame, v.FrameOfBrowser(game)) << "the tab it was asked on stays";

    mark = v.driver.Mark();
    ASSERT_TRUE(choose(0, 4)) << "重新打开关闭的标签页";  // past the separator
    created = v.driver.WaitEvent("createBrowser", [](const json& j) { return j.value("result", false); }, 10000, mark);
    ASSERT_TRUE(created);
    // Whichever of the two the engine reported gone last.
    const std::wstring back = simtest::WField(*created, "url");
    EXPECT_TRUE(back == L"http://game.example/menu" || back == L"about:blank") << simtest::Utf8(back);
    EXPECT_EQ(v.WaitTabs(2).size(), 2u);
}

// Scenes of a player's tabs for screenshots (see DISABLED_Scenes): a pop-up's tab, the same tab
// crashed, then in full screen.
TEST_F(VormelTest, DISABLED_PlayerScenes) {
    wchar_t folder[MAX_PATH] = L"";
    if (!GetEnvironmentVariableW(L"VORMEL_SCENES", folder, MAX_PATH)) GTEST_SKIP() << "VORMEL_SCENES is not set";
    auto scene = [&](const std::wstring& name) {
        Sleep(1200);  // animations settle
        simtest::WriteFileBytes(std::wstring(folder) + L"\\" + name + L".ready", "1");
        WaitUntil([&] {
            return GetFileAttributesW((std::wstring(folder) + L"\\" + name + L".done").c_str()) != INVALID_FILE_ATTRIBUTES;
        }, 60000, 100);
    };
    v.driver.FireTitle(first, L"Lumiq 游戏大厅");
    auto popup = v.driver.FirePopup(first, 0, L"http://game.example/play", 5);
    ASSERT_EQ(popup.decision, "child");
    ASSERT_EQ(v.WaitTabs(2).size(), 2u);
    ASSERT_TRUE(v.WaitPage(popup.browserId));
    v.driver.FireTitle(popup.browserId, L"三国志");
    // The title reaches the strip some time after it is fired, and the picture must not be taken
    // with the old caption.
    ASSERT_TRUE(WaitUntil([&] { return v.Tabs()[1].caption == L"三国志"; }, 5000));
    scene(L"popup-tab");

    const uint64_t mark = v.driver.Mark();
    v.driver.EndRenderProcess(popup.browserId, "crashed");
    // The crash page's load is awaited before the page itself, because WaitPage alone could be
    // answered by the page from before the crash.
    ASSERT_TRUE(v.driver.WaitEvent("loadStart", [&](const json& j) { return j.value("browser", 0) == popup.browserId; },
                                   10000, mark));
    ASSERT_TRUE(v.WaitPage(popup.browserId));
    scene(L"crashed-tab");

    v.driver.PressKey(popup.browserId, VK_F5);
    ASSERT_TRUE(v.WaitPage(popup.browserId));
    // The title is given again because the crash page had one of its own and the reload does not
    // bring this one back.
    v.driver.FireTitle(popup.browserId, L"三国志");
    v.driver.FireFullscreen(popup.browserId, true);
    // A maximised window may have the monitor's size already, so the strip must be hidden as well
    // before the picture counts as full screen.
    ASSERT_TRUE(WaitUntil([&] { return Same(WindowRect(window), MonitorOf(window)) && !IsWindowVisible(v.Strip()); },
                          10000));
    scene(L"full-screen");
}
