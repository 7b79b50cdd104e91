// The open tabs' file: what is written, and what a restore opens from a file that may have been
// damaged or written by someone else.
#include <gtest/gtest.h>

#include "vormel/opentabs.h"

namespace {

const std::string kHead = std::string(kOpenTabsHeader) + "\n";

}  // namespace

TEST(VormelOpenTabs, WrittenAddressesComeBackAndOthersAreLeftOut) {
    const std::vector<std::wstring> open = {L"http://game.example/a?x=1#top",   L"about:blank",
                                            L"HTTPS://game.example/b",          L"file:///C:/x.html",
                                            L"https://游戏.example/关卡",       L"javascript:alert(1)",
                                            L"http://game.example/\U0001F3AE",  L"",
                                            L"http://game.example/line\nbreak", L"data:text/html,x",
                                            L"https://game.example/b"};
    const std::string text = OpenTabsText(open);
    EXPECT_EQ(text.compare(0, kHead.size(), kHead), 0);
    const std::vector<std::wstring> expected = {L"http://game.example/a?x=1#top", L"HTTPS://game.example/b",
                                                L"https://游戏.example/关卡", L"http://game.example/\U0001F3AE",
                                                L"https://game.example/b"};
    EXPECT_EQ(RestorableTabs(text), expected);
    EXPECT_EQ(RestorableTabs(OpenTabsText({})), std::vector<std::wstring>{});
}

TEST(VormelOpenTabs, ADamagedFileGivesOnlyItsSoundAddressesByTable) {
    const std::wstring good = L"http://game.example/";
    const struct {
        const char* name;
        std::string bytes;
        std::vector<std::wstring> tabs;
    } cases[] = {
        {"empty", "", {}},
        {"no header", "http://game.example/\n", {}},
        {"another header", "Lumiq open tabs 2\nhttp://game.example/\n", {}},
        {"header cut short", std::string(kOpenTabsHeader), {}},
        {"header only", kHead, {}},
        {"CRLF lines", std::string(kOpenTabsHeader) + "\r\nhttp://game.example/\r\n", {good}},
        {"last line cut short", kHead + "http://game.example/\nhttp://game.exa", {good}},
        {"zero byte in a line", kHead + std::string("http://a.example/\0x\n", 20) + "http://game.example/\n", {good}},
        {"not UTF-8", kHead + "http://a.example/\xFF\xFE\n" + "http://game.example/\n", {good}},
        {"overlong slash", kHead + "http://a.example/\xC0\xAF\n" + "http://game.example/\n", {good}},
        {"encoded surrogate", kHead + "http://a.example/\xED\xA0\x80\n" + "http://game.example/\n", {good}},
        {"truncated sequence", kHead + "http://a.example/\xE6\xB8\n" + "http://game.example/\n", {good}},
        {"other schemes",
         kHead + "file:///C:/Windows/x.exe\nms-settings:\n\\\\host\\share\nhttp://game.example/\n",
         {good}},
        {"blank and tab lines", kHead + "\n \nhttp://a.example/\tx\nhttp://game.example/\n", {good}},
        {"binary garbage", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16), {}},
    };
    for (const auto& c : cases) EXPECT_EQ(RestorableTabs(c.bytes), c.tabs) << c.name;
}

TEST(VormelOpenTabs, AFloodIsBounded) {
    std::string many = kHead;
    for (int i = 0; i < 1000; ++i) many += "http://game.example/" + std::to_string(i) + "\n";
    const auto tabs = RestorableTabs(many);
    ASSERT_EQ(tabs.size(), kMaxRestoredTabs);
    EXPECT_EQ(tabs.front(), L"http://game.example/0");

    const std::string huge = "http://game.example/" + std::string(kMaxRestoredAddressLength, 'x');
    EXPECT_EQ(RestorableTabs(kHead + huge + "\nhttp://game.example/\n"),
              std::vector<std::wstring>{L"http://game.example/"});
    EXPECT_EQ(RestorableTabs(OpenTabsText({std::wstring(huge.begin(), huge.end())})), std::vector<std::wstring>{});
}
