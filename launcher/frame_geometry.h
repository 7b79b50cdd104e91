// Geometry of the borderless frame: where the edges answer as sizing zones and how much of
// the window the client area leaves to the frame line.
#pragma once

namespace frame {

struct Rect {
    int left, top, right, bottom;
    bool operator==(const Rect&) const = default;
};

// Hit-test codes, as Windows numbers them.
enum : int { kInherited = -1, kLeft = 10, kRight = 11, kTop = 12, kTopLeft = 13, kBottom = 15,
             kBottomLeft = 16, kBottomRight = 17 };

// The zone under screen point (x, y) of a window at `window`; kInherited where the form's own
// hit test decides. There is no top-right and no caption zone.
int HitTest(int x, int y, const Rect& window);

// The client rectangle for a proposed window rectangle: shrunk by `inset` on every side.
Rect ClientRect(const Rect& proposed, int inset);

// The client rectangle of a maximised window: each side inset by its own overhang past the
// monitor's work area, so the client area is the work area whatever side the taskbar is on
// and wherever the monitor lies.
Rect MaximizedClient(const Rect& proposed, const Rect& workArea);

// Where Windows is to place a maximised window (position relative to the monitor's origin, as
// WM_GETMINMAXINFO wants it): on the work area. Without a caption Windows would cover the
// whole monitor, the taskbar included.
struct Placement {
    int x, y, width, height;
    bool operator==(const Placement&) const = default;
};
Placement MaximizedPlacement(const Rect& monitor, const Rect& workArea);

} // namespace frame
