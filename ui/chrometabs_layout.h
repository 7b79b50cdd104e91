// Where the strip's tabs go and how they get there, as plain functions of the strip's width,
// DPI, options, tabs, held width and the time: no window, clock or device context, so the
// layout is tested as a table on any platform.
#pragma once
#include <vector>

#include "ui/chrometabs_options.h"

namespace ui::tablayout {

struct Box {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool Empty() const { return right <= left || bottom <= top; }
    bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
    bool operator==(const Box&) const = default;
};

// The options' 96-DPI sizes in device pixels, and the strip's own fixed sizes.
struct Metrics {
    double s = 1;  // DPI / 96
    int top = 0, bottom = 0;
    int minW = 25, maxW = 200, iconOnlyW = 22, offL = 0, offR = 0;
    int icon = 16, padL = 10, padR = 7, gap = 6, cross = 18, addW = 0, add = 28;
    double radius = 8, flare = 6;
    int autoHide = 20, fade = 24, sep = 1;
};
Metrics MakeMetrics(const TChromeTabsOptions& o, int dpi, int height);

// The row of live tabs (closing ones are not in it).
struct RowInput {
    int width = 0;      // the strip's client width, device pixels
    int tabs = 0;
    int active = -1;    // index of the active tab, -1 for none
    int holdWidth = 0;  // after a close by the cross: tabs do not grow past this (0: no hold)
    double scroll = 0;  // the row's scroll offset so far
    bool followActive = true;  // scroll so that the active tab lies inside the strip
};
struct Row {
    int tabWidth = 0;
    double scroll = 0, maxScroll = 0;
    int viewLeft = 0, viewRight = 0;  // the part of the strip where tabs are seen whole
    double X(int index, const Metrics& m) const { return m.offL + static_cast<double>(index) * tabWidth - scroll; }
};
// Tabs share the room evenly between MinWidth and MaxWidth; below MinWidth they shrink down to
// an icon-only width; past that the row scrolls.
Row LayoutRow(const Metrics& m, const RowInput& in);

// One tab's (or closing tab's) way from where it was to where it goes.
struct Motion {
    double x = 0, w = 0;  // where it is drawn now
    double fromX = 0, fromW = 0, toX = 0, toW = 0;
    double start = 0, duration = 0;
    TTabTransitionStyle style = TTabTransitionStyle::ttNone;
    bool moving = false;
    bool placed = false;  // has had a place; a new one grows from width 0 when animated
};
double Ease(TTabTransitionStyle style, double t);  // t in 0..1
// Sends a motion towards (toX, toW) from time `now`; without an animation it is there at once.
void Retarget(Motion& mo, double toX, double toW, double now, const TChromeTabsMovementAnimation* anim);
// Where the motion is at `now`; true while it still moves.
bool Step(Motion& mo, double now);

// What a tab shows where, for a tab drawn at (x, w).
struct TabFlags {
    bool isTab = true;  // false: a closing tab, which has no cross
    bool active = false;
    bool spinning = false;
    bool hasImage = false;
};
struct TabParts {
    Box tab;
    bool icon = false, spinner = false, cross = false, text = false;
    Box iconRect, crossRect;
    int textX0 = 0, textX1 = 0;
};
TabParts Parts(const Metrics& m, const TChromeTabsOptions& o, double x, double w, const TabFlags& f);

} // namespace ui::tablayout
