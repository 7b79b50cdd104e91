// The arithmetic of the glass title bar, free of the platform so it can be tested alone:
// where the strip lies, what a point of the band is, the client rectangle of a window without
// a caption and the states of the system menu.
#pragma once
#include <vector>

namespace glass {

struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool operator==(const Rect&) const = default;
};

// Hit-test codes, with the values the system gives them.
enum HitCode : int {
    htClient = 1,
    htCaption = 2,
    htSysMenu = 3,
    htMinButton = 8,
    htMaxButton = 9,
    htLeft = 10,
    htRight = 11,
    htTop = 12,
    htTopLeft = 13,
    htTopRight = 14,
    htClose = 20,
};

struct Offsets {
    int windowedTop = 16;
    int maximizedTop = 10;
    int windowedRight = 20;
    int maximizedRight = 35;
};

struct StripPlace {
    int top = 0, left = 0, width = 0;
    int bandHeight = 0;  // the glass frame's top margin
    bool operator==(const StripPlace&) const = default;
};

// The strip's place on the glass: stripHeight is its height once in the title bar,
// buttonsWidth the width of the caption buttons (0 when the system gave none).
StripPlace PlaceStrip(int formWidth, int buttonsWidth, int stripHeight, bool maximized, const Offsets& offsets);

// The system icon's rectangle in the band (empty without a system menu or unless the border
// is single or sizeable). Small-icon metrics are the window DPI's.
Rect SystemIconRect(bool hasSystemMenu, bool singleOrSizeable, bool maximized, int bandHeight, int smallIconWidth,
                    int smallIconHeight);

struct HitInput {
    int frameCode = htClient;  // what the framework answered
    int x = 0, y = 0;          // the point in client coordinates
    int bandHeight = 0;
    int frameSize = 0;  // the sizing border's thickness
    int clientWidth = 0;
    bool maximized = false;
    Rect systemIcon;
};

// The code a point answers while the glass is active.
int HitTest(const HitInput& in);

// The client rectangle of a window whose client area reaches up to its top edge.
Rect ClientFromWindow(Rect proposed, int frameSize, bool maximized);

enum class BorderStyle { none, single, sizeable, dialog, toolWindow, sizeToolWin };
enum class WindowState { normal, minimized, maximized };
enum class SysCommand { restore, move, size, minimize, maximize, close };

struct MenuItemState {
    SysCommand command;
    bool enabled;
    bool operator==(const MenuItemState&) const = default;
};

struct SystemMenuPlan {
    bool setStates = false;             // the border style lets items be set at all
    std::vector<MenuItemState> items;   // in the order they are set
    bool hasDefault = false;
    SysCommand defaultCommand = SysCommand::close;
};

SystemMenuPlan PlanSystemMenu(BorderStyle style, WindowState state, bool minimizeIcon, bool maximizeIcon,
                              bool onSystemIcon);

} // namespace glass
