// Interim build of the strip: the tab list and events work, drawing is plain.
#include "ui/chrometabs.h"

#include <algorithm>

namespace ui {

struct TChromeTabVisual {};
struct TChromeTabs::Impl {
    TChromeTab* active = nullptr;
    int nextId = 0;
    int updating = 0;
};

TChromeTabsLookAndFeel::TChromeTabsLookAndFeel() {
    Tabs.NotActive.Style.StartColor = Tabs.NotActive.Style.StopColor = RGB(222, 225, 230);
    Tabs.Hot.Style.StartColor = Tabs.Hot.Style.StopColor = RGB(233, 235, 238);
}

TChromeTab::TChromeTab(TChromeTabs* owner, int id) : owner_(owner), id_(id) {}
TChromeTab::~TChromeTab() = default;
int TChromeTab::Index() const { return owner_->Tabs.IndexOf(this); }
bool TChromeTab::Active() const { return owner_->ActiveTab() == this; }
void TChromeTab::SetCaption(const std::wstring& c) { caption_ = c; owner_->InvalidateAllControls(); }
void TChromeTab::SetCustomImages(TCustomImageList* l) { images_ = l; owner_->InvalidateAllControls(); }
void TChromeTab::SetImageIndex(int i) { imageIndex_ = i; owner_->InvalidateAllControls(); }
void TChromeTab::SetSpinnerState(TSpinnerState s) { spinner_ = s; owner_->InvalidateAllControls(); }

TChromeTab* TChromeTabsList::Add(const std::wstring& caption) {
    tabs_.emplace_back(new TChromeTab(owner_, owner_->impl_->nextId++));
    tabs_.back()->caption_ = caption;
    TChromeTab* t = tabs_.back().get();
    if (owner_->Options.Behaviour.ActivateNewTab) owner_->SetActiveTab(t);
    owner_->InvalidateAllControls();
    return t;
}
TChromeTab* TChromeTabsList::Items(int i) const { return i >= 0 && i < Count() ? tabs_[i].get() : nullptr; }
int TChromeTabsList::IndexOf(const TChromeTab* t) const {
    for (int i = 0; i < Count(); ++i) if (tabs_[i].get() == t) return i;
    return -1;
}
TChromeTab* TChromeTabsList::FindByID(int id) const {
    for (auto& t : tabs_) if (t->id_ == id) return t.get();
    return nullptr;
}
void TChromeTabsList::DeleteTab(int index, bool) {
    TChromeTab* t = Items(index);
    if (!t) return;
    if (owner_->impl_->active == t) {
        TChromeTab* next = Items(index + 1) ? Items(index + 1) : Items(index - 1);
        bool allow = true;
        if (owner_->OnActiveTabChanging) owner_->OnActiveTabChanging(owner_, t, next, allow);
        owner_->impl_->active = next;
    }
    tabs_.erase(tabs_.begin() + IndexOf(t));
    owner_->InvalidateAllControls();
}
void TChromeTabsList::Move(int o, int n) {
    if (!Items(o) || !Items(n) || o == n) return;
    auto t = std::move(tabs_[o]);
    tabs_.erase(tabs_.begin() + o);
    tabs_.insert(tabs_.begin() + n, std::move(t));
    owner_->InvalidateAllControls();
}
void TChromeTabsList::Clear() { tabs_.clear(); owner_->impl_->active = nullptr; owner_->InvalidateAllControls(); }

TChromeTabs::TChromeTabs(TWinControl* parent) : TWinControl(parent), Tabs(this), impl_(new Impl) {
    HDC dc = GetDC(nullptr);
    dpi_ = GetDeviceCaps(dc, LOGPIXELSY);
    ReleaseDC(nullptr, dc);
}
TChromeTabs::~TChromeTabs() { DestroyHandle(); }
TChromeTab* TChromeTabs::ActiveTab() const { return impl_->active; }
int TChromeTabs::ActiveTabIndex() const { return Tabs.IndexOf(impl_->active); }
bool TChromeTabs::SetActiveTab(TChromeTab* t) {
    if (t && Tabs.IndexOf(t) < 0) return false;
    if (t == impl_->active) return true;
    bool allow = true;
    if (OnActiveTabChanging) OnActiveTabChanging(this, impl_->active, t, allow);
    if (!allow) return false;
    impl_->active = t;
    if (OnActiveTabChanged) OnActiveTabChanged(this, t);
    InvalidateAllControls();
    return true;
}
bool TChromeTabs::SetActiveTabIndex(int i) { return SetActiveTab(Tabs.Items(i)); }
void TChromeTabs::SetHeight(int h) { SetBounds(Left(), Top(), Width(), h); }
int TChromeTabs::ScalePixels(int v) const { return MulDiv(v, dpi_, 96); }
void TChromeTabs::InvalidateAllControls() { if (handle_ && !impl_->updating) InvalidateRect(handle_, nullptr, FALSE); }
void TChromeTabs::BeginUpdate() { ++impl_->updating; }
void TChromeTabs::EndUpdate() { if (impl_->updating && !--impl_->updating) InvalidateAllControls(); }
RECT TChromeTabs::TabRect(int) const { return RECT{}; }
RECT TChromeTabs::CloseButtonRect(int) const { return RECT{}; }
RECT TChromeTabs::AddButtonRect() const { return RECT{}; }
TChromeTabsHit TChromeTabs::HitTest(POINT) const { return {}; }
bool TChromeTabs::Animating() const { return false; }
void TChromeTabs::CreateParams(TCreateParams& p) {
    TWinControl::CreateParams(p);
    p.WinClassName = L"TChromeTabs";
}
void TChromeTabs::WndProc(TMessage& m) { TWinControl::WndProc(m); }

} // namespace ui
