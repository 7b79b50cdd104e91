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

// Keeps two lists in step: FTabs owns the tabs in display order, and slots holds the drawn row,
// where a place belongs to a live tab or to the ghost of a deleted one. Adding, moving and
// deleting edit both and end in Changed, which runs Layout to give the slots new targets, then
// repaints and sets the timer. WM_TIMER leads to Tick, which steps the motions towards those
// targets. Slots hold raw tab pointers, so none may be read once its tab is freed. Event handlers
// run in the middle of deleting and activating and may change the strip, so tabs are looked up
// again after them.
constexpr UINT_PTR kAnimTimer = 1;
constexpr UINT kMoveInterval = 15;  // ms between frames while tabs move
constexpr UINT kSpinInterval = 30;  // ms between frames while only spinners turn

} // namespace

// The frequency is read once, as it does not change while the system runs. The count becomes a
// double before it is multiplied, so the product cannot overflow 64 bits: 25,000,000 counts at
// 10,000,000 per second give 2500.0.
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

// The list is going away, so it leaves watched without a RemoveWatcher call. Tabs lose their
// pointer to it before the new layout, because HasImage reads through that pointer.
void TChromeTabs::Impl::ImageListDestroyed(TCustomImageList* list) {
    for (auto& t : self->Tabs.FTabs)
        if (t->FImages == list) t->FImages = nullptr;
    watched.erase(std::remove(watched.begin(), watched.end(), list), watched.end());
    self->InvalidateAllControls();
}

void TChromeTabs::Impl::Watch(TCustomImageList* list) {
    if (!list || std::find(watched.begin(), watched.end(), list) != watched.end()) return;
    watched.push_back(list);
    list->AddWatcher(this);
}

// Judges by FImages, so a caller must have changed or freed its tab first. A list shared by
// several tabs stays watched until the last of them lets go.
void TChromeTabs::Impl::PruneWatched() {
    for (size_t i = 0; i < watched.size();) {
        bool used = false;
        for (auto& t : self->Tabs.FTabs) used = used || t->FImages == watched[i];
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

// Returns -1 when no slot has the tab. Callers must not pass null, which would match the first
// ghost.
int TChromeTabs::Impl::SlotOf(const TChromeTab* t) const {
    for (size_t i = 0; i < slots.size(); ++i)
        if (slots[i].tab == t) return static_cast<int>(i);
    return -1;
}

// Before the window exists the bounds stand in for its client area, so tabs can already be laid
// out.
RECT TChromeTabs::Impl::Client() const {
    RECT rc{0, 0, self->Width(), self->Height()};
    if (self->FHandle) GetClientRect(self->FHandle, &rc);
    return rc;
}

tablayout::Metrics TChromeTabs::Impl::GetMetrics() const {
    return tablayout::MakeMetrics(self->Options, self->FDpi, Client().bottom);
}

// The row for queries: unlike Layout it leaves followActive off and stores nothing, so asking does
// not scroll the strip.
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

// Walks the slots from left to right, with run as the next left edge. A live tab aims at run and
// moves it on by the tab width; a ghost aims at width 0 and leaves run alone, so its neighbours
// close up over it. With offL 0, no scroll and width 100, the slots A, ghost, B aim at 0, 100 and
// 100.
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
    // The scroll that LayoutRow settled on is kept for the next layout and for CurrentRow.
    // followActive is a one-time request and is used up here.
    scroll = row.scroll;
    followActive = false;
    const double now = tabstrip::NowMs();
    double run = m.offL - row.scroll;
    for (auto& s : slots) {
        TChromeTabVisual& v = Vis(s);
        const double tx = run, tw = s.tab ? row.tabWidth : 0;
        if (s.tab) run += row.tabWidth;
        // The dragged tab has already moved run on, so the others leave a gap for it, but it gets
        // no target position of its own.
        if (dragging && s.tab && s.tab->FId == pressId) {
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
    // Step stands first in the || so that it runs for every slot; the other way round, one moving
    // slot would keep the later ones from being stepped.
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
    for (auto& t : self->Tabs.FTabs)
        if (t->FSpinner == TSpinnerState::tssRenderedDownload) return true;
    return false;
}

// Moving wins over spinning: with one tab sliding and another loading the timer runs at 15 ms,
// then at 30 once the slide ends, and stops when neither is left. Without a window nothing can
// start, so WM_CREATE calls this again.
void TChromeTabs::Impl::UpdateTimer() {
    if (!self->FHandle) return;
    const UINT want = AnyMoving() ? kMoveInterval : AnySpinning() ? kSpinInterval : 0;
    if (want == 0) {
        if (self->FTimerOn) KillTimer(self->FHandle, kAnimTimer);
        self->FTimerOn = false;
        timerInterval = 0;
    } else if (!self->FTimerOn || want != timerInterval) {
        // SetTimer with the same ID replaces the running timer, so a new interval needs no
        // KillTimer. If it fails, FTimerOn is false and the next call tries again.
        self->FTimerOn = SetTimer(self->FHandle, kAnimTimer, want, nullptr) != 0;
        timerInterval = self->FTimerOn ? want : 0;
    }
}

// Layout runs even between BeginUpdate and EndUpdate, so rects and scroll stay current; the
// repaint and the timer wait.
void TChromeTabs::Impl::Changed(const TChromeTabsMovementAnimation* anim) {
    Layout(anim);
    if (updating) return;
    if (self->FHandle) InvalidateRect(self->FHandle, nullptr, FALSE);
    UpdateTimer();
}

void TChromeTabs::Impl::Tick() {
    ++self->FStats.TimerTicks;
    // Sampled before Advance, because the step that ends the last motion still changes the picture
    // and has to be painted.
    const bool wasMoving = AnyMoving();
    Advance(tabstrip::NowMs());
    if (wasMoving) {
        InvalidateRect(self->FHandle, nullptr, FALSE);
        ++self->FStats.Frames;
    } else if (AnySpinning()) {
        InvalidateSpinners();
        ++self->FStats.Frames;
    }
    UpdateTimer();
}

bool TChromeTabs::Impl::HasImage(const TChromeTab* t) const {
    return t && t->FImages && t->FImageIndex >= 0 && t->FImageIndex < t->FImages->Count();
}

// A slot without a tab has a ghost, whose saved icon stands in for the image list that can no
// longer be asked.
tablayout::TabParts TChromeTabs::Impl::PartsOf(const tablayout::Metrics& m, const Slot& s) const {
    const TChromeTabVisual& v = Vis(s);
    tablayout::TabFlags f;
    f.isTab = s.tab != nullptr;
    f.active = s.tab && s.tab == active;
    f.spinning = s.tab && s.tab->FSpinner == TSpinnerState::tssRenderedDownload;
    f.hasImage = s.tab ? HasImage(s.tab) : !s.ghost->icon.Empty();
    return tablayout::Parts(m, self->Options, v.x, v.w, f);
}

tablayout::TabParts TChromeTabs::Impl::PartsOf(const tablayout::Metrics& m, const TChromeTab* t) const {
    const int si = SlotOf(t);
    return si >= 0 ? PartsOf(m, slots[si]) : tablayout::TabParts{};
}

void TChromeTabs::Impl::Announce(DWORD event, const TChromeTab* t) {
    // Only once a client has asked for the object is anyone listening.
    if (!self->FHandle || !accessible) return;
    // Child IDs are positions from 1, as 0 is CHILDID_SELF: index 0 is child 1. A tab no longer in
    // the strip has index -1, so the event falls to the strip itself.
    NotifyWinEvent(event, self->FHandle, OBJID_CLIENT, t ? self->Tabs.IndexOf(t) + 1 : CHILDID_SELF);
}

// Both indices must be valid and different. Ghosts take up slots too, so an index in FTabs is no
// index in slots; the slot's new place is found through a neighbour, before the tab now on its
// right or after the last one. Moving A in A, B, C from 0 to 2 gives B, C, A, and A's slot goes
// right behind C's.
void TChromeTabs::Impl::MoveTab(int from, int to) {
    auto& tabs = self->Tabs.FTabs;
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
    // Alpha 0 leaves inactive tabs without a fill, so the background shows through; a hot tab's
    // 120 of 255 is a little under half.
    Tabs.NotActive.Style.StartAlpha = Tabs.NotActive.Style.StopAlpha = 0;
    Tabs.NotActive.Style.OutlineAlpha = 0;
    Tabs.NotActive.TextColor = RGB(60, 64, 67);
    Tabs.Hot.Style.StartAlpha = Tabs.Hot.Style.StopAlpha = 120;
    Tabs.Hot.Style.OutlineAlpha = 0;
    Tabs.Hot.TextColor = RGB(32, 33, 36);
}

// ----- tabs -----

TChromeTab::TChromeTab(TChromeTabs* owner, int id) : FOwner(owner), FId(id), FVisual(new TChromeTabVisual) {}
TChromeTab::~TChromeTab() = default;

int TChromeTab::Index() const { return FOwner->Tabs.IndexOf(this); }
bool TChromeTab::Active() const { return FOwner->FImpl->active == this; }

void TChromeTab::SetCaption(const std::wstring& caption) {
    if (caption == FCaption) return;
    FCaption = caption;
    FOwner->FImpl->Changed(nullptr);
    FOwner->FImpl->Announce(EVENT_OBJECT_NAMECHANGE, this);
}

void TChromeTab::SetCustomImages(TCustomImageList* images) {
    if (images == FImages) return;
    FImages = images;
    // FImages is already set, so PruneWatched sees the new list in use and drops the old one only
    // if no other tab has it.
    FOwner->FImpl->Watch(images);
    FOwner->FImpl->PruneWatched();
    FOwner->FImpl->Changed(nullptr);
}

void TChromeTab::SetImageIndex(int index) {
    if (index == FImageIndex) return;
    FImageIndex = index;
    FOwner->FImpl->Changed(nullptr);
}

void TChromeTab::SetSpinnerState(TSpinnerState state) {
    if (state == FSpinner) return;
    FSpinner = state;
    FOwner->FImpl->Changed(nullptr);
}

TChromeTab* TChromeTabsList::Add(const std::wstring& caption) {
    auto& impl = *FOwner->FImpl;
    if (impl.nextId == INT32_MAX) return nullptr;  // IDs are never reused, so they can run out
    FTabs.emplace_back(new TChromeTab(FOwner, impl.nextId++));
    TChromeTab* t = FTabs.back().get();
    t->FCaption = caption;
    // Goes behind ghosts still shrinking at the end of the row. It must be there before Changed,
    // since Layout walks slots and not FTabs.
    impl.slots.push_back(Slot{t, nullptr});
    impl.followActive = true;
    impl.Changed(&FOwner->Options.Animation.MovementAnimations.TabAdd);
    impl.Announce(EVENT_OBJECT_REORDER, nullptr);
    // OnActiveTabChanging can refuse here, and the new tab then stays in the strip without being
    // active.
    if (FOwner->Options.Behaviour.ActivateNewTab) FOwner->SetActiveTab(t);
    return t;
}

TChromeTab* TChromeTabsList::Items(int index) const {
    return index >= 0 && index < Count() ? FTabs[static_cast<size_t>(index)].get() : nullptr;
}

int TChromeTabsList::IndexOf(const TChromeTab* tab) const {
    for (size_t i = 0; i < FTabs.size(); ++i)
        if (FTabs[i].get() == tab) return static_cast<int>(i);
    return -1;
}

TChromeTab* TChromeTabsList::FindByID(int id) const {
    for (auto& t : FTabs)
        if (t->FId == id) return t.get();
    return nullptr;
}

// Hands over the active tab first, then clears the mouse state, turns the slot into a ghost or
// drops it, and only then frees the tab and lays out. The order keeps the slots from pointing to a
// freed tab.
void TChromeTabsList::DeleteTab(int index, bool deleteNow) {
    TChromeTab* t = Items(index);
    if (!t) return;
    auto& impl = *FOwner->FImpl;
    if (impl.active == t) {
        // The tab to the right takes over, or the one to the left at the end of the row.
        TChromeTab* next = Items(index + 1) ? Items(index + 1) : Items(index - 1);
        bool allow = true;
        if (FOwner->OnActiveTabChanging) FOwner->OnActiveTabChanging(FOwner, t, next, allow);
        // t may be freed by now, but IndexOf only compares pointers and can still be asked.
        index = IndexOf(t);
        if (index < 0) return;  // the handler deleted it itself
        // Chosen again if the handler deleted it. A null next also gives -1, so a tab the handler
        // added can take over.
        if (IndexOf(next) < 0) next = Items(index + 1) ? Items(index + 1) : Items(index - 1);
        impl.active = next;
        // When the only tab goes, next is null: active becomes null and this event is not raised.
        if (next && FOwner->OnActiveTabChanged) FOwner->OnActiveTabChanged(FOwner, next);
        index = IndexOf(t);
        if (index < 0) return;
    }
    if (impl.hotId == t->FId) impl.hotId = -1;
    if (impl.pressId == t->FId) impl.press = Press::none, impl.pressId = -1, impl.dragging = false;
    const int si = impl.SlotOf(t);
    // With deleteNow the tab vanishes at once, yet the others are still laid out with the
    // TabDelete animation.
    if (deleteNow || FOwner->Options.Animation.MovementAnimations.TabDelete.Style == TTabTransitionStyle::ttNone) {
        impl.slots.erase(impl.slots.begin() + si);
    } else {
        // Left behind as a ghost that shrinks away with what it showed.
        auto g = std::make_unique<Ghost>();
        // The ghost takes over the tab's visual, so it starts from the current place and width,
        // even in the middle of a motion.
        g->vis = std::move(*t->FVisual);
        g->vis.text.text.clear();
        if (FOwner->Options.Display.Tabs.ShowImages && impl.HasImage(t) &&
            t->FSpinner != TSpinnerState::tssRenderedDownload)
            g->icon = t->FImages->Image(t->FImageIndex, impl.GetMetrics().icon);
        impl.slots[si].tab = nullptr;
        impl.slots[si].ghost = std::move(g);
    }
    // Frees t, so its icon and visual had to be taken before. PruneWatched comes after, when t no
    // longer counts as a user of its list.
    FTabs.erase(FTabs.begin() + IndexOf(t));
    impl.PruneWatched();
    impl.followActive = true;
    impl.Changed(&FOwner->Options.Animation.MovementAnimations.TabDelete);
    impl.Announce(EVENT_OBJECT_REORDER, nullptr);
}

void TChromeTabsList::Move(int oldIndex, int newIndex) {
    if (!Items(oldIndex) || !Items(newIndex) || oldIndex == newIndex) return;
    FOwner->FImpl->MoveTab(oldIndex, newIndex);
    FOwner->FImpl->Changed(&FOwner->Options.Animation.MovementAnimations.TabMove);
}

void TChromeTabsList::Clear() {
    auto& impl = *FOwner->FImpl;
    // Slots go before the tabs they point to. No ghosts are left, so the row is empty at once.
    impl.slots.clear();
    impl.active = nullptr;
    impl.hotId = impl.pressId = -1;
    impl.press = Press::none;
    impl.dragging = false;
    FTabs.clear();
    impl.PruneWatched();
    impl.Changed(nullptr);
}

// ----- the strip -----

TChromeTabs::TChromeTabs(TWinControl* parent) : TWinControl(parent), Tabs(this), FImpl(new Impl(this)) {
    {
        ScopedDC screen(nullptr, GetDC(nullptr));
        FDpi = screen ? GetDeviceCaps(screen.get(), LOGPIXELSY) : 96;
    }
    if (FDpi <= 0) FDpi = 96;
    FBounds = {0, 0, 400, ScalePixels(32)};
}

// The window is destroyed while this class's WndProc and FImpl still exist, so that WM_DESTROY can
// stop the timer and disconnect the accessible object; from the base destructor it would no longer
// arrive here. Slots are emptied before ReleaseResources walks them, as their tabs are already
// freed.
TChromeTabs::~TChromeTabs() {
    DestroyHandle();
    Tabs.FTabs.clear();
    FImpl->slots.clear();
    FImpl->ReleaseResources();
}

TChromeTab* TChromeTabs::ActiveTab() const { return FImpl->active; }
int TChromeTabs::ActiveTabIndex() const { return Tabs.IndexOf(FImpl->active); }

// Null is allowed and leaves no tab active. Asking for the tab that is already active succeeds
// without events.
bool TChromeTabs::SetActiveTab(TChromeTab* tab) {
    if (tab && Tabs.IndexOf(tab) < 0) return false;
    if (tab == FImpl->active) return true;
    bool allow = true;
    if (OnActiveTabChanging) OnActiveTabChanging(this, FImpl->active, tab, allow);
    // Looked up again, because the handler may have deleted the tab while allowing it.
    if (!allow || (tab && Tabs.IndexOf(tab) < 0)) return false;
    FImpl->active = tab;
    if (OnActiveTabChanged) OnActiveTabChanged(this, tab);
    // A scrolled row glides to the new active tab; otherwise no tab moves.
    FImpl->followActive = true;
    FImpl->Changed(&Options.Animation.MovementAnimations.TabMove);
    FImpl->Announce(EVENT_OBJECT_SELECTION, tab);
    return true;
}

bool TChromeTabs::SetActiveTabIndex(int index) {
    TChromeTab* t = Tabs.Items(index);
    return t && SetActiveTab(t);
}

void TChromeTabs::SetHeight(int height) { SetBounds(Left(), Top(), Width(), std::max(0, height)); }
int TChromeTabs::ScalePixels(int designPixels) const { return MulDiv(designPixels, FDpi, 96); }

void TChromeTabs::InvalidateAllControls() { FImpl->Changed(nullptr); }

void TChromeTabs::BeginUpdate() { ++FImpl->updating; }

// Calls nest: after two BeginUpdate calls only the second EndUpdate repaints. One without a match
// does nothing.
void TChromeTabs::EndUpdate() {
    if (FImpl->updating > 0 && --FImpl->updating == 0) FImpl->Changed(nullptr);
}

namespace {
RECT ToRect(const tablayout::Box& b) { return RECT{b.left, b.top, b.right, b.bottom}; }
} // namespace

RECT TChromeTabs::TabRect(int index) const {
    TChromeTab* t = Tabs.Items(index);
    if (!t) return RECT{};
    return ToRect(FImpl->PartsOf(FImpl->GetMetrics(), t).tab);
}

RECT TChromeTabs::CloseButtonRect(int index) const {
    TChromeTab* t = Tabs.Items(index);
    if (!t) return RECT{};
    const auto p = FImpl->PartsOf(FImpl->GetMetrics(), t);
    return p.cross ? ToRect(p.crossRect) : RECT{};
}

bool TChromeTabs::TabVisible(int index) const {
    const RECT r = TabRect(index);
    const tablayout::Row row = FImpl->CurrentRow();
    // One pixel of slack on both sides: in a view from 0 to 400 a tab ending at 401 is visible,
    // one ending at 402 is not.
    return r.right > r.left && r.left >= row.viewLeft - 1 && r.right <= row.viewRight + 1;
}

int TChromeTabs::ScrollOffset() const { return static_cast<int>(std::lround(FImpl->scroll)); }

RECT TChromeTabs::AddButtonRect() const { return FImpl->AddRect(FImpl->GetMetrics()); }
TChromeTabsHit TChromeTabs::HitTest(POINT clientPoint) const { return FImpl->Hit(clientPoint); }
bool TChromeTabs::Animating() const { return FImpl->AnyMoving(); }

void TChromeTabs::CreateParams(TCreateParams& params) {
    TWinControl::CreateParams(params);
    params.WinClassName = L"TChromeTabs";
    // Without this style the window gets no double-click messages. With no brush, and
    // WM_ERASEBKGND answered with 1, nothing is erased before Paint, which would flicker.
    params.ClassStyle = CS_DBLCLKS;
    params.Background = nullptr;
}

// A case that returns is done with its message; one that breaks also passes it to the base.
void TChromeTabs::WndProc(TMessage& m) {
    Impl& im = *FImpl;
    auto pt = [&] { return POINT{GET_X_LPARAM(m.LParam), GET_Y_LPARAM(m.LParam)}; };
    switch (m.Msg) {
    case WM_CREATE:
        // Tabs added before the window existed could not start the timer and were laid out by the
        // bounds; both steps are made up for here.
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
        // The second press of a quick pair comes as a double-click instead of a button-down, so
        // without this path it would be lost.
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
        // Tilting right gives a positive delta and rolling down a negative one, so the sign is
        // turned: a tilt of +120 acts like one notch down.
        im.Wheel(m.Msg == WM_MOUSEWHEEL ? GET_WHEEL_DELTA_WPARAM(m.WParam) : -GET_WHEEL_DELTA_WPARAM(m.WParam));
        m.Result = 0;
        return;
    case WM_CONTEXTMENU:
        if (OnTabContextMenu) {
            POINT at{GET_X_LPARAM(m.LParam), GET_Y_LPARAM(m.LParam)};
            TChromeTab* tab = nullptr;
            if (at.x == -1 && at.y == -1) {  // the keyboard's: under the strip's top left
                RECT r{};
                GetWindowRect(FHandle, &r);
                at = {r.left, r.bottom};
            } else {
                POINT client = at;
                ScreenToClient(FHandle, &client);
                const TChromeTabsHit hit = HitTest(client);
                if (hit.TabIndex >= 0 && hit.TabIndex < Tabs.Count()) tab = Tabs[hit.TabIndex];
            }
            OnTabContextMenu(this, tab, at);
            m.Result = 0;
            return;
        }
        break;
    case WM_MOUSELEAVE:
        im.MouseLeave();
        m.Result = 0;
        return;
    case WM_CAPTURECHANGED:
        // lParam is the window gaining the capture; the strip taking it again is no loss.
        if (reinterpret_cast<HWND>(m.LParam) != FHandle) im.CaptureLost();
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
        // The tabs outlive the window, so the timer state is reset and a later window can start
        // its own.
        if (FTimerOn) KillTimer(FHandle, kAnimTimer);
        FTimerOn = false;
        im.timerInterval = 0;
        im.DestroyTooltip();
        im.DisconnectAccessible();
        break;
    }
    TWinControl::WndProc(m);
}

} // namespace ui
