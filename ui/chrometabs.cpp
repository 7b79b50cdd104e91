// The strip's tabs, their list and their motions, and the window procedure that hands each
// message to the part that deals with it.
#include "ui/chrometabs.h"

#include <windowsx.h>

#include <algorithm>
#include <cmath>

#include "ui/chrometabs_impl.h"

namespace ui {

using tabstrip::Press;
using tabstrip::Ghost;
using tabstrip::Slot;

namespace {

constexpr UINT_PTR kAnimTimer = 1;
constexpr UINT kMoveInterval = 15;  // ms between frames while tabs move
constexpr UINT kSpinInterval = 30;  // ms between frames while only spinners turn

} // namespace

double tabstrip::NowMs() {
    static LARGE_INTEGER freq = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return static_cast<double>(c.QuadPart) * 1000.0 / static_cast<double>(freq.QuadPart);
}

// ----- tabs and motions -----

TChromeTabs::Impl::Impl(TChromeTabs* s) : self(s) {}
TChromeTabs::Impl::~Impl() { ReleaseResources(); }

void TChromeTabs::Impl::ImageListChanged(TCustomImageList*) { self->InvalidateAllControls(); }

void TChromeTabs::Impl::ImageListDestroyed(TCustomImageList* list) {
    for (auto& t : self->Tabs.tabs_)
        if (t->images_ == list) t->images_ = nullptr;
    watched.erase(std::remove(watched.begin(), watched.end(), list), watched.end());
    self->InvalidateAllControls();
}

void TChromeTabs::Impl::Watch(TCustomImageList* list) {
    if (!list || std::find(watched.begin(), watched.end(), list) != watched.end()) return;
    watched.push_back(list);
    list->AddWatcher(this);
}

void TChromeTabs::Impl::PruneWatched() {
    for (size_t i = 0; i < watched.size();) {
        bool used = false;
        for (auto& t : self->Tabs.tabs_) used = used || t->images_ == watched[i];
        if (used) {
            ++i;
        } else {
            watched[i]->RemoveWatcher(this);
            watched.erase(watched.begin() + static_cast<long>(i));
        }
    }
}

void TChromeTabs::Impl::ReleaseResources() {
    for (auto* l : watched) l->RemoveWatcher(this);
    watched.clear();
    buffer.reset();
    fonts.Reset();
    for (auto& s : slots) Vis(s).text = TextMask();
}

int TChromeTabs::Impl::SlotOf(const TChromeTab* t) const {
    for (size_t i = 0; i < slots.size(); ++i)
        if (slots[i].tab == t) return static_cast<int>(i);
    return -1;
}

RECT TChromeTabs::Impl::Client() const {
    RECT rc{0, 0, self->Width(), self->Height()};
    if (self->handle_) GetClientRect(self->handle_, &rc);
    return rc;
}

tablayout::Metrics TChromeTabs::Impl::GetMetrics() const {
    return tablayout::MakeMetrics(self->Options, self->dpi_, Client().bottom);
}

tablayout::Row TChromeTabs::Impl::CurrentRow() const {
    tablayout::RowInput in;
    in.width = Client().right;
    in.tabs = self->Tabs.Count();
    in.active = self->Tabs.IndexOf(active);
    in.holdWidth = holdWidth;
    in.scroll = scroll;
    in.followActive = false;
    return tablayout::LayoutRow(GetMetrics(), in);
}

void TChromeTabs::Impl::Layout(const TChromeTabsMovementAnimation* anim) {
    const tablayout::Metrics m = GetMetrics();
    tablayout::RowInput in;
    in.width = Client().right;
    in.tabs = self->Tabs.Count();
    in.active = self->Tabs.IndexOf(active);
    in.holdWidth = holdWidth;
    in.scroll = scroll;
    in.followActive = followActive;
    const tablayout::Row row = tablayout::LayoutRow(m, in);
    scroll = row.scroll;
    followActive = false;
    const double now = tabstrip::NowMs();
    double run = m.offL - row.scroll;
    for (auto& s : slots) {
        TChromeTabVisual& v = Vis(s);
        const double tx = run, tw = s.tab ? row.tabWidth : 0;
        if (s.tab) run += row.tabWidth;
        if (dragging && s.tab && s.tab->id_ == pressId) {
            v.placed = true;
            v.w = v.toW = tw;  // its place follows the mouse
            continue;
        }
        tablayout::Retarget(v, tx, tw, now, anim);
    }
    // A ghost that has nowhere to shrink from is done.
    slots.erase(std::remove_if(slots.begin(), slots.end(), [](const Slot& s) { return s.ghost && !s.ghost->vis.moving; }),
                slots.end());
}

bool TChromeTabs::Impl::Advance(double now) {
    bool any = false;
    for (auto& s : slots) any = tablayout::Step(Vis(s), now) || any;
    slots.erase(std::remove_if(slots.begin(), slots.end(), [](const Slot& s) { return s.ghost && !s.ghost->vis.moving; }),
                slots.end());
    return any;
}

bool TChromeTabs::Impl::AnyMoving() const {
    for (auto& s : slots)
        if (Vis(s).moving) return true;
    return false;
}

bool TChromeTabs::Impl::AnySpinning() const {
    if (!self->Options.Display.Tabs.ShowImages) return false;
    for (auto& t : self->Tabs.tabs_)
        if (t->spinner_ == TSpinnerState::tssRenderedDownload) return true;
    return false;
}

void TChromeTabs::Impl::UpdateTimer() {
    if (!self->handle_) return;
    const UINT want = AnyMoving() ? kMoveInterval : AnySpinning() ? kSpinInterval : 0;
    if (want == 0) {
        if (self->timerOn_) KillTimer(self->handle_, kAnimTimer);
        self->timerOn_ = false;
        timerInterval = 0;
    } else if (!self->timerOn_ || want != timerInterval) {
        self->timerOn_ = SetTimer(self->handle_, kAnimTimer, want, nullptr) != 0;
        timerInterval = self->timerOn_ ? want : 0;
    }
}

void TChromeTabs::Impl::Changed(const TChromeTabsMovementAnimation* anim) {
    Layout(anim);
    if (updating) return;
    if (self->handle_) InvalidateRect(self->handle_, nullptr, FALSE);
    UpdateTimer();
}

void TChromeTabs::Impl::Tick() {
    ++self->stats_.TimerTicks;
    const bool wasMoving = AnyMoving();
    Advance(tabstrip::NowMs());
    if (wasMoving) {
        InvalidateRect(self->handle_, nullptr, FALSE);
        ++self->stats_.Frames;
    } else if (AnySpinning()) {
        InvalidateSpinners();
        ++self->stats_.Frames;
    }
    UpdateTimer();
}

bool TChromeTabs::Impl::HasImage(const TChromeTab* t) const {
    return t && t->images_ && t->imageIndex_ >= 0 && t->imageIndex_ < t->images_->Count();
}

tablayout::TabParts TChromeTabs::Impl::PartsOf(const tablayout::Metrics& m, const Slot& s) const {
    const TChromeTabVisual& v = Vis(s);
    tablayout::TabFlags f;
    f.isTab = s.tab != nullptr;
    f.active = s.tab && s.tab == active;
    f.spinning = s.tab && s.tab->spinner_ == TSpinnerState::tssRenderedDownload;
    f.hasImage = s.tab ? HasImage(s.tab) : !s.ghost->icon.Empty();
    return tablayout::Parts(m, self->Options, v.x, v.w, f);
}

tablayout::TabParts TChromeTabs::Impl::PartsOf(const tablayout::Metrics& m, const TChromeTab* t) const {
    const int si = SlotOf(t);
    return si >= 0 ? PartsOf(m, slots[si]) : tablayout::TabParts{};
}

void TChromeTabs::Impl::Announce(DWORD event, const TChromeTab* t) {
    // Only once a client has asked for the object is anyone listening.
    if (!self->handle_ || !accessible) return;
    NotifyWinEvent(event, self->handle_, OBJID_CLIENT, t ? self->Tabs.IndexOf(t) + 1 : CHILDID_SELF);
}

void TChromeTabs::Impl::MoveTab(int from, int to) {
    auto& tabs = self->Tabs.tabs_;
    auto t = std::move(tabs[from]);
    tabs.erase(tabs.begin() + from);
    tabs.insert(tabs.begin() + to, std::move(t));
    TChromeTab* moved = tabs[to].get();
    const int si = SlotOf(moved);
    Slot slot = std::move(slots[si]);
    slots.erase(slots.begin() + si);
    if (to + 1 < static_cast<int>(tabs.size())) {
        slots.insert(slots.begin() + SlotOf(tabs[to + 1].get()), std::move(slot));
    } else {
        int last = SlotOf(tabs[to - 1 >= 0 ? to - 1 : 0].get());
        slots.insert(slots.begin() + (last + 1), std::move(slot));
    }
}

// ----- look -----

TChromeTabsLookAndFeel::TChromeTabsLookAndFeel() {
    Tabs.Active.Style.OutlineAlpha = 0;
    Tabs.NotActive.Style.StartAlpha = Tabs.NotActive.Style.StopAlpha = 0;
    Tabs.NotActive.Style.OutlineAlpha = 0;
    Tabs.NotActive.TextColor = RGB(60, 64, 67);
    Tabs.Hot.Style.StartAlpha = Tabs.Hot.Style.StopAlpha = 120;
    Tabs.Hot.Style.OutlineAlpha = 0;
    Tabs.Hot.TextColor = RGB(32, 33, 36);
}

// ----- tabs -----

TChromeTab::TChromeTab(TChromeTabs* owner, int id) : owner_(owner), id_(id), visual_(new TChromeTabVisual) {}
TChromeTab::~TChromeTab() = default;

int TChromeTab::Index() const { return owner_->Tabs.IndexOf(this); }
bool TChromeTab::Active() const { return owner_->impl_->active == this; }

void TChromeTab::SetCaption(const std::wstring& caption) {
    if (caption == caption_) return;
    caption_ = caption;
    owner_->impl_->Changed(nullptr);
    owner_->impl_->Announce(EVENT_OBJECT_NAMECHANGE, this);
}

void TChromeTab::SetCustomImages(TCustomImageList* images) {
    if (images == images_) return;
    images_ = images;
    owner_->impl_->Watch(images);
    owner_->impl_->PruneWatched();
    owner_->impl_->Changed(nullptr);
}

void TChromeTab::SetImageIndex(int index) {
    if (index == imageIndex_) return;
    imageIndex_ = index;
    owner_->impl_->Changed(nullptr);
}

void TChromeTab::SetSpinnerState(TSpinnerState state) {
    if (state == spinner_) return;
    spinner_ = state;
    owner_->impl_->Changed(nullptr);
}

TChromeTab* TChromeTabsList::Add(const std::wstring& caption) {
    auto& impl = *owner_->impl_;
    if (impl.nextId == INT32_MAX) return nullptr;  // IDs are never reused, so they can run out
    tabs_.emplace_back(new TChromeTab(owner_, impl.nextId++));
    TChromeTab* t = tabs_.back().get();
    t->caption_ = caption;
    impl.slots.push_back(Slot{t, nullptr});
    impl.followActive = true;
    impl.Changed(&owner_->Options.Animation.MovementAnimations.TabAdd);
    impl.Announce(EVENT_OBJECT_REORDER, nullptr);
    if (owner_->Options.Behaviour.ActivateNewTab) owner_->SetActiveTab(t);
    return t;
}

TChromeTab* TChromeTabsList::Items(int index) const {
    return index >= 0 && index < Count() ? tabs_[static_cast<size_t>(index)].get() : nullptr;
}

int TChromeTabsList::IndexOf(const TChromeTab* tab) const {
    for (size_t i = 0; i < tabs_.size(); ++i)
        if (tabs_[i].get() == tab) return static_cast<int>(i);
    return -1;
}

TChromeTab* TChromeTabsList::FindByID(int id) const {
    for (auto& t : tabs_)
        if (t->id_ == id) return t.get();
    return nullptr;
}

void TChromeTabsList::DeleteTab(int index, bool deleteNow) {
    TChromeTab* t = Items(index);
    if (!t) return;
    auto& impl = *owner_->impl_;
    if (impl.active == t) {
        // The tab to the right takes over, or the one to the left at the end of the row.
        TChromeTab* next = Items(index + 1) ? Items(index + 1) : Items(index - 1);
        bool allow = true;
        if (owner_->OnActiveTabChanging) owner_->OnActiveTabChanging(owner_, t, next, allow);
        index = IndexOf(t);
        if (index < 0) return;  // the handler deleted it itself
        if (IndexOf(next) < 0) next = Items(index + 1) ? Items(index + 1) : Items(index - 1);
        impl.active = next;
        if (next && owner_->OnActiveTabChanged) owner_->OnActiveTabChanged(owner_, next);
        index = IndexOf(t);
        if (index < 0) return;
    }
    if (impl.hotId == t->id_) impl.hotId = -1;
    if (impl.pressId == t->id_) impl.press = Press::none, impl.pressId = -1, impl.dragging = false;
    const int si = impl.SlotOf(t);
    if (deleteNow || owner_->Options.Animation.MovementAnimations.TabDelete.Style == TTabTransitionStyle::ttNone) {
        impl.slots.erase(impl.slots.begin() + si);
    } else {
        // Left behind as a ghost that shrinks away with what it showed.
        auto g = std::make_unique<Ghost>();
        g->vis = std::move(*t->visual_);
        g->vis.text.text.clear();
        if (owner_->Options.Display.Tabs.ShowImages && impl.HasImage(t) &&
            t->spinner_ != TSpinnerState::tssRenderedDownload)
            g->icon = t->images_->Image(t->imageIndex_, impl.GetMetrics().icon);
        impl.slots[si].tab = nullptr;
        impl.slots[si].ghost = std::move(g);
    }
    tabs_.erase(tabs_.begin() + IndexOf(t));
    impl.PruneWatched();
    impl.followActive = true;
    impl.Changed(&owner_->Options.Animation.MovementAnimations.TabDelete);
    impl.Announce(EVENT_OBJECT_REORDER, nullptr);
}

void TChromeTabsList::Move(int oldIndex, int newIndex) {
    if (!Items(oldIndex) || !Items(newIndex) || oldIndex == newIndex) return;
    owner_->impl_->MoveTab(oldIndex, newIndex);
    owner_->impl_->Changed(&owner_->Options.Animation.MovementAnimations.TabMove);
}

void TChromeTabsList::Clear() {
    auto& impl = *owner_->impl_;
    impl.slots.clear();
    impl.active = nullptr;
    impl.hotId = impl.pressId = -1;
    impl.press = Press::none;
    impl.dragging = false;
    tabs_.clear();
    impl.PruneWatched();
    impl.Changed(nullptr);
}

// ----- the strip -----

TChromeTabs::TChromeTabs(TWinControl* parent) : TWinControl(parent), Tabs(this), impl_(new Impl(this)) {
    {
        ScopedDC screen(nullptr, GetDC(nullptr));
        dpi_ = screen ? GetDeviceCaps(screen.get(), LOGPIXELSY) : 96;
    }
    if (dpi_ <= 0) dpi_ = 96;
    bounds_ = {0, 0, 400, ScalePixels(32)};
}

TChromeTabs::~TChromeTabs() {
    DestroyHandle();
    Tabs.tabs_.clear();
    impl_->slots.clear();
    impl_->ReleaseResources();
}

TChromeTab* TChromeTabs::ActiveTab() const { return impl_->active; }
int TChromeTabs::ActiveTabIndex() const { return Tabs.IndexOf(impl_->active); }

bool TChromeTabs::SetActiveTab(TChromeTab* tab) {
    if (tab && Tabs.IndexOf(tab) < 0) return false;
    if (tab == impl_->active) return true;
    bool allow = true;
    if (OnActiveTabChanging) OnActiveTabChanging(this, impl_->active, tab, allow);
    if (!allow || (tab && Tabs.IndexOf(tab) < 0)) return false;
    impl_->active = tab;
    if (OnActiveTabChanged) OnActiveTabChanged(this, tab);
    // A scrolled row glides to the new active tab; otherwise no tab moves.
    impl_->followActive = true;
    impl_->Changed(&Options.Animation.MovementAnimations.TabMove);
    impl_->Announce(EVENT_OBJECT_SELECTION, tab);
    return true;
}

bool TChromeTabs::SetActiveTabIndex(int index) {
    TChromeTab* t = Tabs.Items(index);
    return t && SetActiveTab(t);
}

void TChromeTabs::SetHeight(int height) { SetBounds(Left(), Top(), Width(), std::max(0, height)); }
int TChromeTabs::ScalePixels(int designPixels) const { return MulDiv(designPixels, dpi_, 96); }

void TChromeTabs::InvalidateAllControls() { impl_->Changed(nullptr); }

void TChromeTabs::BeginUpdate() { ++impl_->updating; }

void TChromeTabs::EndUpdate() {
    if (impl_->updating > 0 && --impl_->updating == 0) impl_->Changed(nullptr);
}

namespace {
RECT ToRect(const tablayout::Box& b) { return RECT{b.left, b.top, b.right, b.bottom}; }
} // namespace

RECT TChromeTabs::TabRect(int index) const {
    TChromeTab* t = Tabs.Items(index);
    if (!t) return RECT{};
    return ToRect(impl_->PartsOf(impl_->GetMetrics(), t).tab);
}

RECT TChromeTabs::CloseButtonRect(int index) const {
    TChromeTab* t = Tabs.Items(index);
    if (!t) return RECT{};
    const auto p = impl_->PartsOf(impl_->GetMetrics(), t);
    return p.cross ? ToRect(p.crossRect) : RECT{};
}

bool TChromeTabs::TabVisible(int index) const {
    const RECT r = TabRect(index);
    const tablayout::Row row = impl_->CurrentRow();
    return r.right > r.left && r.left >= row.viewLeft - 1 && r.right <= row.viewRight + 1;
}

int TChromeTabs::ScrollOffset() const { return static_cast<int>(std::lround(impl_->scroll)); }

RECT TChromeTabs::AddButtonRect() const { return impl_->AddRect(impl_->GetMetrics()); }
TChromeTabsHit TChromeTabs::HitTest(POINT clientPoint) const { return impl_->Hit(clientPoint); }
bool TChromeTabs::Animating() const { return impl_->AnyMoving(); }

void TChromeTabs::CreateParams(TCreateParams& params) {
    TWinControl::CreateParams(params);
    params.WinClassName = L"TChromeTabs";
    params.ClassStyle = CS_DBLCLKS;
    params.Background = nullptr;
}

void TChromeTabs::WndProc(TMessage& m) {
    Impl& im = *impl_;
    auto pt = [&] { return POINT{GET_X_LPARAM(m.LParam), GET_Y_LPARAM(m.LParam)}; };
    switch (m.Msg) {
    case WM_CREATE:
        DefaultHandler(m);
        im.Layout(nullptr);
        im.UpdateTimer();
        return;
    case WM_ERASEBKGND:
        m.Result = 1;
        return;
    case WM_PAINT:
        im.Paint();
        m.Result = 0;
        return;
    case WM_SIZE:
        DefaultHandler(m);
        im.followActive = true;
        im.Changed(nullptr);
        return;
    case WM_TIMER:
        if (m.WParam == kAnimTimer) {
            im.Tick();
            m.Result = 0;
            return;
        }
        break;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        im.MouseDown(pt(), m.Msg == WM_LBUTTONDBLCLK);
        m.Result = 0;
        return;
    case WM_MOUSEMOVE:
        im.MouseMove(pt());
        m.Result = 0;
        return;
    case WM_LBUTTONUP:
        im.MouseUp(pt());
        m.Result = 0;
        return;
    case WM_MBUTTONDOWN:
    case WM_MBUTTONDBLCLK:
        im.MiddleDown(pt());
        m.Result = 0;
        return;
    case WM_MBUTTONUP:
        im.MiddleUp(pt());
        m.Result = 0;
        return;
    case WM_MOUSEWHEEL:
    case WM_MOUSEHWHEEL:
        im.Wheel(m.Msg == WM_MOUSEWHEEL ? GET_WHEEL_DELTA_WPARAM(m.WParam) : -GET_WHEEL_DELTA_WPARAM(m.WParam));
        m.Result = 0;
        return;
    case WM_MOUSELEAVE:
        im.MouseLeave();
        m.Result = 0;
        return;
    case WM_CAPTURECHANGED:
        if (reinterpret_cast<HWND>(m.LParam) != handle_) im.CaptureLost();
        break;
    case WM_GETOBJECT:
        m.Result = im.GetObject(m.WParam, m.LParam);
        if (m.Result) return;
        break;
    case WM_SETTINGCHANGE:
    case WM_THEMECHANGED:
        im.fonts.Reset();
        for (auto& s : im.slots) Impl::Vis(s).text = TextMask();
        im.Changed(nullptr);
        break;
    case WM_DESTROY:
        if (timerOn_) KillTimer(handle_, kAnimTimer);
        timerOn_ = false;
        im.timerInterval = 0;
        im.DestroyTooltip();
        im.DisconnectAccessible();
        break;
    }
    TWinControl::WndProc(m);
}

} // namespace ui
