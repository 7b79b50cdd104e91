#include <gtest/gtest.h>

#include "common/base64.h"
#include "common/fileurl.h"

using common::Base64Decode;
using common::Base64DecodeTolerant;
using common::Base64Encode;

TEST(Base64, EncodesWithStandardAlphabetAndPadding) {
    const struct { const char* in; const char* out; } cases[] = {
        {"", ""}, {"a", "YQ=="}, {"ab", "YWI="}, {"abc", "YWJj"},
        {"http://x.y/?a=1&b=~~~", "aHR0cDovL3gueS8/YT0xJmI9fn5+"},
    };
    for (auto& c : cases) EXPECT_EQ(Base64Encode(c.in), c.out) << c.in;
}

TEST(Base64, TolerantDecodingAcceptsEveryFormOfTheSameText) {
    const std::string url = "http://x.y/?a=1&b=~~~";
    const char* forms[] = {
        "aHR0cDovL3gueS8/YT0xJmI9fn5+",     // standard
        "aHR0cDovL3gueS8_YT0xJmI9fn5-",     // URL-safe
        "aHR0cDovL3gue\r\nS8/YT0xJmI9fn5+",  // line break inside
    };
    for (const char* f : forms) EXPECT_EQ(Base64DecodeTolerant(f), url) << f;
    EXPECT_EQ(Base64DecodeTolerant("YWI"), "ab");        // padding missing
    EXPECT_EQ(Base64DecodeTolerant("YQ==AAAA"), "a");     // "=" counts as 0, zeros at the end go
    EXPECT_EQ(Base64DecodeTolerant("!!!"), "");
}

TEST(Base64, PlainDecodingKeepsEveryByte) {
    const std::string bytes("\x89PNG\0\0\xff", 7);  // zero bytes stay, also at the end
    EXPECT_EQ(Base64Decode(Base64Encode(bytes)), bytes);
    EXPECT_EQ(Base64Decode(Base64Encode(std::string("a\0", 2))), std::string("a\0", 2));
    EXPECT_EQ(Base64Decode("aHR0cDovL3gueS8_YT0xJmI9fn5-"), "http://x.y/?a=1&b=~~~");
    EXPECT_EQ(Base64Decode("YW\r\nJj"), "abc");
    EXPECT_EQ(Base64Decode(""), "");
}

TEST(FileUrl, LocalPathsBecomeEscapedFileAddresses) {
    const struct { std::wstring path; std::wstring url; } cases[] = {
        {L"C:\\Lumiq\\launcherui\\index.html", L"file:///C:/Lumiq/launcherui/index.html"},
        {L"D:\\My Games\\launcherui\\index.html", L"file:///D:/My%20Games/launcherui/index.html"},
        {L"C:\\游戏\\index.html", L"file:///C:/%E6%B8%B8%E6%88%8F/index.html"},
        {L"C:\\a#b?c%d\\index.html", L"file:///C:/a%23b%3Fc%25d/index.html"},
        {L"\\\\server\\share\\Lumiq\\index.html", L"file://server/share/Lumiq/index.html"},
    };
    for (const auto& c : cases) EXPECT_EQ(common::FileUrlFromPath(c.path), c.url);
}

TEST(FileUrl, AddressesNameTheFileWindowsWouldOpen) {
    const struct { std::wstring url; bool named; std::wstring path; bool share; } cases[] = {
        {L"file:///C:/Lumiq/launcherui/index.html", true, L"C:\\Lumiq\\launcherui\\index.html", false},
        {L"FILE:///c:/Lumiq/launcherui/index.html?x=1#top", true, L"c:\\Lumiq\\launcherui\\index.html", false},
        {L"file:///D:/My%20Games/%E6%B8%B8%E6%88%8F/index.html", true, L"D:\\My Games\\游戏\\index.html", false},
        {L"file:///C:/a%23b%3Fc%25d/index.html", true, L"C:\\a#b?c%d\\index.html", false},
        {L"file://localhost/C:/x/./y/../z.html", true, L"C:\\x\\z.html", false},
        {L"file:///C:/Lumiq/launcherui/%2E%2E/other.html", true, L"C:\\Lumiq\\other.html", false},
        {L"file:///C:/Lumiq/launcherui%2F..%5Cother.html", true, L"C:\\Lumiq\\other.html", false},
        {L"file:///C:\\Lumiq\\launcherui\\..\\x.html", true, L"C:\\Lumiq\\x.html", false},
        {L"file:///C:/", true, L"C:\\", false},
        // Shares, however the address spells them.
        {L"file://server/share/x.png", true, L"\\\\server\\share\\x.png", true},
        {L"file:////server/share/x.png", true, L"\\\\server\\share\\x.png", true},
        {L"file:///%5C%5Cserver/share/x.png", true, L"\\\\server\\share\\x.png", true},
        {L"file:\\\\server\\share\\x.png", true, L"\\\\server\\share\\x.png", true},
        {L"file://server/share/../../x", false, L"", false},
        // Nothing that names no file plainly.
        {L"http://example.com/x.html", false, L"", false},
        {L"about:blank", false, L"", false},
        {L"file:///C:/../x.html", false, L"", false},
        {L"file:///x.html", false, L"", false},
        {L"file:///C:/x/y.html:stream", false, L"", false},
        {L"file:///C:/launcherui./x.html", false, L"", false},
        {L"file:///C:/launcherui%20/x.html", false, L"", false},
        {L"file:///C:/x%00.html", false, L"", false},
        {L"file:///C:/x%0A.html", false, L"", false},
        {L"file:///C:/x%C0%AE.html", false, L"", false},  // an overlong '.'
        {L"file:///C:/x%FF.html", false, L"", false},
    };
    for (const auto& c : cases) {
        std::wstring path;
        bool share = true;
        EXPECT_EQ(common::PathFromFileUrl(c.url, path, share), c.named) << std::string(c.url.begin(), c.url.end());
        if (!c.named) continue;
        EXPECT_EQ(path, c.path);
        EXPECT_EQ(share, c.share);
    }
    // A path's own address names it again.
    for (const std::wstring p : {L"C:\\My Games\\启动器\\launcherui\\index.html", L"\\\\srv\\s\\a b\\x.html"}) {
        std::wstring back;
        bool share = false;
        EXPECT_TRUE(common::PathFromFileUrl(common::FileUrlFromPath(p), back, share));
        EXPECT_EQ(back, p);
    }
}
