/*
 * Turns C++ objects into Win32 windows and routes their messages. Handle() builds a window on
 * demand: CreateParams fills in the description, CreateHandle registers the class and creates the
 * window, and StdWndProc binds the object to it during WM_NCCREATE. From then on a message goes
 * from StdWndProc to WindowProc, to the virtual WndProc and down to DefaultHandler. Bounds and
 * visibility are also kept in the object, so they can be set before a window exists. Parents hold
 * plain pointers to their children and do not own them.
 */
#include "ui/controls.h"

#include <memory>

#include <algorithm>

namespace ui {

namespace {

HINSTANCE Instance() { return GetModuleHandleW(nullptr); }

// Posted callables carry their own message, so any window of ours can run them.
const UINT WM_RUN_CALLABLE = RegisterWindowMessageW(L"nuvra.ui.RunCallable");

// Classes are looked up by name, so the first control to register a name fixes its style,
// background and procedure for later ones.
void RegisterClassOnce(const TCreateParams& p, WNDPROC proc) {
    WNDCLASSEXW wc{sizeof(wc)};
    if (GetClassInfoExW(Instance(), p.WinClassName.c_str(), &wc)) return;
    wc.cbSize = sizeof(wc);
    wc.style = p.ClassStyle;
    wc.lpfnWndProc = proc;
    wc.hInstance = Instance();
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = p.Background;
    wc.hIcon = LoadIconW(Instance(), L"MAINICON");
    wc.hIconSm = wc.hIcon;
    wc.lpszClassName = p.WinClassName.c_str();
    RegisterClassExW(&wc);
}

} // namespace

TWinControl::TWinControl(TWinControl* parent) : FParent(parent) {
    WindowProc = [this](TMessage& m) { WndProc(m); };
    if (FParent) FParent->FChildren.push_back(this);
}

TWinControl::~TWinControl() {
    DestroyHandle();
    if (FParent) {
        auto& c = FParent->FChildren;
        c.erase(std::remove(c.begin(), c.end(), this), c.end());
    }
}

HWND TWinControl::Handle() {
    if (!FHandle) CreateHandle();
    return FHandle;
}

void TWinControl::CreateParams(TCreateParams& p) {
    p.Style = WS_CHILD | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | (FVisible ? WS_VISIBLE : 0);
    p.X = FBounds.left;
    p.Y = FBounds.top;
    p.Width = FBounds.right - FBounds.left;
    p.Height = FBounds.bottom - FBounds.top;
    p.WinClassName = L"TWinControl";
    // Asking for the parent's Handle creates the parent's window first, up the whole chain.
    if (FParent) p.WndParent = FParent->Handle();
}

void TWinControl::CreateHandle() {
    TCreateParams p;
    CreateParams(p);
    RegisterClassOnce(p, &TWinControl::StdWndProc);
    // The return value is not needed: StdWndProc sets FHandle during WM_NCCREATE, before this call
    // returns, so code that runs during creation can already use it.
    CreateWindowExW(p.ExStyle, p.WinClassName.c_str(), p.Caption.c_str(), p.Style, p.X, p.Y,
                    p.Width, p.Height, p.WndParent, nullptr, Instance(), this);
    if (FHandle && Align == TAlign::alClient && FParent) FParent->Realign();
}

void TWinControl::DestroyHandle() {
    for (auto* child : FChildren) child->FHandle = nullptr;  // destroyed with this window
    if (FHandle) DestroyWindow(FHandle);
    FHandle = nullptr;
}

LRESULT TWinControl::Perform(UINT msg, WPARAM w, LPARAM l) {
    TMessage m{msg, w, l, 0};
    WindowProc(m);
    return m.Result;
}

void TWinControl::SetBounds(int x, int y, int w, int h) {
    FBounds = {x, y, x + w, y + h};
    if (FHandle) SetWindowPos(FHandle, nullptr, x, y, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
}

RECT TWinControl::ClientRect() {
    RECT r{0, 0, 0, 0};
    if (FHandle) GetClientRect(FHandle, &r);
    return r;
}

int TWinControl::ClientWidth() { return ClientRect().right; }
int TWinControl::ClientHeight() { return ClientRect().bottom; }

void TWinControl::SetVisible(bool v) {
    FVisible = v;
    if (FHandle) ShowWindow(FHandle, v ? SW_SHOW : SW_HIDE);
}

// A child's SetBounds resizes its window, whose own WM_SIZE then realigns the next level down.
void TWinControl::Realign() {
    if (!FHandle) return;
    RECT r = ClientRect();
    for (auto* child : FChildren)
        if (child->Align == TAlign::alClient) child->SetBounds(0, 0, r.right, r.bottom);
}

void TWinControl::WndProc(TMessage& m) {
    if (m.Msg == WM_SIZE) {
        DefaultHandler(m);
        Realign();
        return;
    }
    DefaultHandler(m);
}

void TWinControl::DefaultHandler(TMessage& m) {
    if (m.Msg == WM_RUN_CALLABLE) {
        // The message owns the heap callable, and unique_ptr frees it even if the call throws. A
        // filter placed in WindowProc must pass this message on, or the callable neither runs nor
        // is freed.
        std::unique_ptr<std::function<void()>> fn(reinterpret_cast<std::function<void()>*>(m.LParam));
        if (fn && *fn) (*fn)();
        m.Result = 0;
        return;
    }
    m.Result = CallWindowProcW(FDefWndProc, FHandle, m.Msg, m.WParam, m.LParam);
}

LRESULT CALLBACK TWinControl::StdWndProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
    TWinControl* self;
    if (msg == WM_NCCREATE) {
        self = static_cast<TWinControl*>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams);
        self->FHandle = h;
        SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    } else {
        self = reinterpret_cast<TWinControl*>(GetWindowLongPtrW(h, GWLP_USERDATA));
    }
    if (!self) {
        // No object is bound to run the callable, but the message still owns it, so it is freed
        // here.
        if (msg == WM_RUN_CALLABLE) delete reinterpret_cast<std::function<void()>*>(l);
        return DefWindowProcW(h, msg, w, l);
    }
    TMessage m{msg, w, l, 0};
    self->WindowProc(m);
    if (msg == WM_NCDESTROY) {
        SetWindowLongPtrW(h, GWLP_USERDATA, 0);
        if (self->FHandle == h) self->FHandle = nullptr;
    }
    return m.Result;
}

void TPanel::CreateParams(TCreateParams& p) {
    TWinControl::CreateParams(p);
    p.WinClassName = L"TPanel";
}

void TPanel::WndProc(TMessage& m) {
    if (m.Msg == WM_ERASEBKGND) {
        RECT r;
        GetClientRect(FHandle, &r);
        FillRect(reinterpret_cast<HDC>(m.WParam), &r, FBackground.Get(Color));
        m.Result = 1;
        return;
    }
    TWinControl::WndProc(m);
}

bool PostToWindow(HWND wnd, std::function<void()> fn) {
    auto* heap = new std::function<void()>(std::move(fn));
    // A null window is refused first, because PostMessageW would take it as a post to the calling
    // thread's own queue. After a successful post the receiver owns the callable.
    if (wnd && PostMessageW(wnd, WM_RUN_CALLABLE, 0, reinterpret_cast<LPARAM>(heap))) return true;
    delete heap;
    return false;
}

} // namespace ui
