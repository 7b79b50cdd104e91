// Painting the strip: each frame is drawn into a premultiplied back buffer (so the strip can
// lie on glass) and copied to the window.
#include <windows.h>

#include <uxtheme.h>

#include <algorithm>
#include <cmath>

#include "ui/chrometabs_impl.h"

namespace ui {

using namespace raster;
using tabstrip::Press;
using tabstrip::Slot;

namespace {
RECT ToRect(const tablayout::Box& b) { return RECT{b.left, b.top, b.right, b.bottom}; }
} // namespace

// Returns true only with a back buffer of exactly w by h pixels. An equal size reuses the old one,
// last frame included; another size drops it first, so a failure on the way leaves buffer null and
// the next call starts again.
bool TChromeTabs::Impl::EnsureBuffer(int w, int h) {
    if (w <= 0 || h <= 0) return false;
    if (buffer && buffer->dib.width == w && buffer->dib.height == h) return true;
    buffer.reset();
    std::unique_ptr<tabstrip::BackBuffer> b;
    {
        ScopedDC screen(nullptr, GetDC(nullptr));
        b = std::make_unique<tabstrip::BackBuffer>(screen.get());
    }
    if (!b->dc) return false;
    b->dib = CreateDib32(w, h, b->dc.get());
    if (!b->dib) return false;
    // Render writes through dib.bits and BitBlt reads through the dc, so the bitmap must be
    // selected into that dc for both to see the same pixels.
    b->selected = std::make_unique<ScopedSelect>(b->dc.get(), b->dib.bitmap.get());
    buffer = std::move(b);
    return true;
}

// BeginPaint and EndPaint run even when nothing is drawn: they validate the update region, and
// without them Windows would keep sending WM_PAINT.
void TChromeTabs::Impl::Paint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(self->FHandle, &ps);
    const RECT rc = Client();
    RECT clip;
    if (IntersectRect(&clip, &ps.rcPaint, &rc) && EnsureBuffer(rc.right, rc.bottom)) {
        const double start = tabstrip::NowMs();
        Render(clip);
        BitBlt(dc, clip.left, clip.top, clip.right - clip.left, clip.bottom - clip.top, buffer->dc.get(), clip.left,
               clip.top, SRCCOPY);
        auto& stats = self->FStats;
        ++stats.Paints;
        // Samples stop at 100000 so the vectors stay bounded, while Paints goes on counting.
        if (stats.PaintMicroseconds.size() < 100000) {
            stats.PaintMicroseconds.push_back((tabstrip::NowMs() - start) * 1000.0);
            stats.PaintStartMs.push_back(start);
        }
    }
    EndPaint(self->FHandle, &ps);
}

void TChromeTabs::Impl::DrawSpinner(Canvas& cv, const RECT& r, const tablayout::Metrics& m, double now) {
    const double t = now - spinEpoch;
    const double cx = (r.left + r.right) / 2.0, cy = (r.top + r.bottom) / 2.0;
    // At scale 1 a 16 px box gives radius 8 - 1 - 0.5 = 6.5; with the half stroke of 1 the arc
    // reaches 7.5 and stays inside the box that InvalidateSpinners marks.
    const double half = 1.0 * m.s, radius = (r.right - r.left) / 2.0 - half - 0.5 * m.s;
    // A turning arc that grows and shrinks, like the browser's own loading mark.
    const double rot = std::fmod(t / 1100.0, 1.0) * 2 * kPi;
    // The arc spans 0.12 of a circle at t = 0 and 0.75 at t = 850, half of the 1700 ms cycle. Each
    // period also adds a whole turn to the start angle, so the fmod wrap causes no jump.
    const double sweep = (0.12 + 0.63 * (0.5 - 0.5 * std::cos(2 * kPi * std::fmod(t / 1700.0, 1.0)))) * 2 * kPi;
    const double a0 = rot + std::fmod(t / 1700.0, 1.0) * 2 * kPi;
    FillPolygon(cv, ArcStroke(cx, cy, radius, half, a0, a0 + sweep), Solid(Pre(self->LookAndFeel.Spinner.Color, 255)));
}

void TChromeTabs::Impl::DrawCross(Canvas& cv, const RECT& r, bool hot, bool pressed, const tablayout::Metrics& m) {
    const auto& lf = self->LookAndFeel.CloseButton;
    const double cx = (r.left + r.right) / 2.0, cy = (r.top + r.bottom) / 2.0;
    if (hot || pressed)
        FillPolygon(cv, Circle(cx, cy, (r.right - r.left) / 2.0),
                    Solid(Pre(lf.CircleHot, pressed ? lf.CirclePressedAlpha : lf.CircleHotAlpha)));
    const double a = 4.0 * m.s, half = 0.75 * m.s;
    const uint32_t c = Pre(hot || pressed ? lf.CrossHot : lf.Cross, 255);
    // Both bars go into one call: where they cross, the winding is 2 and is capped to full cover,
    // so the overlap is not blended twice.
    FillPolygons(cv, {ThickLine({cx - a, cy - a}, {cx + a, cy + a}, half), ThickLine({cx - a, cy + a}, {cx + a, cy - a}, half)},
                 Solid(c));
}

void TChromeTabs::Impl::DrawTab(Canvas& cv, Slot& s, const tablayout::Metrics& m, double now, bool isActive, bool hot) {
    TChromeTabVisual& v = Vis(s);
    if (v.w < 0.5) return;
    const auto& lf = self->LookAndFeel.Tabs;
    const TChromeTabsTabLook& look = isActive ? lf.Active : hot ? lf.Hot : lf.NotActive;
    const auto& st = look.Style;
    // Both edges are rounded, not the width, so tabs that share a fractional edge also share the
    // pixel: x 10.4 and w 20.3 give 10 to 31, and a neighbour at 30.7 starts at 31.
    const double x = std::round(v.x), w = std::round(v.x + v.w) - x;
    if (isActive) {
        if (st.OutlineAlpha > 0) {
            FillPolygon(cv, TabShape(x - 1, w + 2, m.top - 1, m.bottom, m.radius + 1, m.flare - 1),
                        Solid(Pre(st.OutlineColor, st.OutlineAlpha)));
        }
        FillPolygon(cv, TabShape(x, w, m.top, m.bottom, m.radius, m.flare),
                    Gradient(st.StartColor, st.StartAlpha, st.StopColor, st.StopAlpha, m.top, m.bottom));
    } else if (st.StartAlpha || st.StopAlpha) {
        // Hovered tabs sit a little inside their slot, clear of the neighbours' separators.
        const double in = std::min(2.0 * m.s, w / 4);
        // The inset is at most a quarter of the width, so a 6 px tab loses 1.5 on each side and
        // still keeps 3.
        FillPolygon(cv, TabShape(x + in, w - 2 * in, m.top + in, m.bottom - in, m.radius - 1, 0),
                    Gradient(st.StartColor, st.StartAlpha, st.StopColor, st.StopAlpha, m.top, m.bottom));
    }
    const tablayout::TabParts p = PartsOf(m, s);
    const RECT limit = ToRect(p.tab);
    if (p.icon) {
        if (s.tab)
            BlendImage(cv, s.tab->FImages->Image(s.tab->FImageIndex, m.icon), p.iconRect.left, p.iconRect.top, limit);
        else
            BlendImage(cv, s.ghost->icon, p.iconRect.left, p.iconRect.top, limit);
    }
    if (p.spinner) DrawSpinner(cv, ToRect(p.iconRect), m, now);  // over the icon when both show
    if (p.text) {
        // A closing tab has no caption to ask for and goes on with the mask already in v.text.
        if (s.tab) EnsureText(v, s.tab->FCaption, m);
        DrawText(cv, v.text, p.textX0, p.textX1, (m.top + m.bottom) / 2, look.TextColor, m);
    }
    if (p.cross) {
        const bool mine = s.tab && s.tab->FId == pressId;
        // The cross looks pressed only while the pointer is still on the cross where the press
        // began. During a press, other crosses do not light up.
        const bool pressedHere = press == Press::close && mine && hotClose;
        DrawCross(cv, ToRect(p.crossRect),
                  s.tab && s.tab->FId == hotId && hotClose && (press == Press::none || pressedHere), pressedHere, m);
    }
}

// An empty rectangle means no button. The right edge comes from where the slots are drawn now,
// closing ones included, so the button slides along with the animation instead of jumping to its
// final place.
RECT TChromeTabs::Impl::AddRect(const tablayout::Metrics& m) const {
    if (self->Options.Display.AddButton.Visibility == TAddButtonVisibility::avNone) return RECT{};
    double right = m.offL;
    for (auto& s : slots) right = std::max(right, Vis(s).x + Vis(s).w);
    int x = static_cast<int>(std::lround(right)) + static_cast<int>(6 * m.s);
    // A scrolled row keeps the button at the strip's end.
    x = std::min(x, static_cast<int>(Client().right) - m.offR - m.addW + static_cast<int>(6 * m.s));
    const int cy = (m.top + m.bottom) / 2;
    return RECT{x, cy - m.add / 2, x + m.add, cy - m.add / 2 + m.add};
}

// Later layers cover earlier ones: background, separators, resting tabs, the active tab, a dragged
// tab, the add button.
void TChromeTabs::Impl::Render(RECT clip) {
    const tablayout::Metrics m = GetMetrics();
    const double now = tabstrip::NowMs();
    Canvas cv{buffer->dib.bits, buffer->dib.width, buffer->dib.height, clip};
    if (self->Options.Display.TabContainer.TransparentBackground) {
        // Whatever lies behind: the parent paints its background here. Glass is painted
        // black with alpha 0, so the strip's own alpha is what the glass shows through.
        for (int y = clip.top; y < clip.bottom; ++y) std::fill_n(&cv.at(clip.left, y), clip.right - clip.left, 0u);
        DrawThemeParentBackground(self->FHandle, buffer->dc.get(), &clip);
        // GDI may still hold the background in its batch; it must reach the bitmap before the code
        // below blends into the same memory directly.
        GdiFlush();
    } else {
        const uint32_t bg = Pre(self->LookAndFeel.TabsContainer.Color, 255);
        for (int y = clip.top; y < clip.bottom; ++y) std::fill_n(&cv.at(clip.left, y), clip.right - clip.left, bg);
    }
    // Separators between neighbours that are neither active nor hovered.
    const uint32_t sepColor = Pre(self->LookAndFeel.Tabs.NotActive.TextColor, 70);
    const int sh = std::max(1, (m.bottom - m.top) * 9 / 20);
    const int sy = (m.top + m.bottom) / 2 - sh / 2;
    auto plain = [&](const Slot* s) {
        return s && s->tab && s->tab != active && s->tab->FId != hotId && !(dragging && s->tab->FId == pressId);
    };
    // Each separator stands at the left edge of slot i, so the first slot has none. The inner
    // search steps over closing tabs, so that the state of the nearest live neighbour decides.
    for (size_t i = 1; i < slots.size(); ++i) {
        const Slot* prev = nullptr;
        for (size_t j = i; j-- > 0;)
            if (slots[j].tab) {
                prev = &slots[j];
                break;
            }
        if (!plain(&slots[i]) || !plain(prev)) continue;
        const int x = static_cast<int>(std::lround(Vis(slots[i]).x));
        if (x < clip.left - m.sep || x > clip.right + m.sep) continue;
        FillPolygon(cv, RectPoly(x - m.sep / 2.0, sy, x - m.sep / 2.0 + m.sep, sy + sh), Solid(sepColor));
    }
    Slot* activeSlot = nullptr;
    Slot* dragSlot = nullptr;
    for (auto& s : slots) {
        // The active tab is tested first, so when it is the one being dragged it is drawn as
        // active and dragSlot stays null.
        if (s.tab && s.tab == active) {
            activeSlot = &s;
            continue;
        }
        if (dragging && s.tab && s.tab->FId == pressId) {
            dragSlot = &s;
            continue;
        }
        // A scrolled row has tabs far outside the strip: nothing of them to draw.
        const TChromeTabVisual& v = Vis(s);
        if (v.x + v.w + m.flare < clip.left || v.x - m.flare > clip.right) continue;
        DrawTab(cv, s, m, now, false, s.tab && s.tab->FId == hotId);
    }
    if (activeSlot) DrawTab(cv, *activeSlot, m, now, true, false);
    if (dragSlot) DrawTab(cv, *dragSlot, m, now, false, true);
    const RECT ar = AddRect(m);
    if (!IsRectEmpty(&ar)) {
        const double cx = (ar.left + ar.right) / 2.0, cy = (ar.top + ar.bottom) / 2.0;
        const auto& cb = self->LookAndFeel.CloseButton;
        if (hotAdd)
            FillPolygon(cv, Circle(cx, cy, m.add / 2.0),
                        Solid(Pre(cb.CircleHot, press == Press::add ? cb.CirclePressedAlpha : cb.CircleHotAlpha)));
        // At scale 1 the arms are 6 long and t is round(1.5) / 2 = 1, so the bars are 2 px thick
        // and, with the rounded centre, lie on whole pixels.
        const double a = std::round(6 * m.s), t = std::max(1.0, std::round(1.5 * m.s)) / 2;
        const double px = std::round(cx), py = std::round(cy);
        const uint32_t c = Pre(cb.Cross, 255);
        FillPolygons(cv, {RectPoly(px - a, py - t, px + a, py + t), RectPoly(px - t, py - a, px - t + 2 * t, py - t),
                          RectPoly(px - t, py + t, px + t, py + a)},
                     Solid(c));
    }
}

// Marks just the icon boxes, found through the same PartsOf that DrawTab uses. Paint's clip is the
// bounding box of all marked areas, so two spinners far apart also redraw what lies between them.
void TChromeTabs::Impl::InvalidateSpinners() {
    const tablayout::Metrics m = GetMetrics();
    for (auto& s : slots)
        if (s.tab && s.tab->FSpinner == TSpinnerState::tssRenderedDownload) {
            const tablayout::TabParts p = PartsOf(m, s);
            if (p.spinner) {
                const RECT r = ToRect(p.iconRect);
                InvalidateRect(self->FHandle, &r, FALSE);
            }
        }
}

} // namespace ui
