// The offer to bring back the tabs of a run that did not end normally: a bar below the strip,
// never modal, so that hand-offs and the close go on while it shows. UI thread.
#pragma once
#include <functional>

#include "common/handles.h"
#include "ui/controls.h"

class TRestoreBar : public ui::TWinControl {
public:
    using ui::TWinControl::TWinControl;
    ~TRestoreBar() override { DestroyHandle(); }  // its buttons go before the font they use

    // Each button hides the bar first; the handler may then lay the window out again.
    std::function<void()> OnRestore, OnDismiss;
    // Its height at the strip's scale (scale: the strip's ScalePixels).
    static int HeightFor(const std::function<int(int)>& scale) { return scale(36); }

protected:
    void CreateParams(ui::TCreateParams& params) override;
    void WndProc(ui::TMessage& m) override;

private:
    void Layout();
    void Paint();

    HWND FRestore = nullptr, FDismiss = nullptr;  // children: destroyed with the bar
    GdiObject<HFONT> FFont;
    SolidBrush FBrush;
};
