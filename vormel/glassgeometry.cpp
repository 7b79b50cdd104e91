#include "vormel/glassgeometry.h"

namespace glass {

StripPlace PlaceStrip(int formWidth, int buttonsWidth, int stripHeight, bool maximized, const Offsets& offsets) {
    const int top = maximized ? offsets.maximizedTop : offsets.windowedTop;
    const int right = maximized ? offsets.maximizedRight : offsets.windowedRight;
    StripPlace p;
    p.bandHeight = top + stripHeight;
    p.top = top;
    p.left = 0;
    p.width = formWidth - buttonsWidth - right;
    return p;
}

Rect SystemIconRect(bool hasSystemMenu, bool singleOrSizeable, bool maximized, int bandHeight, int smallIconWidth,
                    int smallIconHeight) {
    if (!hasSystemMenu || !singleOrSizeable) return Rect{};
    Rect r;
    r.left = 0;
    r.right = smallIconWidth;
    r.top = maximized ? bandHeight - smallIconHeight - 2 : 6;
    r.bottom = r.top + smallIconHeight;
    return r;
}

int HitTest(const HitInput& in) {
    if (in.frameCode == htMinButton || in.frameCode == htMaxButton || in.frameCode == htClose) return htCaption;
    if (in.y > in.bandHeight) return in.frameCode;
    if (in.x < in.systemIcon.right && (in.maximized || (in.systemIcon.top <= in.y && in.y < in.systemIcon.bottom)))
        return htSysMenu;
    if (in.y < in.frameSize) {
        if (in.maximized) return htCaption;
        if (in.x < in.frameSize) return htTopLeft;
        if (in.x > in.clientWidth) return htTopRight;
        return htTop;
    }
    if (in.maximized) return htCaption;
    if (in.x < in.frameSize) return htLeft;
    if (in.x > in.clientWidth) return htRight;
    return htCaption;
}

Rect ClientFromWindow(Rect proposed, int frameSize, bool maximized) {
    proposed.left += frameSize + (maximized ? 1 : 0);
    proposed.right -= frameSize;
    proposed.bottom -= frameSize;
    return proposed;
}

SystemMenuPlan PlanSystemMenu(BorderStyle style, WindowState state, bool minimizeIcon, bool maximizeIcon,
                              bool onSystemIcon) {
    SystemMenuPlan plan;
    const bool singleOrSizeable = style == BorderStyle::single || style == BorderStyle::sizeable;
    const bool sizeable = style == BorderStyle::sizeable || style == BorderStyle::sizeToolWin;
    if (singleOrSizeable || style == BorderStyle::toolWindow || style == BorderStyle::sizeToolWin) {
        plan.setStates = true;
        const bool maximized = state == WindowState::maximized;
        auto set = [&](SysCommand c, bool enabled, bool defaultCandidate) {
            plan.items.push_back({c, enabled});
            if (enabled && defaultCandidate) {
                plan.hasDefault = true;
                plan.defaultCommand = c;
            }
        };
        set(SysCommand::restore, state != WindowState::normal, true);
        set(SysCommand::move, !maximized, false);
        set(SysCommand::size, !maximized && sizeable, false);
        set(SysCommand::minimize, minimizeIcon && singleOrSizeable, false);
        set(SysCommand::maximize, maximizeIcon && singleOrSizeable && !maximized, true);
    }
    if (onSystemIcon) {
        plan.hasDefault = true;
        plan.defaultCommand = SysCommand::close;
    }
    return plan;
}

} // namespace glass
