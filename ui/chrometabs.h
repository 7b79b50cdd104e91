// TChromeTabs: the browser-style tab strip of the game browser. A child window that draws its
// tabs itself (double-buffered, with alpha so it can sit on glass), animates tab movement on a
// timer that runs only while something moves or spins, and reports the user's actions through
// its events.
//
// Sizes in Options are in 96-DPI pixels; the strip scales them to the system DPI (ScalePixels).
// The strip's own bounds (SetBounds, SetHeight) are device pixels, like every window's.
#pragma once
#include <windows.h>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/chrometabs_options.h"
#include "ui/controls.h"
#include "ui/imglist.h"

namespace ui {

// The class library's sky blue.
constexpr COLORREF clSkyBlue = RGB(0xA6, 0xCA, 0xF0);

// Colours of one tab state; the fill runs top to bottom from StartColor to StopColor.
struct TChromeTabsStyle {
    COLORREF StartColor = RGB(255, 255, 255);
    COLORREF StopColor = RGB(255, 255, 255);
    BYTE StartAlpha = 255;
    BYTE StopAlpha = 255;
    COLORREF OutlineColor = RGB(180, 186, 194);
    BYTE OutlineAlpha = 255;
};

struct TChromeTabsTabLook {
    TChromeTabsStyle Style;
    COLORREF TextColor = RGB(32, 33, 36);
};

struct TChromeTabsLookAndFeel {
    struct {
        TChromeTabsTabLook Active, NotActive, Hot;
    } Tabs;
    struct {
        // Used when the background is not transparent.
        COLORREF Color = RGB(222, 225, 230);
    } TabsContainer;
    struct {
        COLORREF Cross = RGB(95, 99, 104);
        COLORREF CrossHot = RGB(32, 33, 36);
        COLORREF CircleHot = RGB(0, 0, 0);  // drawn with low alpha behind the cross
        BYTE CircleHotAlpha = 30;
        BYTE CirclePressedAlpha = 55;
    } CloseButton;
    struct {
        COLORREF Color = RGB(26, 115, 232);
    } Spinner;
    TChromeTabsLookAndFeel();
};

class TChromeTabs;
struct TChromeTabVisual;
namespace tabstrip {
class Accessible;
}

class TChromeTab {
public:
    ~TChromeTab();
    TChromeTab(const TChromeTab&) = delete;
    TChromeTab& operator=(const TChromeTab&) = delete;

    // Given by the strip: from 0, unique within the strip, never reused.
    int ID() const { return FId; }
    int Index() const;
    TChromeTabs* Owner() const { return FOwner; }
    bool Active() const;

    // The caller's own value; the strip never reads it.
    void* Data = nullptr;

    const std::wstring& Caption() const { return FCaption; }
    void SetCaption(const std::wstring& caption);
    TCustomImageList* CustomImages() const { return FImages; }
    void SetCustomImages(TCustomImageList* images);
    int ImageIndex() const { return FImageIndex; }
    void SetImageIndex(int index);
    TSpinnerState SpinnerState() const { return FSpinner; }
    void SetSpinnerState(TSpinnerState state);

private:
    friend class TChromeTabs;
    friend class TChromeTabsList;
    TChromeTab(TChromeTabs* owner, int id);
    TChromeTabs* FOwner;
    int FId;
    std::wstring FCaption;
    TCustomImageList* FImages = nullptr;
    int FImageIndex = -1;
    TSpinnerState FSpinner = TSpinnerState::tssNone;
    std::unique_ptr<TChromeTabVisual> FVisual;  // where it is drawn and where it goes
};

// The strip's tabs in display order.
class TChromeTabsList {
public:
    // Appends a tab (animated in); it becomes active only with Behaviour.ActivateNewTab.
    TChromeTab* Add(const std::wstring& caption = std::wstring());
    int Count() const { return static_cast<int>(FTabs.size()); }
    TChromeTab* operator[](int index) const { return Items(index); }
    TChromeTab* Items(int index) const;  // null outside 0..Count-1
    int IndexOf(const TChromeTab* tab) const;  // -1 when not in the strip
    TChromeTab* FindByID(int id) const;  // null when there is none
    // Removes a tab; deleteNow skips the closing animation. The tab object is freed before
    // this returns. Deleting the active tab first activates a neighbour (OnActiveTabChanging
    // runs with the deleted tab as the old one; Allow cannot keep it).
    void DeleteTab(int index, bool deleteNow = false);
    void Move(int oldIndex, int newIndex);  // animated; out-of-range indices do nothing
    void Clear();  // every tab at once, without events

private:
    friend class TChromeTabs;
    explicit TChromeTabsList(TChromeTabs* owner) : FOwner(owner) {}
    TChromeTabs* FOwner;
    std::vector<std::unique_ptr<TChromeTab>> FTabs;
};

// What lies under a point of the strip.
enum class TChromeTabsHitKind { htBackground, htTab, htCloseButton, htAddButton };
struct TChromeTabsHit {
    TChromeTabsHitKind Kind = TChromeTabsHitKind::htBackground;
    int TabIndex = -1;
};

// Counters for the benchmark and tests: what the strip did, not how long it took.
struct TChromeTabsStats {
    uint64_t TimerTicks = 0;  // WM_TIMER messages handled
    uint64_t Paints = 0;      // WM_PAINT messages that drew
    uint64_t Frames = 0;      // animation frames rendered
    std::vector<double> PaintMicroseconds;  // one per drawing WM_PAINT, at most 100000 kept
    std::vector<double> PaintStartMs;       // when each of those began (performance counter)
};

class TChromeTabs : public TWinControl {
public:
    explicit TChromeTabs(TWinControl* parent = nullptr);
    ~TChromeTabs() override;

    TChromeTabsList Tabs;
    TChromeTabsOptions Options;
    TChromeTabsLookAndFeel LookAndFeel;

    TChromeTab* ActiveTab() const;
    int ActiveTabIndex() const;  // -1 when no tab is active
    // Raises OnActiveTabChanging; false when the handler refused or the tab is not ours.
    bool SetActiveTab(TChromeTab* tab);
    bool SetActiveTabIndex(int index);

    // Sender, old tab (null when none), new tab (null when none), var Allow (starts true).
    std::function<void(TChromeTabs* sender, TChromeTab* oldTab, TChromeTab* newTab, bool& allow)>
        OnActiveTabChanging;
    // After the active tab changed.
    std::function<void(TChromeTabs* sender, TChromeTab* tab)> OnActiveTabChanged;
    // Sender, var Handled (starts false; false lets the strip add and activate a tab itself).
    std::function<void(TChromeTabs* sender, bool& handled)> OnButtonAddClick;
    // Sender, tab, var Close (starts true; true lets the strip delete the tab, animated).
    std::function<void(TChromeTabs* sender, TChromeTab* tab, bool& close)> OnButtonCloseTabClick;
    // The help text of a tab's accessible object (empty when unbound): what the strip's owner
    // knows of the tab beyond what the strip shows.
    std::function<void(TChromeTabs* sender, TChromeTab* tab, std::wstring& help)> OnGetTabHelp;
    // The strip's context menu is asked for (right click, the menu key): the tab under it, or
    // null for the background or the keyboard; where to show it, in screen pixels.
    std::function<void(TChromeTabs* sender, TChromeTab* tab, POINT screenPoint)> OnTabContextMenu;
    // After a drag moved a tab from one index to another.
    std::function<void(TChromeTabs* sender, TChromeTab* tab, int oldIndex, int newIndex)> OnTabDragDrop;

    // Placement in the parent, device pixels.
    int Left() const { return FBounds.left; }
    int Top() const { return FBounds.top; }
    int Width() const { return FBounds.right - FBounds.left; }
    int Height() const { return FBounds.bottom - FBounds.top; }
    void SetHeight(int height);
    // A 96-DPI length in device pixels at the system DPI.
    int ScalePixels(int designPixels) const;
    int Dpi() const { return FDpi; }

    // Lays the tabs out again and repaints everything; call after changing Options or
    // LookAndFeel (the strip also does it whenever its size changes).
    void InvalidateAllControls();
    // Batches changes: no layout or painting until the matching EndUpdate.
    void BeginUpdate();
    void EndUpdate();

    // Where things are now (client coordinates), for hit tests and tests.
    RECT TabRect(int index) const;          // the tab's current (animated) bounds
    RECT CloseButtonRect(int index) const;  // empty when the tab shows no cross
    RECT AddButtonRect() const;             // empty when there is none
    TChromeTabsHit HitTest(POINT clientPoint) const;
    int TabWidth(int index) const { RECT r = TabRect(index); return r.right - r.left; }
    // The tab lies whole inside the strip (the row scrolls once even icon-only tabs do not fit).
    bool TabVisible(int index) const;
    int ScrollOffset() const;  // pixels the row is scrolled by
    bool Animating() const;      // some tab is still moving
    bool TimerRunning() const { return FTimerOn; }

    const TChromeTabsStats& Stats() const { return FStats; }
    void ResetStats() { FStats = TChromeTabsStats(); }

protected:
    void CreateParams(TCreateParams& params) override;
    void WndProc(TMessage& m) override;

private:
    friend class TChromeTab;
    friend class TChromeTabsList;
    friend class tabstrip::Accessible;
    struct Impl;
    std::unique_ptr<Impl> FImpl;
    int FDpi = 96;
    bool FTimerOn = false;
    TChromeTabsStats FStats;
};

} // namespace ui
