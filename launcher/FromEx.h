// TFormEx: a resizable form without caption or system border. The client area reaches to one
// pixel inside the window's edge, and that ring is painted as a thin grey frame line.
#pragma once
#include "common/messages.h"
#include "ui/forms.h"

class TFormEx : public ui::TForm {
public:
    TFormEx();

protected:
    void CreateParams(ui::TCreateParams& params) override;
    void WndProc(ui::TMessage& m) override;
    // Paints the outermost pixel ring of the window.
    void PaintFrameLine();

    // The form's own message procedure, as it was before the frame filter went in front of it.
    ui::TWndMethod FSaveWndProc;

private:
    void FrameFilter(ui::TMessage& m);
    void WMNCCalcSize(ui::TMessage& m);
    void WMNCHitTest(ui::TMessage& m);
    void WMGetMinMaxInfo(ui::TMessage& m);
    bool FilterInstalled_ = false;
};
