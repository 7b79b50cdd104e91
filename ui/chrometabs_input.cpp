// The strip's input: hit tests, hovering and its tooltip, clicks on tabs and crosses, the
// middle click that closes, dragging tabs and the window, and the wheel that scrolls the row.
#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <cmath>

#include "ui/chrometabs_impl.h"

namespace ui {

using tabstrip::Press;
using tabstrip::Slot;

// Takes client coordinates and tries the active tab first, then the other tabs in slot order, then
// the add button; the first match wins. A point outside the strip or on none of these returns the
// result as it was constructed. A ghost's slot has no tab and is skipped, so a tab that is
// shrinking away cannot be hit.
TChromeTabsHit TChromeTabs::Impl::Hit(POINT pt) const {
    const tablayout::Metrics m = GetMetrics();
    TChromeTabsHit h;
    if (pt.y < 0 || pt.y >= m.bottom || pt.x < 0 || pt.x >= Client().right) return h;
    // The active tab lies on top of its neighbours.
    auto test = [&](const Slot& s) {
        const tablayout::TabParts p = PartsOf(m, s);
        if (pt.y < m.top || !p.tab.Contains(pt.x, pt.y)) return false;
        h.TabIndex = self->Tabs.IndexOf(s.tab);
        h.Kind = p.cross && p.crossRect.Contains(pt.x, pt.y) ? TChromeTabsHitKind::htCloseButton
                                                              : TChromeTabsHitKind::htTab;
        return true;
    };
    const int a = SlotOf(active);
    if (a >= 0 && test(slots[a])) return h;
    for (auto& s : slots)
        if (s.tab && s.tab != active && test(s)) return h;
    const RECT ar = AddRect(m);
    if (PtInRect(&ar, pt)) h.Kind = TChromeTabsHitKind::htAddButton;
    return h;
}

// Holds the tab's id rather than its index, so the hover still names the same tab after the row is
// reordered. Repaints only when something changed, since mouse moves call this again and again.
void TChromeTabs::Impl::SetHot(int id, bool close, bool add) {
    if (id == hotId && close == hotClose && add == hotAdd) return;
    hotId = id, hotClose = close, hotAdd = add;
    InvalidateRect(self->FHandle, nullptr, FALSE);
}

void TChromeTabs::Impl::TrackLeave() {
    if (tracking) return;
    TRACKMOUSEEVENT tme{sizeof(tme), TME_LEAVE, self->FHandle, 0};
    // One request yields a single WM_MOUSELEAVE, so MouseLeave clears the flag and the next move
    // asks again. If the call fails the flag stays false and the next move retries.
    tracking = TrackMouseEvent(&tme) != FALSE;
}

void TChromeTabs::Impl::UpdateHot(POINT pt) {
    const TChromeTabsHit h = Hit(pt);
    TChromeTab* t = self->Tabs.Items(h.TabIndex);
    SetHot(t ? t->FId : -1, h.Kind == TChromeTabsHitKind::htCloseButton, h.Kind == TChromeTabsHitKind::htAddButton);
}

// Activates a tab at once, but only notes a press on a cross or the add button; MouseUp acts on
// those if the release falls on the same one. The point is kept in client coordinates for the drag
// threshold and in screen coordinates for StartWindowMove.
void TChromeTabs::Impl::MouseDown(POINT pt, bool dbl) {
    const TChromeTabsHit h = Hit(pt);
    TChromeTab* t = self->Tabs.Items(h.TabIndex);
    downClient = pt;
    downScreen = pt;
    ClientToScreen(self->FHandle, &downScreen);
    dragging = false;
    switch (h.Kind) {
    case TChromeTabsHitKind::htCloseButton:
        press = Press::close, pressId = t->FId;
        break;
    case TChromeTabsHitKind::htAddButton:
        press = Press::add;
        break;
    case TChromeTabsHitKind::htTab:
        press = Press::tab, pressId = t->FId;
        // Where the tab was seized: a tab at x 100 pressed at 130 gives 30, which DragTo subtracts
        // to keep that point under the mouse.
        dragGrab = pt.x - t->FVisual->x;
        self->SetActiveTab(t);
        break;
    default:
        press = Press::none;
        if (dbl && self->Options.Behaviour.BackgroundDblClickMaximiseRestoreForm) {
            HWND root = GetAncestor(self->FHandle, GA_ROOT);
            SendMessageW(root, WM_SYSCOMMAND, IsZoomed(root) ? SC_RESTORE : SC_MAXIMIZE, 0);
            return;
        }
        if (self->Options.Behaviour.BackgroundDragMovesForm) press = Press::background;
        break;
    }
    // With the capture, the release arrives even when the mouse has left the strip by then.
    if (press != Press::none && self->FHandle) SetCapture(self->FHandle);
    SetHot(hotId, h.Kind == TChromeTabsHitKind::htCloseButton, h.Kind == TChromeTabsHitKind::htAddButton);
    InvalidateRect(self->FHandle, nullptr, FALSE);
}

void TChromeTabs::Impl::MouseMove(POINT pt) {
    TrackLeave();
    const int dx = std::abs(pt.x - downClient.x), dy = std::abs(pt.y - downClient.y);
    const bool beyond = dx >= GetSystemMetrics(SM_CXDRAG) || dy >= GetSystemMetrics(SM_CYDRAG);
    if (press == Press::background && beyond) {
        // Cleared first, because the system's move loop takes over the mouse and the button's
        // release does not come back to MouseUp.
        press = Press::none;
        StartWindowMove(pt);
        return;
    }
    if (press == Press::tab && self->Options.DragDrop.DragType == TChromeTabDragType::dtWithinContainer) {
        TChromeTab* t = self->Tabs.FindByID(pressId);
        // Only sideways travel counts, as tabs move along the row. Once begun, the drag goes on
        // even if the mouse returns to where it started.
        if (t && !dragging && dx >= GetSystemMetrics(SM_CXDRAG)) {
            dragging = true;
            dragStartIndex = self->Tabs.IndexOf(t);
        }
        if (t && dragging) DragTo(t, pt.x);
    }
    if (press == Press::none) {
        UpdateHot(pt);
    } else if (press == Press::close || press == Press::add) {
        const TChromeTabsHit h = Hit(pt);
        TChromeTab* ht = self->Tabs.Items(h.TabIndex);
        // While a cross or the add button is held, only the pressed one can light up, and hotId
        // stays as it was.
        SetHot(hotId, h.Kind == TChromeTabsHitKind::htCloseButton && ht && ht->FId == pressId,
               h.Kind == TChromeTabsHitKind::htAddButton && press == Press::add);
    }
    // The tool is added without TTF_SUBCLASS, so the tooltip learns of mouse moves only through
    // the messages relayed to it.
    const MSG relay{self->FHandle, WM_MOUSEMOVE, 0, MAKELPARAM(pt.x, pt.y), static_cast<DWORD>(GetMessageTime()), {}};
    UpdateTooltip(&relay);
}

void TChromeTabs::Impl::DragTo(TChromeTab* t, int mouseX) {
    const tablayout::Metrics m = GetMetrics();
    const tablayout::Row row = CurrentRow();
    const int n = self->Tabs.Count(), w = row.tabWidth;
    TChromeTabVisual& v = *t->FVisual;
    const double first = row.X(0, m), last = row.X(n - 1, m);
    // Setting x and toX together keeps the tab with the mouse instead of easing after it, within
    // the span from the first place to the last.
    v.x = v.toX = std::clamp(mouseX - dragGrab, first, last);
    v.moving = false;
    // The nearest place, so tabs swap at the halfway point: with a width of 100, an offset of 149
    // from the first place gives index 1 and 150 gives 2.
    const int target = std::clamp(static_cast<int>(std::floor((v.x - first) / w + 0.5)), 0, n - 1);
    const int cur = self->Tabs.IndexOf(t);
    if (target != cur) MoveTab(cur, target);
    Changed(&self->Options.Animation.MovementAnimations.TabMove);
}

// Finds the tab through pressId, so callers clear that only afterwards. The drop handler hears of
// a changed index only: a tab dragged from 2 to 4 and back to 2 reports nothing.
void TChromeTabs::Impl::EndDrag() {
    if (!dragging) return;
    dragging = false;
    TChromeTab* t = self->Tabs.FindByID(pressId);
    if (!t) return;
    // No place in the row equals this, so a check for an unchanged target, as in Retarget, cannot
    // take the tab as already home.
    t->FVisual->toX = -1e9;  // make Layout send it home
    Changed(&self->Options.Animation.MovementAnimations.TabMove);
    const int now = self->Tabs.IndexOf(t);
    if (now != dragStartIndex && self->OnTabDragDrop) self->OnTabDragDrop(self, t, dragStartIndex, now);
}

void TChromeTabs::Impl::CloseByUser(TChromeTab* t) {
    // Read now because the handler may delete the tab, after which t must not be touched.
    const int id = t->FId;
    // Taken before the tab goes: when five tabs of 120 become four with room for 150 each,
    // LayoutRow still gives 120.
    holdWidth = CurrentRow().tabWidth;
    bool close = true;
    if (self->OnButtonCloseTabClick) self->OnButtonCloseTabClick(self, t, close);
    // The handler may have removed it already.
    if (close) self->Tabs.DeleteTab(self->Tabs.IndexOf(self->Tabs.FindByID(id)), false);
}

void TChromeTabs::Impl::MouseUp(POINT pt) {
    const Press was = press;
    const int id = pressId;
    if (was == Press::middle) return;  // the middle button's press is its own
    // ReleaseCapture sends WM_CAPTURECHANGED at once. With press already none, CaptureLost returns
    // early and leaves the drag and pressId to this method.
    press = Press::none;
    if (GetCapture() == self->FHandle) ReleaseCapture();
    if (was == Press::tab) EndDrag();
    pressId = -1;
    // Tested only after EndDrag, which may have changed the row.
    const TChromeTabsHit h = Hit(pt);
    TChromeTab* t = self->Tabs.Items(h.TabIndex);
    if (was == Press::close && h.Kind == TChromeTabsHitKind::htCloseButton && t && t->FId == id) {
        CloseByUser(t);
    } else if (was == Press::add && h.Kind == TChromeTabsHitKind::htAddButton) {
        bool handled = false;
        if (self->OnButtonAddClick) self->OnButtonAddClick(self, handled);
        // Unless a handler reports the click as handled, the strip adds a tab itself and activates
        // it.
        if (!handled) self->SetActiveTab(self->Tabs.Add());
    }
    UpdateHot(pt);
    InvalidateRect(self->FHandle, nullptr, FALSE);
}

// The whole tab counts, not just its cross. A press already under way is left alone.
void TChromeTabs::Impl::MiddleDown(POINT pt) {
    if (press != Press::none) return;
    TChromeTab* t = self->Tabs.Items(Hit(pt).TabIndex);
    if (!t) return;
    press = Press::middle, pressId = t->FId;
    SetCapture(self->FHandle);
}

void TChromeTabs::Impl::MiddleUp(POINT pt) {
    if (press != Press::middle) return;
    const int id = pressId;
    press = Press::none, pressId = -1;
    if (GetCapture() == self->FHandle) ReleaseCapture();
    TChromeTab* t = self->Tabs.Items(Hit(pt).TabIndex);
    // Released on the tab it was pressed on: closed as by its cross.
    if (t && t->FId == id) CloseByUser(t);
    UpdateHot(pt);
    InvalidateRect(self->FHandle, nullptr, FALSE);
}

// With tabs 40 wide, a notch of 120 away from the user lowers the offset by 120, stopping at 0;
// the other way it stops at maxScroll. Nothing happens while all tabs fit.
void TChromeTabs::Impl::Wheel(int delta) {
    const tablayout::Row row = CurrentRow();
    if (row.maxScroll <= 0 || delta == 0) return;
    // Three tabs a notch, towards the row's start when the wheel turns away from the user.
    const double next = std::clamp(scroll - static_cast<double>(delta) * 3 * row.tabWidth / WHEEL_DELTA, 0.0, row.maxScroll);
    if (next == scroll) return;
    scroll = next;
    // Otherwise the next LayoutRow would pull the active tab back into view and undo the
    // scrolling.
    followActive = false;
    Changed(nullptr);
    POINT pt;
    GetCursorPos(&pt);
    ScreenToClient(self->FHandle, &pt);
    // The row has moved under a mouse that may be still, so the hover is worked out again from the
    // cursor's position.
    if (press == Press::none) UpdateHot(pt);
}

void TChromeTabs::Impl::MouseLeave() {
    tracking = false;
    if (press == Press::none) SetHot(-1, false, false);
    // Ends the hold set by CloseByUser, and the tabs ease to the width the row now allows.
    if (holdWidth) {
        holdWidth = 0;
        Changed(&self->Options.Animation.MovementAnimations.TabDelete);
    }
    UpdateTooltip(nullptr);
}

// Ends a press whose release will not arrive. A dragged tab keeps the index it has reached, and
// EndDrag runs while pressId still names it.
void TChromeTabs::Impl::CaptureLost() {
    if (press == Press::none) return;
    if (press == Press::tab) EndDrag();
    press = Press::none;
    pressId = -1;
    InvalidateRect(self->FHandle, nullptr, FALSE);
}

// The system's own move loop, so the window snaps and moves as from its caption.
void TChromeTabs::Impl::StartWindowMove(POINT pt) {
    HWND root = GetAncestor(self->FHandle, GA_ROOT);
    if (GetCapture() == self->FHandle) ReleaseCapture();
    POINT now = pt;
    // Converted before the window moves, since the same client point would map elsewhere
    // afterwards.
    ClientToScreen(self->FHandle, &now);
    if (!IsZoomed(root)) {
        // The loop starts from here: bring the window along for the way already dragged.
        RECT wr;
        GetWindowRect(root, &wr);
        // Pressed at screen x 500 and now at 506, the window shifts 6 to the right, so the seized
        // point is under the mouse again.
        SetWindowPos(root, nullptr, wr.left + now.x - downScreen.x, wr.top + now.y - downScreen.y, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    // HTCAPTION in the low bits makes this a mouse move from the caption instead of the menu's
    // keyboard move. The call returns when the loop ends.
    SendMessageW(root, WM_SYSCOMMAND, SC_MOVE | HTCAPTION, MAKELPARAM(now.x, now.y));
}

// One tool, moved onto the tab under the mouse with that tab's whole caption.
void TChromeTabs::Impl::UpdateTooltip(const MSG* relay) {
    if (!self->FHandle) return;
    // No relay, or a press under way, means no tab, which empties the tool below.
    TChromeTab* t = relay && press == Press::none ? self->Tabs.FindByID(hotId) : nullptr;
    if (!tooltip) {
        if (!t) return;
        tooltip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP,
                                  CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, self->FHandle, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
        if (!tooltip) return;
        TTTOOLINFOW ti{};
        ti.cbSize = sizeof(ti);
        ti.hwnd = self->FHandle;
        ti.uId = 1;
        ti.lpszText = const_cast<wchar_t*>(L"");
        SendMessageW(tooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
        // Setting a width lets long captions wrap onto several lines.
        SendMessageW(tooltip, TTM_SETMAXTIPWIDTH, 0, self->ScalePixels(480));
    }
    TTTOOLINFOW ti{};
    ti.cbSize = sizeof(ti);
    ti.hwnd = self->FHandle;
    ti.uId = 1;
    const int id = t ? t->FId : -1;
    const std::wstring& text = t ? t->FCaption : std::wstring();
    // Updates only for another tab or a changed caption, so moves within one tab do not hide the
    // tip being shown.
    if (id != tipId || (t && tipText != text)) {
        SendMessageW(tooltip, TTM_POP, 0, 0);
        const RECT r = t ? self->TabRect(t->Index()) : RECT{};
        ti.rect = r;
        SendMessageW(tooltip, TTM_NEWTOOLRECTW, 0, reinterpret_cast<LPARAM>(&ti));
        tipText = text;
        ti.lpszText = const_cast<wchar_t*>(tipText.c_str());
        SendMessageW(tooltip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&ti));
        tipId = id;
    }
    if (relay && t) SendMessageW(tooltip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(relay));
}

// Forgetting the id and text makes the next UpdateTooltip build the window and fill the tool
// afresh.
void TChromeTabs::Impl::DestroyTooltip() {
    if (tooltip) DestroyWindow(tooltip);
    tooltip = nullptr;
    tipId = -1;
    tipText.clear();
}

} // namespace ui
