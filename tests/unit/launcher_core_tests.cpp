#include <gtest/gtest.h>
#include <algorithm>

#include "launcher/balloon.h"
#include "launcher/daemon_config.h"
#include "launcher/frame_geometry.h"
#include "launcher/game_start.h"
#include "launcher/local_path.h"

using namespace frame;

TEST(FrameHitTest, ZonesFollowTheTable) {
    const Rect w{100, 50, 100 + 400, 50 + 300};  // L=100 T=50 W=400 H=300
    const struct { int x, y, expect; } cases[] = {
        {499, 349, kBottomRight}, {496, 346, kBottomRight},
        {100, 50, kTopLeft},      {104, 54, kTopLeft},
        {100, 349, kBottomLeft},  {104, 346, kBottomLeft},
        {499, 50, kRight},        {496, 200, kRight},  // top-right corner answers HTRIGHT
        {100, 200, kLeft},        {104, 200, kLeft},   {105, 200, kInherited},
        {300, 349, kBottom},      {300, 346, kBottom}, {300, 345, kInherited},
        {300, 50, kTop},          {300, 54, kTop},     {300, 55, kInherited},
        {495, 200, kInherited},   {300, 200, kInherited},
    };
    for (auto& c : cases) EXPECT_EQ(HitTest(c.x, c.y, w), c.expect) << c.x << "," << c.y;
}

TEST(FrameHitTest, NegativeMonitorCoordinatesBehaveAlike) {
    const Rect w{-1920, -200, -1920 + 800, -200 + 600};
    EXPECT_EQ(HitTest(-1920, -200, w), kTopLeft);
    EXPECT_EQ(HitTest(-1121, -200, w), kRight);
    EXPECT_EQ(HitTest(-1121, 399, w), kBottomRight);
    EXPECT_EQ(HitTest(-1500, 399, w), kBottom);
    EXPECT_EQ(HitTest(-1500, 100, w), kInherited);
}

TEST(FrameClient, InsetOnEverySide) {
    EXPECT_EQ(ClientRect({10, 20, 110, 220}, 1), (Rect{11, 21, 109, 219}));
}

TEST(FrameClient, MaximisedClientIsTheWorkAreaOnAnyMonitor) {
    const struct { const char* what; Rect monitor, work; } monitors[] = {
        {"taskbar at the bottom", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}},
        {"taskbar at the top", {0, 0, 1920, 1080}, {0, 40, 1920, 1080}},
        {"taskbar on the left", {0, 0, 1920, 1080}, {62, 0, 1920, 1080}},
        {"taskbar on the right", {0, 0, 1920, 1080}, {0, 0, 1858, 1080}},
        {"second monitor left of and above the primary", {-1280, -300, 0, 724}, {-1280, -300, 0, 684}},
        {"second monitor without a taskbar", {1920, 0, 3840, 1200}, {1920, 0, 3840, 1200}},
    };
    for (const auto& m : monitors) {
        SCOPED_TRACE(m.what);
        const Rect& w = m.work;
        const Placement p = MaximizedPlacement(m.monitor, w);
        const Rect placed{m.monitor.left + p.x, m.monitor.top + p.y, m.monitor.left + p.x + p.width,
                          m.monitor.top + p.y + p.height};
        EXPECT_EQ(placed, w) << "the maximised window lies on the work area";
        // What Windows may propose: our placement, the whole monitor (a window without caption),
        // or the work area with a thick frame's overhang on every side.
        for (const Rect& proposed : {placed, m.monitor, Rect{w.left - 8, w.top - 8, w.right + 8, w.bottom + 8}})
            EXPECT_EQ(MaximizedClient(proposed, w), w);
    }
}

TEST(DaemonConfig, FixedLinesThenDirAndSessionWithSlashes) {
    auto lines = daemon_config::FixedLines();
    const std::vector<std::wstring> first = {
        L"file-allocation=falloc",     L"continue=true",
        L"max-concurrent-downloads=5", L"max-connection-per-server=5",
        L"save-session-interval=10",   L"enable-rpc=true",
        L"rpc-listen-port=51324",      L"rpc-allow-origin-all=true",
        L"enable-dht=false",           L"enable-peer-exchange=false",
        L"bt-seed-unverified=true",    L"bt-save-metadata=true",
    };
    ASSERT_GT(lines.size(), first.size());
    EXPECT_EQ(std::vector<std::wstring>(lines.begin(), lines.begin() + first.size()), first);
    // Nothing but plain downloads of the page's own addresses; control files saved often.
    for (const wchar_t* line : {L"follow-metalink=false", L"follow-torrent=false", L"enable-dht6=false",
                                L"rpc-listen-all=false", L"auto-file-renaming=false", L"auto-save-interval=5"})
        EXPECT_NE(std::find(lines.begin() + first.size(), lines.end(), line), lines.end()) << line;
    const size_t fixed = lines.size();
    daemon_config::SetValue(lines, L"dir", daemon_config::ForwardSlashes(L"C:\\Users\\u\\Documents\\nuvra\\download\\"));
    daemon_config::SetValue(lines, L"save-session", daemon_config::ForwardSlashes(L"C:\\d\\nuvra\\aria2.session"));
    const std::wstring text = daemon_config::Text(lines);
    EXPECT_EQ(text.substr(0, 24), L"file-allocation=falloc\r\n");
    const std::wstring tail = L"\r\ndir=C:/Users/u/Documents/nuvra/download/\r\nsave-session=C:/d/nuvra/aria2.session\r\n";
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    daemon_config::SetValue(lines, L"dir", L"X:/");  // an existing key is replaced, not repeated
    EXPECT_EQ(lines.size(), fixed + 2);
    EXPECT_EQ(lines[fixed], L"dir=X:/");

    daemon_config::SetValue(lines, L"rpc-secret", L"00ff");
    const std::wstring saved = daemon_config::Text(lines);
    EXPECT_EQ(daemon_config::ValueOf(saved, L"rpc-secret"), L"00ff");
    EXPECT_EQ(daemon_config::ValueOf(saved, L"rpc-listen-port"), L"51324");
    EXPECT_EQ(daemon_config::ValueOf(L"rpc-secret-file=x\r\n", L"rpc-secret"), L"");
    EXPECT_EQ(daemon_config::ValueOf(L"a=1\nrpc-secret=ab", L"rpc-secret"), L"ab");  // last line, no line end
}

TEST(LocalPath, OneAbsolutePathOfALocalDriveOrNothing) {
    using std::wstring;
    const wstring nul(1, L'\0');
    const struct { wstring text; wstring expect; } cases[] = {
        {L"C:\\Users\\玩家\\nuvra\\update\\starfall\\", L"C:\\Users\\玩家\\nuvra\\update\\starfall"},
        {L"C:\\Users\\玩家\\nuvra\\update\\starfall\\\\", L"C:\\Users\\玩家\\nuvra\\update\\starfall"},
        {L"d:/games/star fall/game.zip", L"d:\\games\\star fall\\game.zip"},
        {L"C:\\a\\b.zip.aria2", L"C:\\a\\b.zip.aria2"},
        {L"C:\\a\\~2", L"C:\\a\\~2"},
        // Refused: patterns, lists, relative and drive-relative paths, network and device forms.
        {L"C:\\a\\*.txt", L""},
        {L"C:\\a\\?.txt", L""},
        {L"C:\\a\\x.zip" + nul + L"C:\\a\\y.zip", L""},
        {L"C:\\a\\x.zip" + nul, L""},
        {L"a\\b", L""},
        {L"\\a\\b", L""},
        {L"C:a\\b", L""},
        {L"C:", L""},
        {L"", L""},
        {L"\\\\host\\share\\x", L""},
        {L"//host/share/x", L""},
        {L"\\\\?\\C:\\a", L""},
        {L"\\??\\C:\\a", L""},
        {L"\\\\.\\C:\\a", L""},
        {L"C:\\a\\..\\..\\Windows", L""},
        {L"C:\\a\\.\\b", L""},
        {L"C:\\a\\\\b", L""},
        {L"C:\\a\\b.", L""},
        {L"C:\\a\\b ", L""},
        {L"C:\\a\\b:stream", L""},
        {L"C:\\a\\b\"c", L""},
        {L"1:\\a", L""},
        // A drive's root is never a thing to delete.
        {L"C:\\", L""},
        {L"C:/", L""},
    };
    for (const auto& c : cases) EXPECT_EQ(local_path::Normalize(c.text), c.expect) << c.text.size();
    EXPECT_EQ(local_path::Normalize(L"C:\\", true), L"C:\\");
    EXPECT_EQ(local_path::Normalize(L"e:/", true), L"e:\\");
    EXPECT_EQ(local_path::Normalize(L"C:", true), L"");
    EXPECT_EQ(local_path::Normalize(L"C:\\a\\", true), L"C:\\a");
}

TEST(Balloon, TextsFitTheirFieldWithoutSplittingAPair) {
    const std::wstring smile = L"\xD83D\xDE00";  // one character, two units
    const std::wstring a61(61, L'a'), a62(62, L'a'), a63(63, L'a');
    const std::wstring han(300, L'\x661F');
    const std::wstring nul(1, L'\0');
    const struct { const char* what; std::wstring text; size_t capacity; std::wstring expect; } cases[] = {
        {"short", L"星落之境 下载完成", balloon::kTitleCapacity, L"星落之境 下载完成"},
        {"empty", L"", balloon::kTitleCapacity, L""},
        {"exactly full", a63, balloon::kTitleCapacity, a63},
        {"one unit over", a63 + L"b", balloon::kTitleCapacity, a62 + L"…"},
        {"a pair across the cut goes whole", a61 + smile + L"bc", balloon::kTitleCapacity, a61 + L"…"},
        {"a pair just before the cut stays", a61.substr(1) + smile + L"bc", balloon::kTitleCapacity,
         a61.substr(1) + smile + L"…"},
        {"a pair that ends the full field stays", a61 + smile, balloon::kTitleCapacity, a61 + smile},
        {"the text field", han, balloon::kTextCapacity, han.substr(0, 254) + L"…"},
        {"a NUL ends the text", L"ab" + nul + L"cd", balloon::kTitleCapacity, L"ab"},
    };
    for (const auto& c : cases) {
        const std::wstring got = balloon::Fit(c.text, c.capacity);
        EXPECT_EQ(got, c.expect) << c.what;
        EXPECT_LT(got.size(), c.capacity) << c.what;
        EXPECT_TRUE(got.empty() || got.back() < 0xD800 || got.back() > 0xDBFF) << c.what;
    }
}

TEST(Balloon, OnlyACatalogueIdGoesBackToThePage) {
    const struct { std::wstring id; bool ok; } cases[] = {
        {L"starfall", true},
        {L"Star_fall-2", true},
        {std::wstring(64, L'x'), true},
        {std::wstring(65, L'x'), false},
        {L"", false},
        {L"../x", false},
        {L"a b", false},
        {L"a\")+alert(1)+(\"", false},
        {L"a'", false},
        {L"a\\", false},
        {L"星落", false},
        {L"a\x2028", false},
        {std::wstring(L"a\0b", 3), false},
    };
    for (const auto& c : cases) EXPECT_EQ(balloon::IsGameId(c.id), c.ok) << c.id.size();
}

TEST(GameStart, ThePlayArgumentNamesOneGameById) {
    using std::wstring;
    EXPECT_EQ(game_start::PlayArgument(L"star-fall_2"), L"--lumiq-play=star-fall_2");
    const struct {
        wstring arg;
        wstring game;
    } cases[] = {
        {L"--lumiq-play=starfall", L"starfall"},
        {L"--LUMIQ-PLAY=StarFall", L"StarFall"},  // the engine lower-cases a switch's name, never its value
        {L"--lumiq-play=" + wstring(64, L'a'), wstring(64, L'a')},
        {L"--lumiq-play=" + wstring(65, L'a'), L""},
        {L"--lumiq-play=", L""},
        {L"--lumiq-play=../x", L""},
        {L"--lumiq-play=a b", L""},
        {L"--lumiq-play=a\\b", L""},
        {L"--lumiq-play=a\"", L""},
        {L"--lumiq-play=星落", L""},
        {L"--lumiq-playx=a", L""},
        {L"-lumiq-play=a", L""},
        {L"starfall", L""},
    };
    for (const auto& c : cases) EXPECT_EQ(game_start::GameOfArgument(c.arg), c.game) << c.arg.size();
}

TEST(GameStart, AShortcutsNameHoldsNoPathCharacters) {
    const struct {
        std::wstring name;
        std::wstring file;
    } cases[] = {
        {L"星落", L"星落"},
        {L"Tom & Jerry: Run", L"Tom & Jerry Run"},
        {L"..\\..\\Windows/System32", L"Windows System32"},
        {L"a*b?c\"d<e>f|g", L"a b c d e f g"},
        {L"  .hidden.  ", L"hidden"},
        {L"tab\tand\nline", L"tab and line"},
        {L"C:", L"C"},
        {L"...", L""},
        {L"", L""},
        {std::wstring(100, L'x'), std::wstring(80, L'x')},
        {std::wstring(79, L'x') + L" y", std::wstring(79, L'x')},  // no space left at the cut
    };
    for (const auto& c : cases) EXPECT_EQ(game_start::ShortcutFileName(c.name), c.file) << c.name.size();
}
