// TChromeTabsGlassForm: a form that puts its tab strip into the title bar while desktop
// composition is on. The window then has no caption of its own: the client area reaches the
// window's top edge, the glass is extended down by the strip's height plus an offset (the
// band), the strip lies on it left of the caption buttons, and the form answers hit testing
// and the system menu in the band itself. The caption buttons stay the window manager's:
// every message is offered to it first. With composition off the strip stays where the form
// put it and the window has its normal caption.
//
// Everything runs on the UI thread. The window manager is reached through dwm::Dwm().
//
// A derived form lays its child controls out in AlignControls, inside AdjustClientRect, and
// leaves the strip alone while TabsInTitleBar() (the strip's alignment is then none).
#pragma once
#include <functional>
#include <memory>

#include "ui/chrometabs.h"
#include "ui/forms.h"

class TChromeTabsGlassForm;

using TAeroStatusChangedEvent = std::function<void(TChromeTabsGlassForm* Sender, bool AeroEnabled)>;

// The form's glass frame: a switch, and the margins extended into the client area while the
// switch is on and composition is on.
struct TGlassFrame {
    bool Enabled = false;
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
};

class TChromeTabsGlassForm : public ui::TForm {
public:
    TChromeTabsGlassForm();
    ~TChromeTabsGlassForm() override;

    ui::TChromeTabs* ChromeTabs() const { return FChromeTabs; }
    void SetChromeTabs(ui::TChromeTabs* Value);

    // Offsets in pixels; a new value takes effect at the next resize.
    int ChromeTabsWindowedTopOffset() const { return FChromeTabsWindowedTopOffset; }
    void SetChromeTabsWindowedTopOffset(int Value);
    int ChromeTabsMaxmizedTopOffset() const { return FChromeTabsMaxmizedTopOffset; }
    void SetChromeTabsMaxmizedTopOffset(int Value);
    int ChromeTabsMaximizedRightOffset() const { return FChromeTabsMaximizedRightOffset; }
    void SetChromeTabsMaximizedRightOffset(int Value);
    int ChromeTabsWindowedRightOffset() const { return FChromeTabsWindowedRightOffset; }
    void SetChromeTabsWindowedRightOffset(int Value);

    TAeroStatusChangedEvent OnAeroStatusChanged;
    bool AeroEnabled() const { return FAeroEnabled; }

    bool TabsInTitleBar() const { return FTabsInTitleBar; }
    const TGlassFrame& GlassFrame() const { return FGlassFrame; }
    int WndFrameSize() const { return FWndFrameSize; }
    RECT DwmBorderIconsRect() const { return FDwmBorderIconsRect; }

protected:
    virtual void CompositionChanged() {}
    virtual void NotifyAeroStatusChanged(bool AeroEnabled);
    // The rectangle aligned controls fill: the client area, below the band while the glass is active.
    virtual void AdjustClientRect(RECT& Rect);
    // Lays the form's child controls out; called whenever the client area, the band or the
    // strip's alignment changes.
    virtual void AlignControls() {}
    // A control of the form is going away.
    virtual void Notification(ui::TWinControl* AComponent);

    void WndProc(ui::TMessage& m) override;

private:
    struct Link;

    // The window procedure: the window manager first, then WndProc.
    void GlassWindowProc(ui::TMessage& m);
    void StripMessage(ui::TMessage& m, const ui::TWndMethod& next);
    static UINT StripGoneMessage();

    bool GlassActive() const;
    bool Maximized();
    void UpdateAeroEnabled();
    void UpdateFrameSize(bool ApplyNow);
    RECT GetCaptionButtonBounds();
    RECT GetSystemIconRect();
    void PositionChromeTabs();
    void MoveTabsIntoTitleBar();
    void MoveTabsOutOfTitleBar();
    void ShowSystemMenu(ui::TMessage& m);
    void Resize();

    void SetGlassFrameEnabled(bool Value);
    void SetGlassFrameTop(int Value);
    void UpdateGlassFrame();
    bool GlassFrameExtended() const { return FGlassFrame.Enabled && FAeroEnabled; }

    void WMNCCalcSize(ui::TMessage& m);
    void WMNCHitTest(ui::TMessage& m);
    void WMEraseBkgnd(ui::TMessage& m);
    void WMDwmCompositionChanged(ui::TMessage& m);
    void WMWindowPosChanging(ui::TMessage& m);
    void WMWindowPosChanged(ui::TMessage& m);

    RECT FDwmBorderIconsRect{0, 0, 0, 0};
    int FWndFrameSize = 0;
    ui::TChromeTabs* FChromeTabs = nullptr;
    int FChromeTabsWindowedTopOffset = 0;
    int FChromeTabsMaxmizedTopOffset = 0;
    int FChromeTabsMaximizedRightOffset = 0;
    int FChromeTabsWindowedRightOffset = 0;
    bool FAeroEnabled = false;
    bool FPreviousGlassFrameEnabled = false;
    int FPreviousChromeTabsTop = 0, FPreviousChromeTabsLeft = 0, FPreviousChromeTabsWidth = 0,
        FPreviousChromeTabsHeight = 0;
    ui::TAlign FPreviousChromeTabsAlign = ui::TAlign::alNone;
    int FPreviousChromeTabsTopOffset = 0;
    bool FTabsInTitleBar = false;

    TGlassFrame FGlassFrame;
    SolidBrush FBackground;
    bool FDestroying = false;
    // The strip's messages reach this form through it; cleared when either goes away.
    std::shared_ptr<Link> FLink;
};
