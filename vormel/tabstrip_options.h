// The game browser's tab-strip settings, in one place: its window uses them, and the strip's
// and the glass form's tests show the strip as the game browser has it.
#pragma once
#include "ui/chrometabs.h"

inline void ApplyGameBrowserTabOptions(ui::TChromeTabs& strip) {
    auto& o = strip.Options;
    o.Display.AddButton.Visibility = ui::TAddButtonVisibility::avNone;
    o.Display.CloseButton.Visibility = ui::TCloseButtonVisibility::bvActive;
    o.Display.CloseButton.AutoHide = true;
    o.Display.CloseButton.AutoHideWidth = 20;
    o.Display.Tabs.MinWidth = 25;
    o.Display.Tabs.MaxWidth = 200;
    o.Display.Tabs.OffsetTop = 4;
    o.Display.Tabs.TextTrimType = ui::TTextTrimType::tttFade;
    o.Display.Tabs.ShowImages = true;
    o.Display.TabSpinners.HideImagesWhenSpinnerVisible = true;
    o.Display.TabContainer.TransparentBackground = true;
    o.Behaviour.ActivateNewTab = false;
    o.Behaviour.BackgroundDragMovesForm = true;
    o.Behaviour.BackgroundDblClickMaximiseRestoreForm = true;
    o.Behaviour.UseBuiltInPopupMenu = false;
    o.DragDrop.DragType = ui::TChromeTabDragType::dtWithinContainer;
    o.Scrolling.Enabled = false;
    for (auto* a : {&o.Animation.MovementAnimations.TabAdd, &o.Animation.MovementAnimations.TabDelete,
                    &o.Animation.MovementAnimations.TabMove}) {
        a->Style = ui::TTabTransitionStyle::ttEaseOutExpo;
        a->Duration = 500;
    }
    strip.LookAndFeel.Tabs.Active.Style.StartColor = ui::clSkyBlue;
    strip.LookAndFeel.Tabs.Active.Style.StopColor = ui::clSkyBlue;
}
