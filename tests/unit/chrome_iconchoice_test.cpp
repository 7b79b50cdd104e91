#include <gtest/gtest.h>

#include "vormel/iconchoice.h"

namespace {

struct Case {
    const char* name;
    std::vector<std::wstring> urls;
    std::wstring chosen;
};

TEST(FavIconChoice, Table) {
    const Case cases[] = {
        {"touch icon first, favicon second: the favicon", {L"https://a.cn/touch-icon.png", L"https://a.cn/favicon.ico"},
         L"https://a.cn/favicon.ico"},
        {"one address: it", {L"https://a.cn/img/logo.png"}, L"https://a.cn/img/logo.png"},
        {"letter case ignored", {L"https://a.cn/x.png", L"https://a.cn/Favicon.PNG", L"https://a.cn/y.png"},
         L"https://a.cn/Favicon.PNG"},
        {".ico counts too", {L"https://a.cn/a.png", L"https://a.cn/site.ICO"}, L"https://a.cn/site.ICO"},
        {"first match in list order wins, whichever word",
         {L"https://a.cn/s.ico", L"https://a.cn/favicon.png"}, L"https://a.cn/s.ico"},
        {"only the last path part is looked at",
         {L"https://favicon.cn/favicon/a.png", L"https://a.cn/b.png"}, L"https://a.cn/b.png"},
        {"no match: the last", {L"https://a.cn/a.png", L"https://a.cn/b.png"}, L"https://a.cn/b.png"},
        {"no slash: the whole address", {L"FAVICON", L"b.png"}, L"FAVICON"},
        {"a query after the name still matches", {L"https://a.cn/a.png", L"https://a.cn/favicon.ico?v=3"},
         L"https://a.cn/favicon.ico?v=3"},
        {"non-ASCII letters are left as they are", {L"https://a.cn/ＦＡＶＩＣＯＮ.png", L"https://a.cn/z.png"},
         L"https://a.cn/z.png"},
        {"empty list: empty", {}, L""},
    };
    for (const auto& c : cases) EXPECT_EQ(ChooseFavIconUrl(c.urls), c.chosen) << c.name;
}

} // namespace

namespace {

// Answers count only for the address they were asked for; each request is answered once.
TEST(FavIconRequests, StaleAndUnaskedAnswersAreDropped) {
    TFavIconRequests r;
    uint64_t stamp = 0;
    EXPECT_FALSE(r.Answered(L"https://a.cn/favicon.ico", stamp)) << "nobody asked";

    r.Requested(L"https://a.cn/favicon.ico");
    ASSERT_TRUE(r.Answered(L"https://a.cn/favicon.ico", stamp));
    EXPECT_TRUE(r.Current(stamp));
    EXPECT_FALSE(r.Answered(L"https://a.cn/favicon.ico", stamp)) << "answered already";

    // Asked, then the tab went elsewhere before the answer came.
    r.Requested(L"https://a.cn/favicon.ico");
    r.AddressChanged();
    EXPECT_FALSE(r.Answered(L"https://a.cn/favicon.ico", stamp));

    // A converted icon waiting for the UI thread goes stale the same way.
    r.Requested(L"https://b.cn/favicon.ico");
    ASSERT_TRUE(r.Answered(L"https://b.cn/favicon.ico", stamp));
    r.AddressChanged();
    EXPECT_FALSE(r.Current(stamp));

    // The same icon asked for on the old and the new address: the old answer, coming first,
    // is dropped and the new one counts.
    r.Requested(L"https://c.cn/favicon.ico");
    r.AddressChanged();
    r.Requested(L"https://c.cn/favicon.ico");
    EXPECT_FALSE(r.Answered(L"https://c.cn/favicon.ico", stamp));
    EXPECT_TRUE(r.Answered(L"https://c.cn/favicon.ico", stamp));
    EXPECT_TRUE(r.Current(stamp));
    EXPECT_FALSE(r.Current(0));
}

} // namespace
