#include <gtest/gtest.h>

#include "launcher/daemon_config.h"
#include "launcher/frame_geometry.h"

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

TEST(FrameClient, InsetOnEverySideAndMaximisedOverhangFromTheMonitor) {
    EXPECT_EQ(ClientRect({10, 20, 110, 220}, 1), (Rect{11, 21, 109, 219}));
    // A monitor left of the primary one: the overhang is measured from its own work area.
    const Rect work{-1920, 0, 0, 1040};
    const Rect maximised{-1928, -8, 8, 1048};
    EXPECT_EQ(MaximizedInset(maximised, work), 8);
    EXPECT_EQ(ClientRect(maximised, MaximizedInset(maximised, work)), work);
    EXPECT_EQ(MaximizedInset({0, 0, 100, 100}, {0, 0, 100, 100}), 0);
}

TEST(DaemonConfig, FixedLinesThenDirAndSessionWithSlashes) {
    auto lines = daemon_config::FixedLines();
    ASSERT_EQ(lines.size(), 12u);
    daemon_config::SetValue(lines, L"dir", daemon_config::ForwardSlashes(L"C:\\Users\\u\\Documents\\nuvra\\download\\"));
    daemon_config::SetValue(lines, L"save-session", daemon_config::ForwardSlashes(L"C:\\d\\nuvra\\aria2.session"));
    const std::wstring text = daemon_config::Text(lines);
    EXPECT_EQ(text.substr(0, 24), L"file-allocation=falloc\r\n");
    EXPECT_NE(text.find(L"bt-save-metadata=true\r\ndir=C:/Users/u/Documents/nuvra/download/\r\n"
                        L"save-session=C:/d/nuvra/aria2.session\r\n"), std::wstring::npos);
    EXPECT_EQ(text.substr(text.size() - 2), L"\r\n");
    daemon_config::SetValue(lines, L"dir", L"X:/");  // an existing key is replaced, not repeated
    EXPECT_EQ(lines.size(), 14u);
    EXPECT_EQ(lines[12], L"dir=X:/");
}
