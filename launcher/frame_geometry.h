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

// The inset of a maximised window: how far it reaches past the left edge of its monitor's work
// area, so that its client area fills the work area on any monitor (not only at x = 0).
int MaximizedInset(const Rect& proposed, const Rect& workArea);

} // namespace frame
