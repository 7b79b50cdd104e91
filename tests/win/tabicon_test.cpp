// The tab icon pipeline's Windows pieces: a page's PNG turned into an icon of the system's
// icon size by the system's imaging component, transparency kept; and, in a host started at
// 96 and 144 DPI, the icon size and pictures of the strip in both title-bar layouts.
#include <gtest/gtest.h>

#include <string>

#include "tests/win/chrome_support.h"
#include "tests/win/support/process.h"
#include "vormel/tabicon.h"

namespace {

using chrometest::Picture;

int Channel(uint32_t px, int shift) { return static_cast<int>((px >> shift) & 0xFF); }

bool Near(uint32_t px, COLORREF c, int tol = 12) {
    return std::abs(Channel(px, 16) - GetRValue(c)) <= tol && std::abs(Channel(px, 8) - GetGValue(c)) <= tol &&
           std::abs(Channel(px, 0) - GetBValue(c)) <= tol;
}

// 16 x 16: the left half fully transparent (red underneath, which must never show), the right
// half opaque blue, a half-transparent green band between them.
std::vector<uint8_t> HalfTransparentPng() {
    std::vector<uint32_t> px(16 * 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) px[y * 16 + x] = x < 6 ? 0x00FF0000u : x < 10 ? 0x8000FF00u : 0xFF0000FFu;
    return chrometest::MakePng(px, 16, 16);
}

TEST(TabIcon, HalfTransparentPngKeepsItsTransparentPixels) {
    const std::vector<uint8_t> png = HalfTransparentPng();
    ASSERT_FALSE(png.empty());
    HICON icon = PngToIcon(png, SIZE{32, 32});
    ASSERT_NE(icon, nullptr);
    ICONINFO ii{};
    ASSERT_TRUE(GetIconInfo(icon, &ii));
    BITMAP bm{};
    ASSERT_TRUE(ii.hbmColor);
    GetObjectW(ii.hbmColor, sizeof(bm), &bm);
    EXPECT_EQ(bm.bmBitsPixel, 32) << "a colour bitmap with alpha";
    DeleteObject(ii.hbmColor);
    DeleteObject(ii.hbmMask);
    for (COLORREF background : {RGB(255, 255, 255), RGB(0, 0, 0), RGB(200, 40, 160)}) {
        int w = 0, h = 0;
        const Picture p = chrometest::DrawIconOver(icon, background, &w, &h);
        ASSERT_EQ(w, 32);
        ASSERT_EQ(h, 32);
        EXPECT_TRUE(Near(p.At(4, 16), background, 2)) << "transparent pixels show what lies behind";
        EXPECT_TRUE(Near(p.At(28, 16), RGB(0, 0, 255), 2)) << "opaque pixels are the picture's";
        // Half green over the background.
        const COLORREF half = RGB((GetRValue(background) + 1) / 2, (GetGValue(background) + 255) / 2,
                                  (GetBValue(background) + 1) / 2);
        EXPECT_TRUE(Near(p.At(16, 16), half, 16)) << std::hex << p.At(16, 16);
    }
    DestroyIcon(icon);
}

TEST(TabIcon, ScaledToTheRequestedSize) {
    struct Case {
        int w, h, toW, toH;
    } cases[] = {{16, 16, 32, 32}, {64, 64, 32, 32}, {48, 24, 32, 32}, {16, 16, 48, 48}, {256, 256, 48, 48}};
    for (const auto& c : cases) {
        std::vector<uint32_t> px(static_cast<size_t>(c.w) * c.h, 0xFF20A040u);
        HICON icon = PngToIcon(chrometest::MakePng(px, c.w, c.h), SIZE{c.toW, c.toH});
        ASSERT_NE(icon, nullptr) << c.w << "x" << c.h;
        int w = 0, h = 0;
        const Picture p = chrometest::DrawIconOver(icon, RGB(255, 255, 255), &w, &h);
        EXPECT_EQ(w, c.toW);
        EXPECT_EQ(h, c.toH);
        // The whole picture fills the whole icon: every corner is the picture's colour.
        for (auto [x, y] : {std::pair{0, 0}, std::pair{w - 1, 0}, std::pair{0, h - 1}, std::pair{w - 1, h - 1}})
            EXPECT_TRUE(Near(p.At(x, y), RGB(0x20, 0xA0, 0x40), 3)) << c.w << "x" << c.h << " at " << x << "," << y;
        DestroyIcon(icon);
    }
}

TEST(TabIcon, WhatIsNoPngGivesNoIcon) {
    const std::vector<uint8_t> png = HalfTransparentPng();
    const std::vector<uint8_t> truncated(png.begin(), png.begin() + png.size() / 2);
    const std::string gif = "GIF89a\x01\x00\x01\x00\x00\x00\x00;";
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        SIZE size;
    } cases[] = {
        {"no bytes", {}, {32, 32}},
        {"a GIF", std::vector<uint8_t>(gif.begin(), gif.end()), {32, 32}},
        {"half a PNG", truncated, {32, 32}},
        {"only the signature", std::vector<uint8_t>(png.begin(), png.begin() + 8), {32, 32}},
        {"no size", png, {0, 32}},
        {"a negative size", png, {32, -1}},
    };
    for (const auto& c : cases) {
        HICON icon = PngToIcon(c.bytes, c.size);
        EXPECT_EQ(icon, nullptr) << c.what;
        if (icon) DestroyIcon(icon);
    }
    EXPECT_EQ(PngToIcon(nullptr, 10, 32, 32), nullptr);
}

// The newest icon is handed over once; one replaced before it was taken is freed.
TEST(TabIcon, HandoverKeepsTheNewestOnce) {
    std::vector<uint32_t> px(16 * 16, 0xFF102030u);
    const std::vector<uint8_t> png = chrometest::MakePng(px, 16, 16);
    HICON first = PngToIcon(png, SIZE{32, 32}), second = PngToIcon(png, SIZE{32, 32});
    ASSERT_TRUE(first && second);
    TIconHandover h;
    h.Put(first, 1);
    h.Put(second, 2);
    ICONINFO ii{};
    EXPECT_FALSE(GetIconInfo(first, &ii)) << "the replaced icon is freed";
    uint64_t stamp = 0;
    EXPECT_EQ(h.Take(stamp), second);
    EXPECT_EQ(stamp, 2u);
    EXPECT_EQ(h.Take(stamp), nullptr);
    DestroyIcon(second);
}

// The icon size for the window's DPI, and pictures of the strip with page icons, a spinner and
// the close cross: with composition off (Wine) and in the glass layout (stand-in), windowed and
// maximised, at 96 and 144 DPI. Kept in chrome-shots\ beside the tests to be looked at.
TEST(ChromePictures, IconSizeAndStripAt96And144Dpi) {
    const std::wstring dir = simtest::ExeFolder() + L"chrome-shots";
    CreateDirectoryW(dir.c_str(), nullptr);
    for (DWORD dpi : {96u, 144u}) {
        chrometest::LogPixels setting(dpi);
        auto S = [&](int v) { return MulDiv(v, static_cast<int>(dpi), 96); };
        struct Layout {
            const wchar_t* name;
            bool glass, maximized;
        } layouts[] = {{L"plain", false, false}, {L"glass", true, false}, {L"glass-maximized", true, true}};
        for (const auto& l : layouts) {
            const std::wstring base = dir + L"\\" + l.name + L"-" + std::to_wstring(dpi);
            const std::wstring shot = base + L".bmp", report = base + L".txt";
            DeleteFileW(shot.c_str());
            DeleteFileW(report.c_str());
            std::vector<std::wstring> args{L"--shot", shot, L"--report", report};
            if (l.glass) args.push_back(L"--glass");
            if (l.maximized) args.push_back(L"--maximized");
            simtest::ChildProcess host;
            ASSERT_TRUE(host.Start(simtest::ExeFolder() + L"chrome_host.exe", args));
            auto rc = host.WaitExit(60000);
            ASSERT_TRUE(rc.has_value()) << "host hangs";
            ASSERT_EQ(*rc, 0u);
            const std::string what = std::string(l.glass ? "glass" : "plain") + (l.maximized ? " maximised" : "") +
                                     " at " + std::to_string(dpi);
            FILE* f = _wfopen(report.c_str(), L"r");
            ASSERT_NE(f, nullptr) << what;
            int rdpi = 0, icons = 0, band = 0;
            long iconW = 0, iconH = 0, sl = 0, st = 0, sr = 0, sb = 0, line = 0, cx = 0, cy = 0, ww = 0, wh = 0, px = 0,
                 py = 0;
            const int fields = fscanf(f,
                                      "dpi %d\nicon %ld %ld\nicons %d\nstrip %ld %ld %ld %ld\nband %d\nline %ld\n"
                                      "client %ld %ld\nwindow %ld %ld\npicture %ld %ld",
                                      &rdpi, &iconW, &iconH, &icons, &sl, &st, &sr, &sb, &band, &line, &cx, &cy, &ww,
                                      &wh, &px, &py);
            fclose(f);
            ASSERT_EQ(fields, 16) << what;
            EXPECT_EQ(rdpi, static_cast<int>(dpi)) << what;
            EXPECT_EQ(iconW, S(32)) << what;
            EXPECT_EQ(iconH, S(32)) << what;
            EXPECT_EQ(icons, 5) << what;
            if (l.glass) {
                const int top = l.maximized ? 10 : 16;
                EXPECT_EQ(st, top) << what;
                EXPECT_EQ(sb - st, S(32) - S(4)) << what;
                EXPECT_EQ(band, top + S(32) - S(4)) << what;
                EXPECT_EQ(line, band) << what;
                EXPECT_EQ(cy, 0) << what;
                EXPECT_EQ(sr - sl, ww - S(138) - (l.maximized ? 35 : 20)) << what;
            } else {
                EXPECT_EQ(st, 0) << what;
                EXPECT_EQ(sb, S(32)) << what;
                EXPECT_EQ(line, S(32)) << what;
                EXPECT_GT(cy, 0) << what;
            }
            const Picture p = chrometest::ReadPicture(shot);
            ASSERT_GT(p.w, 0) << what;
            // The line below the strip, in picture coordinates.
            const int lineY = static_cast<int>(py + line);
            const int right = std::min<int>(p.w - 1, static_cast<int>(px + sr) - 4);
            ASSERT_LT(lineY + 1, p.h) << what;
            EXPECT_TRUE(Near(p.At(right, lineY + 1), ui::clSkyBlue, 2)) << what;
            // The active tab is sky blue just above the line.
            int sky = 0;
            for (int x = 0; x < p.w; ++x) sky += Near(p.At(x, lineY - 2), ui::clSkyBlue, 2);
            EXPECT_GE(sky, S(25)) << what;
        }
    }
}

} // namespace
