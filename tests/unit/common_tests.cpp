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
