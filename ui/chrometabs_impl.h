// The strip's private state, shared by its parts: the tabs and their motions (chrometabs.cpp),
// text (chrometabs_text.cpp), painting (chrometabs_paint.cpp), input (chrometabs_input.cpp)
// and its accessibility object (chrometabs_access.cpp).
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "common/handles.h"
#include "ui/chrometabs.h"
#include "ui/chrometabs_layout.h"
#include "ui/chrometabs_raster.h"

namespace ui {

// Grey coverage of a line of text, drawn once and kept until the caption or font changes.
struct TextMask {
    std::wstring text;
    HFONT font = nullptr;  // the font it was drawn with (owned by the strip's fonts)
    int w = 0, h = 0;
    std::vector<uint8_t> cov;
};

struct TChromeTabVisual : tablayout::Motion {
    TextMask text;
};

namespace tabstrip {

double NowMs();

// A closed tab that still shrinks away: what it showed, without the tab.
struct Ghost {
    TChromeTabVisual vis;
    TImagePixels icon;
};

struct Slot {
    TChromeTab* tab = nullptr;
    std::unique_ptr<Ghost> ghost;
};

enum class Press { none, tab, close, add, background, middle };

// The UI font and a fallback with Chinese glyphs, made when first needed.
class TabFonts {
public:
    HFONT Ui(int dpi);
    // The UI font, or the fallback when the UI font lacks glyphs of the text.
    HFONT For(HDC dc, const std::wstring& text, int dpi);
    void Reset();

private:
    HFONT Fallback(int dpi);
    GdiObject<HFONT> FFont, FFallback;
    bool FFallbackTried = false;
};

// The bitmap every frame is drawn into before it goes to the screen.
struct BackBuffer {
    explicit BackBuffer(HDC screen) : dc(screen) {}
    MemoryDC dc;
    Dib32 dib;
    std::unique_ptr<ScopedSelect> selected;  // goes first: the bitmap leaves the DC before either is deleted
};

class Accessible;

} // namespace tabstrip

struct TChromeTabs::Impl : TImageListWatcher {
    explicit Impl(TChromeTabs* s);
    ~Impl();

    TChromeTabs* self;
    std::vector<tabstrip::Slot> slots;
    TChromeTab* active = nullptr;
    int nextId = 0;
    int updating = 0;
    UINT timerInterval = 0;

    int hotId = -1;  // tab under the mouse
    bool hotClose = false, hotAdd = false, tracking = false;
    tabstrip::Press press = tabstrip::Press::none;
    int pressId = -1;
    POINT downClient{}, downScreen{};
    bool dragging = false;
    double dragGrab = 0;
    int dragStartIndex = -1;
    // After a click on a cross the other tabs keep their width until the mouse leaves the
    // strip, so the next cross comes to lie under the mouse.
    int holdWidth = 0;
    // The row's scroll offset once even icon-only tabs do not fit; the next layout brings the
    // active tab into view when followActive is set.
    double scroll = 0;
    bool followActive = true;

    std::unique_ptr<tabstrip::BackBuffer> buffer;
    tabstrip::TabFonts fonts;
    double spinEpoch = tabstrip::NowMs();
    std::vector<TCustomImageList*> watched;
    HWND tooltip = nullptr;  // a child of the strip's, destroyed with it
    int tipId = -1;          // the tab whose caption the tooltip holds
    std::wstring tipText;
    tabstrip::Accessible* accessible = nullptr;  // ours while the window lives; clients may hold it longer

    // ----- tabs and motions (chrometabs.cpp) -----
    void ImageListChanged(TCustomImageList*) override;
    void ImageListDestroyed(TCustomImageList* list) override;
    void Watch(TCustomImageList* list);
    void PruneWatched();  // stops watching lists no tab uses any more
    void ReleaseResources();
    static TChromeTabVisual& Vis(tabstrip::Slot& s) { return s.tab ? *s.tab->FVisual : s.ghost->vis; }
    static const TChromeTabVisual& Vis(const tabstrip::Slot& s) { return s.tab ? *s.tab->FVisual : s.ghost->vis; }
    int SlotOf(const TChromeTab* t) const;
    RECT Client() const;
    tablayout::Metrics GetMetrics() const;
    tablayout::Row CurrentRow() const;  // the row as it stands, without moving the scroll
    // Gives every slot its place; anim (or none) says how the ones that change get there.
    void Layout(const TChromeTabsMovementAnimation* anim);
    bool Advance(double now);  // one step of every movement; true while something still moves
    bool AnyMoving() const;
    bool AnySpinning() const;
    void UpdateTimer();
    void Changed(const TChromeTabsMovementAnimation* anim);
    void Tick();
    bool HasImage(const TChromeTab* t) const;
    tablayout::TabParts PartsOf(const tablayout::Metrics& m, const tabstrip::Slot& s) const;
    tablayout::TabParts PartsOf(const tablayout::Metrics& m, const TChromeTab* t) const;
    void MoveTab(int from, int to);  // within the list, and its slot among the slots
    void Announce(DWORD event, const TChromeTab* t);  // tells accessibility clients (t: null for the list)

    // ----- text (chrometabs_text.cpp) -----
    void EnsureText(TChromeTabVisual& v, const std::wstring& caption, const tablayout::Metrics& m);
    void DrawText(raster::Canvas& cv, const TextMask& t, int x0, int x1, int cy, COLORREF color,
                  const tablayout::Metrics& m);

    // ----- painting (chrometabs_paint.cpp) -----
    bool EnsureBuffer(int w, int h);
    void Paint();  // WM_PAINT
    void Render(RECT clip);
    void DrawTab(raster::Canvas& cv, tabstrip::Slot& s, const tablayout::Metrics& m, double now, bool isActive, bool hot);
    void DrawSpinner(raster::Canvas& cv, const RECT& r, const tablayout::Metrics& m, double now);
    void DrawCross(raster::Canvas& cv, const RECT& r, bool hot, bool pressed, const tablayout::Metrics& m);
    RECT AddRect(const tablayout::Metrics& m) const;
    void InvalidateSpinners();

    // ----- input (chrometabs_input.cpp) -----
    TChromeTabsHit Hit(POINT pt) const;
    void SetHot(int id, bool close, bool add);
    void TrackLeave();
    void UpdateHot(POINT pt);
    void MouseDown(POINT pt, bool dbl);
    void MouseMove(POINT pt);
    void MouseUp(POINT pt);
    void MiddleDown(POINT pt);
    void MiddleUp(POINT pt);
    void Wheel(int delta);
    void MouseLeave();
    void CaptureLost();
    void DragTo(TChromeTab* t, int mouseX);
    void EndDrag();
    void StartWindowMove(POINT pt);
    // The cross's way: asks the window, then deletes unless told not to.
    void CloseByUser(TChromeTab* t);
    void UpdateTooltip(const MSG* relay);
    void DestroyTooltip();

    // ----- accessibility (chrometabs_access.cpp) -----
    LRESULT GetObject(WPARAM wParam, LPARAM lParam);
    void DisconnectAccessible();
};

} // namespace ui
