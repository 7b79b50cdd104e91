#include "launcher/frame_geometry.h"

namespace frame {

int HitTest(int x, int y, const Rect& w) {
    const int L = w.left, T = w.top, W = w.right - w.left, H = w.bottom - w.top;
    if (x >= L + W - 4 && y >= T + H - 4) return kBottomRight;
    if (x <= L + 4 && y <= T + 4) return kTopLeft;
    if (x <= L + 4 && y >= T + H - 4) return kBottomLeft;
    if (x >= L + W - 4) return kRight;
    if (x <= L + 4) return kLeft;
    if (y >= T + H - 4) return kBottom;
    if (y <= T + 4) return kTop;
    return kInherited;
}

Rect ClientRect(const Rect& p, int inset) {
    return {p.left + inset, p.top + inset, p.right - inset, p.bottom - inset};
}

Rect MaximizedClient(const Rect& p, const Rect& w) {
    auto inset = [](int overhang) { return overhang > 0 ? overhang : 0; };
    return {p.left + inset(w.left - p.left), p.top + inset(w.top - p.top), p.right - inset(p.right - w.right),
            p.bottom - inset(p.bottom - w.bottom)};
}

Placement MaximizedPlacement(const Rect& monitor, const Rect& w) {
    return {w.left - monitor.left, w.top - monitor.top, w.right - w.left, w.bottom - w.top};
}

} // namespace frame
