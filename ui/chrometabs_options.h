// The tab strip's options: how its tabs are sized, shown and moved. Platform-free, so the
// strip's layout can be computed and tested anywhere.
#pragma once

namespace ui {

enum class TSpinnerState { tssNone, tssRenderedDownload };
enum class TAddButtonVisibility { avNone, avRightFloating };
enum class TCloseButtonVisibility { bvNone, bvAll, bvActive };
enum class TTextTrimType { tttNone, tttFade };
enum class TChromeTabDragType { dtNone, dtWithinContainer };
enum class TTabTransitionStyle { ttNone, ttLinear, ttEaseOutExpo };

struct TChromeTabsMovementAnimation {
    TTabTransitionStyle Style = TTabTransitionStyle::ttEaseOutExpo;
    int Duration = 500;  // milliseconds
};

struct TChromeTabsOptions {
    struct {
        struct {
            TAddButtonVisibility Visibility = TAddButtonVisibility::avRightFloating;
        } AddButton;
        struct {
            TCloseButtonVisibility Visibility = TCloseButtonVisibility::bvAll;
            bool AutoHide = true;
            int AutoHideWidth = 20;  // tabs narrower than this show no cross
        } CloseButton;
        struct {
            int MinWidth = 25;
            int MaxWidth = 200;
            int OffsetTop = 4;    // space above the tabs
            int OffsetLeft = 0;   // space before the first tab, besides the room for its curve
            int OffsetRight = 0;  // space kept free after the last tab (or the add button)
            TTextTrimType TextTrimType = TTextTrimType::tttFade;
            bool ShowImages = true;
        } Tabs;
        struct {
            bool HideImagesWhenSpinnerVisible = true;
        } TabSpinners;
        struct {
            // Leaves the strip's background to what lies behind it (the window's glass or its
            // background) instead of painting it.
            bool TransparentBackground = false;
        } TabContainer;
    } Display;
    struct {
        bool ActivateNewTab = true;
        bool BackgroundDragMovesForm = true;
        bool BackgroundDblClickMaximiseRestoreForm = true;
        // The strip has no menu of its own; false is the only behaviour there is.
        bool UseBuiltInPopupMenu = false;
    } Behaviour;
    struct {
        TChromeTabDragType DragType = TChromeTabDragType::dtWithinContainer;
    } DragDrop;
    struct {
        // Scroll buttons; the strip has none. Whatever this says, once even icon-only tabs do
        // not fit, the row scrolls by the mouse wheel and follows the active tab.
        bool Enabled = false;
    } Scrolling;
    struct {
        struct {
            TChromeTabsMovementAnimation TabAdd, TabDelete, TabMove;
        } MovementAnimations;
    } Animation;
};

} // namespace ui
