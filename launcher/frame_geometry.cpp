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

int MaximizedInset(const Rect& proposed, const Rect& workArea) {
    int overhang = workArea.left - proposed.left;
    return overhang > 0 ? overhang : 0;
}

} // namespace frame
