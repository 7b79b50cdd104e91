// The strip as screen readers and UI automation see it, through the accessibility interface of
// custom-drawn controls: a page-tab list whose children are its tabs, each a page tab named by
// its caption (selected when active, busy while loading) with its close button as a child.
// Clients may hold these objects after the strip is gone; they then answer "not connected".
#include <windows.h>

#include <oleacc.h>

#include <string>

#include "ui/chrometabs_impl.h"

namespace ui {
namespace tabstrip {

namespace {

// Answers accessibility clients with two kinds of COM object on a shared base. WM_GETOBJECT
// reaches GetObject, which makes the strip's object once and keeps it until the window is
// destroyed; that object makes a new tab object whenever an answer is a tab. A tab object holds a
// counted reference to the strip's object and finds its tab through it, by ID, when called.
// Clearing FImpl in the strip's object therefore cuts off the tab objects too, and methods that
// need the strip then return CO_E_OBJNOTCONNECTED. Names, states and places are read from the live
// strip, not cached.
const wchar_t kListName[] = L"标签页";
const wchar_t kCloseName[] = L"关闭";
const wchar_t kSwitchAction[] = L"切换";
const wchar_t kCloseAction[] = L"关闭";
// The close button's child ID within its tab; 0 is taken by CHILDID_SELF.
constexpr LONG kCloseChild = 1;

// Hands out a new BSTR that the caller frees. An empty string becomes a null BSTR with S_FALSE,
// which says there is no such text rather than that the call failed; a tab with an empty caption
// is answered that way.
HRESULT Text(BSTR* out, const std::wstring& s) {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (s.empty()) return S_FALSE;
    *out = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
}

bool IsSelf(const VARIANT& v) { return v.vt == VT_I4 && v.lVal == CHILDID_SELF; }
bool IsChild(const VARIANT& v, LONG id) { return v.vt == VT_I4 && v.lVal == id; }

void SetI4(VARIANT* v, LONG id) {
    // VariantInit and not VariantClear: the caller's variant may be uninitialised, and clearing it
    // could release garbage.
    VariantInit(v);
    v->vt = VT_I4;
    v->lVal = id;
}

// IDispatch is required of accessible objects but never used by their clients.
class AccessibleBase : public IAccessible {
public:
    // The three interfaces form one line of inheritance, so one pointer serves them all. The
    // reference added here belongs to the caller.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == __uuidof(IAccessible)) {
            *out = static_cast<IAccessible*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&FRefs); }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is kept in n because FRefs is gone after delete this.
        const LONG n = InterlockedDecrement(&FRefs);
        if (n == 0) delete this;
        return n;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override {
        if (n) *n = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }
    // Neither object has a value, so S_FALSE is the answer even after the strip is gone; nothing
    // here reads it.
    HRESULT STDMETHODCALLTYPE get_accValue(VARIANT, BSTR* out) override { return Text(out, L""); }
    HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT, long* topic) override {
        if (file) *file = nullptr;
        if (topic) *topic = 0;
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT, BSTR* out) override { return Text(out, L""); }
    HRESULT STDMETHODCALLTYPE put_accName(VARIANT, BSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_accValue(VARIANT, BSTR) override { return E_NOTIMPL; }

protected:
    virtual ~AccessibleBase() = default;

private:
    // Starts at 1 for whoever creates the object, so a new one is handed out without AddRef.
    LONG FRefs = 1;
};

} // namespace

// The page-tab list: the strip itself. Its children are addressed by position, 1 to the count.
class Accessible final : public AccessibleBase {
public:
    explicit Accessible(TChromeTabs::Impl* impl) : FImpl(impl) {
        // The system's standard object for the window, used to reach the parent and neighbouring
        // windows. If it cannot be made, FStd stays null and those calls return S_FALSE.
        CreateStdAccessibleObject(impl->self->Handle(), OBJID_CLIENT, __uuidof(IAccessible), reinterpret_cast<void**>(&FStd));
    }
    // Clients may still hold references, so the object lives on without the strip. FStd is cleared
    // so that the destructor does not release it a second time.
    void Disconnect() {
        FImpl = nullptr;
        if (FStd) FStd->Release();
        FStd = nullptr;
    }
    TChromeTabs::Impl* Impl() const { return FImpl; }
    TChromeTab* TabById(int id) const { return FImpl ? FImpl->self->Tabs.FindByID(id) : nullptr; }
    // A new object for the tab, or null.
    IDispatch* TabObject(TChromeTab* t);
    HWND Window() const { return FImpl ? FImpl->self->Handle() : nullptr; }
    RECT ScreenRect(RECT r) const {
        // A RECT is laid out as two POINTs, so both corners are mapped in one call.
        MapWindowPoints(Window(), nullptr, reinterpret_cast<POINT*>(&r), 2);
        return r;
    }

    HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (!FImpl) return CO_E_OBJNOTCONNECTED;
        return FStd ? FStd->get_accParent(out) : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE get_accChildCount(long* n) override {
        if (!n) return E_POINTER;
        if (!FImpl) return CO_E_OBJNOTCONNECTED;
        *n = FImpl->self->Tabs.Count();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (!FImpl) return CO_E_OBJNOTCONNECTED;
        if (child.vt != VT_I4) return E_INVALIDARG;
        // Child IDs count from 1: ID 1 is index 0, while CHILDID_SELF, 0, becomes -1, for which
        // Items returns null.
        TChromeTab* t = FImpl->self->Tabs.Items(child.lVal - 1);
        if (!t) return E_INVALIDARG;
        *out = TabObject(t);
        return *out ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* out) override {
        if (!FImpl) return CO_E_OBJNOTCONNECTED;
        // Tabs are full objects here, so a client fetches one with get_accChild and asks it for
        // its name; a tab's child ID is refused, as it is in get_accRole and get_accState.
        if (!IsSelf(child)) return E_INVALIDARG;
        return Text(out, kListName);
    }
    HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* out) override {
        if (!FImpl) return CO_E_OBJNOTCONNECTED;
        return IsSelf(child) ? Text(out, L"") : E_INVALIDARG;
    }
    HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR* out) override {
        if (!FImpl) return CO_E_OBJNOTCONNECTED;
        return IsSelf(child) ? Text(out, L"") : E_INVALIDARG;
    }
    HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* out) override {
        if (!out) return E_POINTER;
        if (!FImpl) return CO_E_OBJNOTCONNECTED;
        if (!IsSelf(child)) return E_INVALIDARG;
        SetI4(out, ROLE_SYSTEM_PAGETABLIST);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* out) override {
        if (!out) return E_POINTER;
        if (!FImpl) return CO_E_OBJNOTCONNECTED;
        if (!IsSelf(child)) return E_INVALIDARG;
        SetI4(out, IsWindowVisible(Window()) ? 0 : STATE_SYSTEM_INVISIBLE);
        return S_OK;
    }
    // The active tab is given as the focused one too.
    HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* out) override { return get_accSelection(out); }
    HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* out) override {
        if (!out) return E_POINTER;
        // Emptied before the checks, so that a failing call still leaves the caller a variant that
        // can be cleared.
        VariantInit(out);
        if (!FImpl) return CO_E_OBJNOTCONNECTED;
        if (!FImpl->active) return S_FALSE;
        out->vt = VT_DISPATCH;
        out->pdispVal = TabObject(FImpl->active);
        return out->pdispVal ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* out) override {
        if (!FImpl) return CO_E_OBJNOTCONNECTED;
        return IsSelf(child) ? Text(out, L"") : E_INVALIDARG;
    }
    HRESULT STDMETHODCALLTYPE accSelect(long, VARIANT) override { return FImpl ? S_FALSE : CO_E_OBJNOTCONNECTED; }
    HRESULT STDMETHODCALLTYPE accLocation(long* x, long* y, long* w, long* h, VARIANT child) override {
        if (!x || !y || !w || !h) return E_POINTER;
        if (!FImpl) return CO_E_OBJNOTCONNECTED;
        if (!IsSelf(child)) return E_INVALIDARG;
        RECT r;
        GetClientRect(Window(), &r);
        r = ScreenRect(r);
        *x = r.left, *y = r.top, *w = r.right - r.left, *h = r.bottom - r.top;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE accNavigate(long dir, VARIANT start, VARIANT* out) override {
        if (!out) return E_POINTER;
        VariantInit(out);
        if (!FImpl) return CO_E_OBJNOTCONNECTED;
        if (!IsSelf(start)) return E_INVALIDARG;
        const int n = FImpl->self->Tabs.Count();
        // Moves down to a tab are answered here; moves from the strip sideways lead to other
        // windows and are left to the standard object.
        if (dir == NAVDIR_FIRSTCHILD || dir == NAVDIR_LASTCHILD) {
            if (n == 0) return S_FALSE;
            out->vt = VT_DISPATCH;
            out->pdispVal = TabObject(FImpl->self->Tabs[dir == NAVDIR_FIRSTCHILD ? 0 : n - 1]);
            return out->pdispVal ? S_OK : E_OUTOFMEMORY;
        }
        return FStd ? FStd->accNavigate(dir, start, out) : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE accHitTest(long x, long y, VARIANT* out) override {
        if (!out) return E_POINTER;
        VariantInit(out);
        if (!FImpl) return CO_E_OBJNOTCONNECTED;
        POINT p{x, y};
        ScreenToClient(Window(), &p);
        RECT rc;
        GetClientRect(Window(), &rc);
        if (!PtInRect(&rc, p)) return S_FALSE;
        // A point on a tab gives that tab's object, whose own accHitTest tells the cross from the
        // rest. Elsewhere in the client area the answer is the strip itself.
        if (TChromeTab* t = FImpl->self->Tabs.Items(FImpl->Hit(p).TabIndex)) {
            out->vt = VT_DISPATCH;
            out->pdispVal = TabObject(t);
            return out->pdispVal ? S_OK : E_OUTOFMEMORY;
        }
        SetI4(out, CHILDID_SELF);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override {
        if (!FImpl) return CO_E_OBJNOTCONNECTED;
        // The strip has no action of its own, which is a different answer from a child ID it does
        // not accept.
        return IsSelf(child) ? DISP_E_MEMBERNOTFOUND : E_INVALIDARG;
    }

private:
    ~Accessible() override {
        if (FStd) FStd->Release();
    }
    TChromeTabs::Impl* FImpl;
    IAccessible* FStd = nullptr;
};

namespace {

// One tab, known by its ID so that a held object keeps meaning that tab while others come and
// go. Its one child is its close button.
class TabAccessible final : public AccessibleBase {
public:
    // The reference keeps the strip's object alive, so FStrip can be called even after the window
    // is gone.
    TabAccessible(Accessible* strip, int id) : FStrip(strip), FId(id) { FStrip->AddRef(); }

    HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (!Tab()) return CO_E_OBJNOTCONNECTED;
        // The caller gets a reference of its own, apart from the one this object holds.
        FStrip->AddRef();
        *out = FStrip;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accChildCount(long* n) override {
        if (!n) return E_POINTER;
        if (!Tab()) return CO_E_OBJNOTCONNECTED;
        *n = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (!Tab()) return CO_E_OBJNOTCONNECTED;
        // S_FALSE with a null object says that the child exists but has no object of its own, so
        // clients keep asking this one with child ID 1.
        return IsChild(child, kCloseChild) ? S_FALSE : E_INVALIDARG;  // a simple element
    }
    HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* out) override {
        TChromeTab* t = Tab();
        if (!t) return CO_E_OBJNOTCONNECTED;
        if (IsSelf(child)) return Text(out, t->Caption());
        if (IsChild(child, kCloseChild)) return Text(out, kCloseName);
        return E_INVALIDARG;
    }
    HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* out) override {
        if (!Tab()) return CO_E_OBJNOTCONNECTED;
        return IsSelf(child) || IsChild(child, kCloseChild) ? Text(out, L"") : E_INVALIDARG;
    }
    HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR* out) override {
        TChromeTab* t = Tab();
        if (!t) return CO_E_OBJNOTCONNECTED;
        if (IsChild(child, kCloseChild)) return Text(out, L"");
        if (!IsSelf(child)) return E_INVALIDARG;
        std::wstring help;
        // Tab() found a tab, so the strip is still connected and Impl() is not null.
        TChromeTabs* s = FStrip->Impl()->self;
        if (s->OnGetTabHelp) s->OnGetTabHelp(s, t, help);
        return Text(out, help);
    }
    HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* out) override {
        if (!out) return E_POINTER;
        if (!Tab()) return CO_E_OBJNOTCONNECTED;
        if (IsSelf(child)) SetI4(out, ROLE_SYSTEM_PAGETAB);
        else if (IsChild(child, kCloseChild)) SetI4(out, ROLE_SYSTEM_PUSHBUTTON);
        else return E_INVALIDARG;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* out) override {
        if (!out) return E_POINTER;
        TChromeTab* t = Tab();
        if (!t) return CO_E_OBJNOTCONNECTED;
        TChromeTabs* s = t->Owner();
        LONG st = 0;
        if (IsSelf(child)) {
            st = STATE_SYSTEM_SELECTABLE;
            if (t->Active()) st |= STATE_SYSTEM_SELECTED;
            // Wider than AnySpinning, which counts only tssRenderedDownload: a state that needs no
            // frames still reports busy.
            if (t->SpinnerState() != TSpinnerState::tssNone) st |= STATE_SYSTEM_BUSY;
            // TabVisible asks for the whole tab, so one that is partly scrolled out already counts
            // as offscreen.
            if (!s->TabVisible(t->Index())) st |= STATE_SYSTEM_OFFSCREEN;
        } else if (IsChild(child, kCloseChild)) {
            // The cross is drawn on some tabs only; the button still closes any tab.
            const RECT r = s->CloseButtonRect(t->Index());
            if (IsRectEmpty(&r)) st = STATE_SYSTEM_INVISIBLE;
        } else {
            return E_INVALIDARG;
        }
        SetI4(out, st);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* out) override {
        if (!out) return E_POINTER;
        VariantInit(out);
        // No child of a tab reports focus or selection, so a living tab answers with an empty
        // variant and S_FALSE.
        return Tab() ? S_FALSE : CO_E_OBJNOTCONNECTED;
    }
    HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* out) override { return get_accFocus(out); }
    HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* out) override {
        if (!Tab()) return CO_E_OBJNOTCONNECTED;
        if (IsSelf(child)) return Text(out, kSwitchAction);
        if (IsChild(child, kCloseChild)) return Text(out, kCloseAction);
        return E_INVALIDARG;
    }
    HRESULT STDMETHODCALLTYPE accSelect(long flags, VARIANT child) override {
        TChromeTab* t = Tab();
        if (!t) return CO_E_OBJNOTCONNECTED;
        if (!IsSelf(child)) return E_INVALIDARG;
        // Other flags are accepted without effect, and a refusal by OnActiveTabChanging still ends
        // in S_OK. t is not used after the call, since a handler may delete the tab.
        if (flags & (SELFLAG_TAKESELECTION | SELFLAG_TAKEFOCUS)) t->Owner()->SetActiveTab(t);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE accLocation(long* x, long* y, long* w, long* h, VARIANT child) override {
        if (!x || !y || !w || !h) return E_POINTER;
        TChromeTab* t = Tab();
        if (!t) return CO_E_OBJNOTCONNECTED;
        RECT r;
        if (IsSelf(child)) r = t->Owner()->TabRect(t->Index());
        else if (IsChild(child, kCloseChild)) r = t->Owner()->CloseButtonRect(t->Index());
        else return E_INVALIDARG;
        // Caught before the mapping, which would turn the empty rect 0, 0, 0, 0 into the strip's
        // corner on the screen.
        if (IsRectEmpty(&r)) {
            *x = *y = *w = *h = 0;
            return S_OK;
        }
        r = FStrip->ScreenRect(r);
        *x = r.left, *y = r.top, *w = r.right - r.left, *h = r.bottom - r.top;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE accNavigate(long dir, VARIANT start, VARIANT* out) override {
        if (!out) return E_POINTER;
        VariantInit(out);
        TChromeTab* t = Tab();
        if (!t) return CO_E_OBJNOTCONNECTED;
        if (IsChild(start, kCloseChild)) return S_FALSE;
        if (!IsSelf(start)) return E_INVALIDARG;
        TChromeTab* to = nullptr;
        switch (dir) {
        case NAVDIR_FIRSTCHILD:
        // The one child is both first and last. It goes out as an ID, since it has no object.
        case NAVDIR_LASTCHILD: SetI4(out, kCloseChild); return S_OK;
        case NAVDIR_NEXT:
        // Past either end Items gives null: going left from index 0 asks for -1, and the call
        // returns S_FALSE.
        case NAVDIR_RIGHT: to = t->Owner()->Tabs.Items(t->Index() + 1); break;
        case NAVDIR_PREVIOUS:
        case NAVDIR_LEFT: to = t->Owner()->Tabs.Items(t->Index() - 1); break;
        default: return S_FALSE;
        }
        if (!to) return S_FALSE;
        out->vt = VT_DISPATCH;
        out->pdispVal = FStrip->TabObject(to);
        return out->pdispVal ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE accHitTest(long x, long y, VARIANT* out) override {
        if (!out) return E_POINTER;
        VariantInit(out);
        TChromeTab* t = Tab();
        if (!t) return CO_E_OBJNOTCONNECTED;
        POINT p{x, y};
        ScreenToClient(FStrip->Window(), &p);
        const RECT tab = t->Owner()->TabRect(t->Index()), cross = t->Owner()->CloseButtonRect(t->Index());
        // The cross is tested first, so a point inside both rects gives the button and not the
        // tab.
        if (PtInRect(&cross, p)) SetI4(out, kCloseChild);
        else if (PtInRect(&tab, p)) SetI4(out, CHILDID_SELF);
        else return S_FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override {
        TChromeTab* t = Tab();
        if (!t) return CO_E_OBJNOTCONNECTED;
        if (IsSelf(child)) {
            t->Owner()->SetActiveTab(t);
            return S_OK;
        }
        if (IsChild(child, kCloseChild)) {
            // Goes through CloseByUser and not straight to DeleteTab. The tab may be freed by it,
            // so t is not touched afterwards.
            FStrip->Impl()->CloseByUser(t);
            return S_OK;
        }
        return E_INVALIDARG;
    }

private:
    ~TabAccessible() override { FStrip->Release(); }
    // Looked up anew for each call, because a stored pointer could dangle while a client holds
    // this object. IDs are not given out twice, so a deleted tab yields null and not some newer
    // tab.
    TChromeTab* Tab() const { return FStrip->TabById(FId); }
    Accessible* FStrip;
    int FId;
};

} // namespace

// Stands here because it needs the full TabAccessible class. The first reference goes to the
// caller, and two calls for one tab give two separate objects with the same ID.
IDispatch* Accessible::TabObject(TChromeTab* t) { return t ? new TabAccessible(this, t->ID()) : nullptr; }

} // namespace tabstrip

LRESULT TChromeTabs::Impl::GetObject(WPARAM wParam, LPARAM lParam) {
    // Cut to 32 bits first: OBJID_CLIENT is -4 as a LONG, but a 64-bit lParam may carry it as
    // 0xFFFFFFFC without the sign. Returning 0 leaves the request to the default handling.
    if (static_cast<LONG>(lParam) != OBJID_CLIENT || !self->FHandle) return 0;
    // Handing the object to another process goes through COM, in this thread's apartment.
    static thread_local const bool comReady = [] {
        // Runs once per thread. RPC_E_CHANGED_MODE means that COM is already set up here in
        // another mode, which will do as well.
        const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        return SUCCEEDED(hr) || hr == RPC_E_CHANGED_MODE;
    }();
    if (!comReady) return 0;
    // Kept for later requests. From now on Announce sends its events, which it holds back while
    // this is null.
    if (!accessible) accessible = new tabstrip::Accessible(this);
    // LresultFromObject takes a reference of its own, so the one in accessible stays with the
    // strip.
    return LresultFromObject(__uuidof(IAccessible), wParam, static_cast<IAccessible*>(accessible));
}

void TChromeTabs::Impl::DisconnectAccessible() {
    if (!accessible) return;
    // Disconnect comes before Release, because a client may keep the object alive and it must no
    // longer reach this Impl.
    accessible->Disconnect();
    accessible->Release();
    // Cleared so that a later window gets an object made for its own handle.
    accessible = nullptr;
}

} // namespace ui
