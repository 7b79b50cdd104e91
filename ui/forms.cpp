/*
 * Runs top-level windows and the message loop around them. CreateForm constructs a form and calls
 * AfterConstruction, which creates the window hidden and runs FormCreate; Run then shows the main
 * form and dispatches messages until that form is closing or WM_QUIT arrives. WM_CLOSE goes
 * through Close and FormCloseQuery: an accepted close destroys the main form and ends the loop,
 * but just hides another form. FDestroying marks a form whose teardown has begun, and Close,
 * DoDestroy and Run stop on it.
 */
#include "ui/forms.h"

#include <algorithm>

namespace ui {

TApplication* Application = nullptr;

TForm::TForm() : TWinControl(nullptr) { FVisible = false; }

TForm::~TForm() { DoDestroy(); }

// Kept out of the constructor because CreateParams, WndProc and FormCreate are virtual: while the
// base is being constructed, a derived form's overrides would not be reached.
void TForm::AfterConstruction() {
    Handle();
    try {
        FormCreate();
    } catch (const std::exception& e) {
        if (Application) Application->HandleException(e);
    }
}

void TForm::CreateParams(TCreateParams& p) {
    p.Caption = Caption;
    // WS_VISIBLE is left out, so the window stays hidden until Show.
    p.Style = WS_CLIPCHILDREN;
    switch (BorderStyle) {
    case TFormBorderStyle::bsNone: p.Style |= WS_POPUP; break;
    case TFormBorderStyle::bsSingle: p.Style |= WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX; break;
    case TFormBorderStyle::bsDialog: p.Style |= WS_CAPTION | WS_SYSMENU | DS_MODALFRAME; break;
    default: p.Style |= WS_OVERLAPPEDWINDOW; break;
    }
    p.ExStyle = WS_EX_APPWINDOW;
    p.WinClassName = L"TForm";
    p.ClassStyle = CS_DBLCLKS;
    p.Width = InitialClientWidth;
    p.Height = InitialClientHeight;
}

void TForm::Show() {
    HWND h = Handle();
    if (!FShownOnce) {
        FShownOnce = true;
        // Size the client area exactly, whatever the frame computes for the non-client part.
        RECT wr, cr;
        GetWindowRect(h, &wr);
        GetClientRect(h, &cr);
        // Adds the measured frame to the wanted client size. A window created 640 wide with a
        // client area of 624 has a frame of 16, so w = 640 + 640 - 624 = 656.
        int w = InitialClientWidth + (wr.right - wr.left) - cr.right;
        int hgt = InitialClientHeight + (wr.bottom - wr.top) - cr.bottom;
        int x = wr.left, y = wr.top;
        if (Position == TPosition::poScreenCenter) {
            x = (GetSystemMetrics(SM_CXSCREEN) - w) / 2;
            y = (GetSystemMetrics(SM_CYSCREEN) - hgt) / 2;
        }
        SetWindowPos(h, nullptr, x, y, w, hgt, SWP_NOZORDER | SWP_NOACTIVATE);
    }
    FVisible = true;
    ShowWindow(h, SW_SHOW);
    FormShow();
}

void TForm::Hide() {
    FVisible = false;
    if (FHandle) ShowWindow(FHandle, SW_HIDE);
}

void TForm::Close() {
    if (FDestroying) return;
    bool canClose = true;
    FormCloseQuery(canClose);
    if (!canClose) return;
    if (Application && Application->MainForm() == this) {
        DoDestroy();
        Application->Terminate();
    } else {
        Hide();
    }
}

void TForm::DoDestroy() {
    if (FDestroying) return;
    // Set before FormDestroy runs, so a Close or DoDestroy called from inside it returns at once
    // and the teardown is not entered twice.
    FDestroying = true;
    try {
        FormDestroy();
    } catch (const std::exception& e) {
        if (Application) Application->HandleException(e);
    }
    DestroyHandle();
}

void TForm::WndProc(TMessage& m) {
    switch (m.Msg) {
    case WM_CLOSE:
        // Not passed on, because DefWindowProcW would destroy the window whatever FormCloseQuery
        // decided.
        Close();
        m.Result = 0;
        return;
    case WM_SIZE:
        // The base class realigns the children first, so FormResize sees them at their new size.
        TWinControl::WndProc(m);
        FormResize();
        return;
    case WM_GETMINMAXINFO: {
        // The defaults are filled in first and then replaced only by nonzero limits, so 0 leaves
        // the system's minimum in force.
        DefaultHandler(m);
        auto* mmi = reinterpret_cast<MINMAXINFO*>(m.LParam);
        if (MinWidth) mmi->ptMinTrackSize.x = MinWidth;
        if (MinHeight) mmi->ptMinTrackSize.y = MinHeight;
        return;
    }
    case WM_ERASEBKGND: {
        RECT r;
        GetClientRect(FHandle, &r);
        FillRect(reinterpret_cast<HDC>(m.WParam), &r, FBackground.Get(Color));
        m.Result = 1;
        return;
    }
    default:
        TWinControl::WndProc(m);
    }
}

namespace {
LRESULT CALLBACK AppWndProc(HWND h, UINT msg, WPARAM w, LPARAM l) { return DefWindowProcW(h, msg, w, l); }
} // namespace

TApplication::TApplication() { Application = this; }

TApplication::~TApplication() {
    FForms.clear();
    if (FHandle) DestroyWindow(FHandle);
    if (Application == this) Application = nullptr;
}

HWND TApplication::Handle() {
    if (!FHandle) {
        WNDCLASSEXW wc{sizeof(wc)};
        wc.lpfnWndProc = AppWndProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"TApplication";
        RegisterClassExW(&wc);
        FHandle = CreateWindowExW(WS_EX_TOOLWINDOW, L"TApplication", Title.c_str(), WS_POPUP, 0, 0, 0, 0,
                                  nullptr, nullptr, wc.hInstance, nullptr);
    }
    return FHandle;
}

void TApplication::Run() {
    if (FMainForm && !FMainForm->Closing()) FMainForm->Show();
    MSG msg;
    // GetMessageW gives 0 for WM_QUIT and -1 for an error; both end the loop. Closing() is tested
    // again after each dispatched message, since a handler may have closed the form.
    while (FMainForm && !FMainForm->Closing() && GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

void TApplication::Terminate() { PostQuitMessage(0); }

void TApplication::Restore() {
    if (FMainForm && FMainForm->HandleAllocated() && IsIconic(FMainForm->Handle()))
        ShowWindow(FMainForm->Handle(), SW_RESTORE);
}

void TApplication::BringToFront() {
    if (FMainForm && FMainForm->HandleAllocated()) SetForegroundWindow(FMainForm->Handle());
}

void TApplication::HandleException(const std::exception& e) {
    std::wstring text = L"An unexpected error occurred.";
    if (auto* ex = dynamic_cast<const Exception*>(&e)) text = ex->Message();
    // Compares character codes: a letter is greater than '.', so "Disk full" gets a full stop,
    // while a text ending in '.' or '!' stays as it is.
    if (!text.empty() && text.back() > L'.') text += L'.';
    MessageBoxW(FMainForm && FMainForm->HandleAllocated() ? FMainForm->Handle() : nullptr, text.c_str(),
                Title.c_str(), MB_OK | MB_ICONERROR);
}

void TApplication::ReleaseForm(TForm* form) {
    FForms.erase(std::remove_if(FForms.begin(), FForms.end(), [&](auto& f) { return f.get() == form; }),
                 FForms.end());
}

} // namespace ui
