/*
 * Computes where the strip's tabs lie and how they move, with plain functions that keep no state
 * of their own. MakeMetrics turns the options into pixels for one DPI; LayoutRow uses these to
 * find the width shared by all tabs and the scroll offset, and Parts divides one tab among
 * picture, text and cross. Retarget gives a Motion its goal, and Step then carries it there by the
 * clock along the curve from Ease.
 */
#include "ui/chrometabs_layout.h"

#include <algorithm>
#include <cmath>

namespace ui::tablayout {

Metrics MakeMetrics(const TChromeTabsOptions& o, int dpi, int height) {
    Metrics m;
    // At 144 dpi the scale is 1.5, so the 16 pixel icon becomes 24; a dpi of 0 or less counts as
    // 96.
    m.s = (dpi > 0 ? dpi : 96) / 96.0;
    auto S = [&](double v) { return static_cast<int>(std::lround(v * m.s)); };
    m.top = std::clamp(S(o.Display.Tabs.OffsetTop), 0, std::max(0, height - 1));
    m.bottom = std::max(0, height);
    m.minW = std::max(1, S(o.Display.Tabs.MinWidth));
    // Keeps iconOnlyW <= minW <= maxW, the order std::clamp in LayoutRow relies on.
    m.maxW = std::max(m.minW, S(o.Display.Tabs.MaxWidth));
    m.offL = S(o.Display.Tabs.OffsetLeft);
    m.offR = S(o.Display.Tabs.OffsetRight);
    m.icon = S(16);
    // The icon with a little air on each side; never wider than the least width asked for.
    m.iconOnlyW = std::min(m.minW, m.icon + 2 * S(3));
    m.padL = S(10), m.padR = S(7), m.gap = S(6), m.cross = S(18);
    m.add = S(28);
    m.addW = o.Display.AddButton.Visibility == TAddButtonVisibility::avRightFloating ? m.add + S(8) : 0;
    m.radius = 8 * m.s, m.flare = 6 * m.s;
    m.offL += static_cast<int>(std::lround(m.flare));  // room for the first tab's flare
    m.autoHide = S(o.Display.CloseButton.AutoHideWidth);
    m.fade = S(24);
    m.sep = std::max(1, static_cast<int>(m.s));
    return m;
}

Row LayoutRow(const Metrics& m, const RowInput& in) {
    Row r;
    const int avail = std::max(0, in.width - m.offL - m.offR - m.addW);
    r.viewLeft = m.offL;
    r.viewRight = m.offL + avail;
    if (in.tabs <= 0) {
        r.tabWidth = m.maxW;
        return r;
    }
    // With 600 pixels, 4 tabs get 150 each. 40 tabs would get 15, so they stay at an iconOnlyW of
    // 22 and the row overflows by 280, which becomes maxScroll.
    int w = std::clamp(avail / in.tabs, m.iconOnlyW, m.maxW);
    // A held width can only narrow the tabs, never widen them.
    if (in.holdWidth > 0) w = std::min(w, std::max(in.holdWidth, m.iconOnlyW));
    r.tabWidth = w;
    r.maxScroll = std::max(0.0, static_cast<double>(in.tabs) * w - avail);
    double scroll = std::clamp(in.scroll, 0.0, r.maxScroll);
    if (in.followActive && in.active >= 0 && in.active < in.tabs) {
        const double left = static_cast<double>(in.active) * w, right = left + w;
        if (left < scroll) scroll = left;
        // Scrolls just far enough: tab 30 at width 22 ends at 682, so a 600 pixel view moves from
        // 0 to 82.
        if (right > scroll + avail) scroll = right - avail;
        scroll = std::clamp(scroll, 0.0, r.maxScroll);
    }
    r.scroll = scroll;
    return r;
}

double Ease(TTabTransitionStyle style, double t) {
    t = std::clamp(t, 0.0, 1.0);
    switch (style) {
    // The curve itself reaches only about 0.999 at the end, hence the exact 1.
    case TTabTransitionStyle::ttEaseOutExpo: return t >= 1 ? 1 : 1 - std::pow(2.0, -10 * t);
    case TTabTransitionStyle::ttLinear: return t;
    default: return 1;
    }
}

void Retarget(Motion& mo, double toX, double toW, double now, const TChromeTabsMovementAnimation* anim) {
    const bool animate = anim && anim->Style != TTabTransitionStyle::ttNone && anim->Duration > 0;
    if (!mo.placed) {
        mo.placed = true;
        mo.x = mo.toX = toX;
        // A new tab starts at its place with no width and grows; without animation it is complete
        // here and the next check returns.
        mo.w = mo.toW = animate ? 0 : toW;
    }
    // An unchanged goal leaves a running movement alone, so repeated layouts do not restart it.
    if (mo.toX == toX && mo.toW == toW) return;
    if (animate) {
        // Starts from where it is now, so a change of goal midway causes no jump.
        mo.fromX = mo.x, mo.fromW = mo.w;
        mo.toX = toX, mo.toW = toW;
        mo.start = now;
        mo.duration = anim->Duration;
        mo.style = anim->Style;
        mo.moving = true;
    } else {
        mo.x = mo.toX = toX;
        mo.w = mo.toW = toW;
        mo.moving = false;
    }
}

// Returns true while more steps are needed. The step that lands returns false although it too
// changed the place.
bool Step(Motion& mo, double now) {
    if (!mo.moving) return false;
    const double t = mo.duration > 0 ? (now - mo.start) / mo.duration : 1;
    if (t >= 1) {
        mo.x = mo.toX, mo.w = mo.toW, mo.moving = false;
        return false;
    }
    const double e = Ease(mo.style, t);
    mo.x = mo.fromX + (mo.toX - mo.fromX) * e;
    mo.w = mo.fromW + (mo.toW - mo.fromW) * e;
    return true;
}

TabParts Parts(const Metrics& m, const TChromeTabsOptions& o, double x, double w, const TabFlags& f) {
    TabParts p;
    // Rounds both edges rather than the width, so tabs meeting at 60.7 both use 61 and leave no
    // gap.
    const int x0 = static_cast<int>(std::lround(x)), x1 = static_cast<int>(std::lround(x + w));
    p.tab = {x0, m.top, x1, m.bottom};
    const int W = x1 - x0;
    const int cy = (m.top + m.bottom) / 2;
    const bool spins = f.isTab && f.spinning;
    if (o.Display.Tabs.ShowImages) {
        p.spinner = spins;
        p.icon = f.hasImage && !(spins && o.Display.TabSpinners.HideImagesWhenSpinnerVisible);
    }
    const auto vis = o.Display.CloseButton.Visibility;
    p.cross = f.isTab &&
              (vis == TCloseButtonVisibility::bvAll || (vis == TCloseButtonVisibility::bvActive && f.active)) &&
              !(o.Display.CloseButton.AutoHide && W < m.autoHide);
    bool pictured = p.icon || p.spinner;
    if (p.cross && pictured && W < m.padL + m.icon + m.gap + m.cross + m.padR) {
        // No room for both: the active tab keeps its cross, the others their picture.
        if (f.active)
            p.icon = p.spinner = pictured = false;
        else
            p.cross = false;
    }
    if (p.cross && W < m.cross) p.cross = false;
    int right = x1 - m.padR;
    if (p.cross) {
        // At 96 dpi a tab without a picture centres its cross below 51 pixels.
        const bool alone = !pictured && W < m.padL + m.cross + m.padR + m.icon;
        const int cx = alone ? (x0 + x1) / 2 : x1 - m.padR - m.cross / 2;
        p.crossRect = {cx - m.cross / 2, cy - m.cross / 2, cx - m.cross / 2 + m.cross, cy - m.cross / 2 + m.cross};
        right = p.crossRect.left - static_cast<int>(2 * m.s);
    }
    int left = x0 + m.padL;
    if (pictured) {
        // With under 8 pixels left for text the picture is centred and the text dropped: an
        // inactive 22 pixel tab at 96 dpi has its icon from 3 to 19.
        const bool crowded = right - (x0 + m.padL + m.icon + m.gap) < static_cast<int>(8 * m.s);
        const int ix = crowded ? std::max(x0, (x0 + (p.cross ? p.crossRect.left : x1)) / 2 - m.icon / 2) : x0 + m.padL;
        p.iconRect = {ix, cy - m.icon / 2, ix + m.icon, cy - m.icon / 2 + m.icon};
        left = crowded ? right : p.iconRect.right + m.gap;
    }
    p.text = right - left >= static_cast<int>(4 * m.s);
    p.textX0 = left, p.textX1 = right;
    return p;
}

} // namespace ui::tablayout
