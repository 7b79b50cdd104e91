#include "ui/chrometabs.h"

#include <uxtheme.h>
#include <windowsx.h>

#include <algorithm>
#include <cmath>

namespace ui {

namespace {

constexpr UINT_PTR kAnimTimer = 1;
constexpr UINT kMoveInterval = 15;  // ms between frames while tabs move
constexpr UINT kSpinInterval = 30;  // ms between frames while only spinners turn
constexpr double kPi = 3.14159265358979323846;

double NowMs() {
    static LARGE_INTEGER freq = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return static_cast<double>(c.QuadPart) * 1000.0 / static_cast<double>(freq.QuadPart);
}

double Ease(TTabTransitionStyle style, double t) {
    t = std::clamp(t, 0.0, 1.0);
    switch (style) {
    case TTabTransitionStyle::ttEaseOutExpo: return t >= 1 ? 1 : 1 - std::pow(2.0, -10 * t);
    case TTabTransitionStyle::ttLinear: return t;
    default: return 1;
    }
}

struct PointF {
    double x, y;
};
using Polygon = std::vector<PointF>;

// Premultiplied colour with alpha 0..255.
uint32_t Pre(COLORREF c, double alpha) {
    alpha = std::clamp(alpha, 0.0, 255.0);
    auto ch = [&](int v) { return static_cast<uint32_t>(std::lround(v * alpha / 255.0)); };
    return (static_cast<uint32_t>(std::lround(alpha)) << 24) | (ch(GetRValue(c)) << 16) | (ch(GetGValue(c)) << 8) |
           ch(GetBValue(c));
}

inline uint32_t Over(uint32_t dst, uint32_t src, int cov /*0..256*/) {
    if (cov <= 0) return dst;
    uint32_t sa = ((src >> 24) * cov) >> 8;
    if (sa == 0) return dst;
    uint32_t inv = 255 - sa;
    uint32_t out = 0;
    for (int c = 0; c < 32; c += 8) {
        uint32_t s = (((src >> c) & 0xFF) * cov) >> 8;
        uint32_t d = (dst >> c) & 0xFF;
        uint32_t v = s + (d * inv + 127) / 255;
        out |= std::min<uint32_t>(v, 255) << c;
    }
    return out;
}

// A 32-bit premultiplied drawing surface with a clip rectangle.
struct Canvas {
    uint32_t* px = nullptr;
    int w = 0, h = 0;
    RECT clip{};
    uint32_t& at(int x, int y) { return px[static_cast<size_t>(y) * w + x]; }
};

// Fills polygons (non-zero winding) with exact-area antialiasing: each edge adds its signed
// coverage to an accumulation row, and a running sum along the row gives every pixel's cover.
template <class ColorAt>
void FillPolygons(Canvas& cv, const std::vector<Polygon>& polys, ColorAt colorAt) {
    double minX = 1e9, minY = 1e9, maxX = -1e9, maxY = -1e9;
    for (auto& p : polys)
        for (auto& pt : p) {
            minX = std::min(minX, pt.x), maxX = std::max(maxX, pt.x);
            minY = std::min(minY, pt.y), maxY = std::max(maxY, pt.y);
        }
    if (maxX <= minX || maxY <= minY) return;
    const int ox = static_cast<int>(std::floor(minX)), oy = static_cast<int>(std::floor(minY));
    const int bw = static_cast<int>(std::ceil(maxX)) - ox + 2, bh = static_cast<int>(std::ceil(maxY)) - oy;
    const int cy0 = std::max<int>(oy, cv.clip.top), cy1 = std::min<int>(oy + bh, cv.clip.bottom);
    const int cx0 = std::max<int>(ox, cv.clip.left), cx1 = std::min<int>(ox + bw, cv.clip.right);
    if (cy0 >= cy1 || cx0 >= cx1) return;
    static thread_local std::vector<float> acc;
    acc.assign(static_cast<size_t>(bw) * bh + 2, 0.f);
    auto line = [&](PointF p0, PointF p1) {
        p0.x -= ox, p1.x -= ox, p0.y -= oy, p1.y -= oy;
        if (std::fabs(p0.y - p1.y) < 1e-9) return;
        double dir = 1;
        if (p0.y > p1.y) std::swap(p0, p1), dir = -1;
        const double dxdy = (p1.x - p0.x) / (p1.y - p0.y);
        double x = p0.x;
        for (int y = std::max(0, static_cast<int>(p0.y)); y < std::min(bh, static_cast<int>(std::ceil(p1.y))); ++y) {
            const double ytop = std::max<double>(y, p0.y), ybot = std::min<double>(y + 1, p1.y);
            if (y > p0.y) x = p0.x + (y - p0.y) * dxdy;
            const double dy = ybot - ytop, xnext = x + dxdy * dy, d = dy * dir;
            float* row = &acc[static_cast<size_t>(y) * bw];
            const double xa = std::clamp(std::min(x, xnext), 0.0, bw - 1.0);
            const double xb = std::clamp(std::max(x, xnext), 0.0, bw - 1.0);
            // H(u): mean over the strip of how far u lies right of the edge. Column i is covered
            // by H(i+1) - H(i); the row stores the change of cover from one column to the next.
            auto H = [&](double u) {
                if (u <= xa) return 0.0;
                if (u >= xb) return u - 0.5 * (xa + xb);
                return (u - xa) * (u - xa) / (2 * (xb - xa));
            };
            const int ia = static_cast<int>(xa), ib = std::min(bw - 1, static_cast<int>(std::ceil(xb)));
            double prev = 0;
            for (int i = ia; i <= ib; ++i) {
                const double cover = H(i + 1) - H(i);
                row[i] += static_cast<float>(d * (cover - prev));
                prev = cover;
            }
            x = xnext;
        }
    };
    for (auto& p : polys)
        for (size_t i = 0; i < p.size(); ++i) line(p[i], p[(i + 1) % p.size()]);
    for (int y = cy0; y < cy1; ++y) {
        const float* row = &acc[static_cast<size_t>(y - oy) * bw];
        float sum = 0;
        int x = ox;
        for (; x < cx0; ++x) sum += row[x - ox];
        const uint32_t color = colorAt(y);
        for (; x < cx1; ++x) {
            sum += row[x - ox];
            const int cov = static_cast<int>(std::min(1.f, std::fabs(sum)) * 256.f + 0.5f);
            if (cov) cv.at(x, y) = Over(cv.at(x, y), color, cov);
        }
    }
}


template <class ColorAt>
void FillPolygon(Canvas& cv, const Polygon& p, ColorAt colorAt) {
    FillPolygons(cv, std::vector<Polygon>{p}, colorAt);
}

auto Solid(uint32_t c) {
    return [c](int) { return c; };
}

// Appends the points of an arc (radians, y down) from a0 to a1.
void AddArc(Polygon& p, double cx, double cy, double r, double a0, double a1) {
    const int n = std::max(2, static_cast<int>(std::ceil(std::fabs(a1 - a0) * r / 1.2)));
    for (int i = 0; i <= n; ++i) {
        const double a = a0 + (a1 - a0) * i / n;
        p.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
    }
}

Polygon RectPoly(double x0, double y0, double x1, double y1) { return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}; }

Polygon Circle(double cx, double cy, double r) {
    Polygon p;
    AddArc(p, cx, cy, r, 0, 2 * kPi);
    p.pop_back();
    return p;
}

// A tab: rounded top corners of radius r, and with flare > 0 bottom corners that curve outwards
// into the line below the strip.
Polygon TabShape(double x, double w, double y0, double y1, double r, double flare) {
    Polygon p;
    r = std::max(0.0, std::min({r, w / 2, (y1 - y0) / 2}));
    flare = std::max(0.0, std::min(flare, y1 - y0 - r));
    if (flare > 0)
        AddArc(p, x - flare, y1 - flare, flare, kPi / 2, 0);
    else
        p.push_back({x, y1});
    AddArc(p, x + r, y0 + r, r, kPi, 1.5 * kPi);
    AddArc(p, x + w - r, y0 + r, r, 1.5 * kPi, 2 * kPi);
    if (flare > 0)
        AddArc(p, x + w + flare, y1 - flare, flare, kPi, kPi / 2);
    else
        p.push_back({x + w, y1});
    return p;
}

Polygon ThickLine(PointF a, PointF b, double half) {
    double dx = b.x - a.x, dy = b.y - a.y, len = std::hypot(dx, dy);
    if (len <= 0) return {};
    double nx = -dy / len * half, ny = dx / len * half;
    return {{a.x + nx, a.y + ny}, {b.x + nx, b.y + ny}, {b.x - nx, b.y - ny}, {a.x - nx, a.y - ny}};
}

Polygon ArcStroke(double cx, double cy, double r, double half, double a0, double a1) {
    Polygon p;
    AddArc(p, cx, cy, r + half, a0, a1);
    Polygon inner;
    AddArc(inner, cx, cy, r - half, a1, a0);
    p.insert(p.end(), inner.begin(), inner.end());
    return p;
}

void BlendImage(Canvas& cv, const TImagePixels& img, int x, int y, RECT limit) {
    IntersectRect(&limit, &limit, &cv.clip);
    for (int iy = 0; iy < img.Height; ++iy) {
        const int py = y + iy;
        if (py < limit.top || py >= limit.bottom) continue;
        for (int ix = 0; ix < img.Width; ++ix) {
            const int px = x + ix;
            if (px < limit.left || px >= limit.right) continue;
            const uint32_t s = img.Pixels[static_cast<size_t>(iy) * img.Width + ix];
            if (s >> 24) cv.at(px, py) = Over(cv.at(px, py), s, 256);
        }
    }
}

int CALLBACK FontFound(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
    *reinterpret_cast<bool*>(found) = true;
    return 0;
}

// Grey coverage of a line of text, drawn once and kept until the caption or font changes.
struct TextMask {
    std::wstring text;
    HFONT font = nullptr;
    int w = 0, h = 0;
    std::vector<uint8_t> cov;
};

} // namespace

struct TChromeTabVisual {
    double x = 0, w = 0;  // where it is drawn now
    double fromX = 0, fromW = 0, toX = 0, toW = 0;
    double start = 0, duration = 0;
    TTabTransitionStyle style = TTabTransitionStyle::ttNone;
    bool moving = false;
    bool placed = false;
    TextMask text;
};

namespace {

// A closed tab that still shrinks away: what it showed, without the tab.
struct Ghost {
    TChromeTabVisual vis;
    TImagePixels icon;
};

struct Slot {
    TChromeTab* tab = nullptr;
    std::unique_ptr<Ghost> ghost;
};

enum class Press { none, tab, close, add, background };

struct Metrics {
    double s = 1;
    int top = 0, bottom = 0;
    int minW = 25, maxW = 200, offL = 0, offR = 0;
    int icon = 16, padL = 10, padR = 8, gap = 6, cross = 18, addW = 0, add = 28;
    double radius = 8, flare = 6;
    int autoHide = 20, fade = 24, sep = 1;
};

} // namespace

struct TChromeTabs::Impl : TImageListWatcher {
    explicit Impl(TChromeTabs* s) : self(s) {}
    ~Impl() { ReleaseResources(); }

    TChromeTabs* self;
    std::vector<Slot> slots;
    TChromeTab* active = nullptr;
    int nextId = 0;
    int updating = 0;
    UINT timerInterval = 0;

    int hotId = -1;  // tab under the mouse
    bool hotClose = false, hotAdd = false, tracking = false;
    Press press = Press::none;
    int pressId = -1;
    POINT downClient{}, downScreen{};
    bool dragging = false;
    double dragGrab = 0;
    int dragStartIndex = -1;
    // After a click on a cross the other tabs keep their width until the mouse leaves the
    // strip, so the next cross comes to lie under the mouse.
    int holdWidth = 0;

    HDC memDC = nullptr;
    HBITMAP bmp = nullptr;
    HGDIOBJ oldBmp = nullptr;
    uint32_t* bits = nullptr;
    int bufW = 0, bufH = 0;

    HFONT font = nullptr, fallbackFont = nullptr;
    bool fallbackTried = false;
    double spinEpoch = NowMs();
    std::vector<TCustomImageList*> watched;

    void ImageListChanged(TCustomImageList*) override { self->InvalidateAllControls(); }
    void ImageListDestroyed(TCustomImageList* list) override {
        for (auto& t : self->Tabs.tabs_)
            if (t->images_ == list) t->images_ = nullptr;
        watched.erase(std::remove(watched.begin(), watched.end(), list), watched.end());
        self->InvalidateAllControls();
    }
    void Watch(TCustomImageList* list) {
        if (!list || std::find(watched.begin(), watched.end(), list) != watched.end()) return;
        watched.push_back(list);
        list->AddWatcher(this);
    }
    // Stops watching lists no tab uses any more.
    void PruneWatched() {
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

    void ReleaseResources() {
        for (auto* l : watched) l->RemoveWatcher(this);
        watched.clear();
        FreeBuffer();
        FreeFonts();
    }
    void FreeBuffer() {
        if (memDC) {
            SelectObject(memDC, oldBmp);
            DeleteDC(memDC);
        }
        if (bmp) DeleteObject(bmp);
        memDC = nullptr, bmp = nullptr, bits = nullptr, bufW = bufH = 0;
    }
    void FreeFonts() {
        if (font) DeleteObject(font);
        if (fallbackFont) DeleteObject(fallbackFont);
        font = fallbackFont = nullptr;
        fallbackTried = false;
        for (auto& s : slots) {
            TChromeTabVisual& v = Vis(s);
            v.text = TextMask();
        }
    }

    static TChromeTabVisual& Vis(Slot& s) { return s.tab ? *s.tab->visual_ : s.ghost->vis; }
    static const TChromeTabVisual& Vis(const Slot& s) { return s.tab ? *s.tab->visual_ : s.ghost->vis; }

    int SlotOf(const TChromeTab* t) const {
        for (size_t i = 0; i < slots.size(); ++i)
            if (slots[i].tab == t) return static_cast<int>(i);
        return -1;
    }

    Metrics GetMetrics() const {
        Metrics m;
        const auto& o = self->Options;
        m.s = self->dpi_ / 96.0;
        auto S = [&](double v) { return static_cast<int>(std::lround(v * m.s)); };
        RECT rc{0, 0, self->Width(), self->Height()};
        if (self->handle_) GetClientRect(self->handle_, &rc);
        m.top = std::clamp(S(o.Display.Tabs.OffsetTop), 0, std::max(0, static_cast<int>(rc.bottom) - 1));
        m.bottom = rc.bottom;
        m.minW = std::max(1, S(o.Display.Tabs.MinWidth));
        m.maxW = std::max(m.minW, S(o.Display.Tabs.MaxWidth));
        m.offL = S(o.Display.Tabs.OffsetLeft);
        m.offR = S(o.Display.Tabs.OffsetRight);
        m.icon = S(16);
        m.padL = S(10), m.padR = S(7), m.gap = S(6), m.cross = S(18);
        m.add = S(28);
        m.addW = o.Display.AddButton.Visibility == TAddButtonVisibility::avRightFloating ? m.add + S(8) : 0;
        m.radius = 8 * m.s, m.flare = 6 * m.s;
        m.offL += static_cast<int>(std::lround(m.flare));  // room for the first tab's flare
        m.autoHide = S(o.Display.CloseButton.AutoHideWidth);
        m.fade = S(24);
        m.sep = std::max(1, static_cast<int>(m.s));
        return m;
    }

    int SlotWidth(const Metrics& m, int width) const {
        const int n = self->Tabs.Count();
        if (n == 0) return m.maxW;
        const int avail = width - m.offL - m.offR - m.addW;
        const int w = std::clamp(avail / n, m.minW, m.maxW);
        return holdWidth > 0 ? std::min(w, std::max(holdWidth, m.minW)) : w;
    }

    // Gives every slot its place; anim (or none) says how the ones that change get there.
    void Layout(const TChromeTabsMovementAnimation* anim) {
        const Metrics m = GetMetrics();
        RECT rc{0, 0, self->Width(), self->Height()};
        if (self->handle_) GetClientRect(self->handle_, &rc);
        const int w = SlotWidth(m, rc.right);
        const double now = NowMs();
        const bool animate = anim && anim->Style != TTabTransitionStyle::ttNone && anim->Duration > 0;
        double run = m.offL;
        for (auto& s : slots) {
            TChromeTabVisual& v = Vis(s);
            const double tx = run, tw = s.tab ? w : 0;
            if (s.tab) run += w;
            if (!v.placed) {
                v.placed = true;
                v.x = v.toX = tx;
                v.w = animate ? 0 : tw;
                v.toW = v.w;
            }
            if (dragging && s.tab && s.tab->id_ == pressId) {
                v.w = v.toW = tw;  // its place follows the mouse
                continue;
            }
            if (v.toX == tx && v.toW == tw) continue;
            if (animate) {
                v.fromX = v.x, v.fromW = v.w;
                v.toX = tx, v.toW = tw;
                v.start = now;
                v.duration = anim->Duration;
                v.style = anim->Style;
                v.moving = true;
            } else {
                v.x = v.toX = tx;
                v.w = v.toW = tw;
                v.moving = false;
            }
        }
        // A ghost that has nowhere to shrink from is done.
        if (!animate)
            slots.erase(std::remove_if(slots.begin(), slots.end(),
                                       [](const Slot& s) { return s.ghost && !s.ghost->vis.moving; }),
                        slots.end());
    }

    // One step of every movement; true while something still moves.
    bool Advance(double now) {
        bool any = false;
        for (auto& s : slots) {
            TChromeTabVisual& v = Vis(s);
            if (!v.moving) continue;
            const double t = v.duration > 0 ? (now - v.start) / v.duration : 1;
            if (t >= 1) {
                v.x = v.toX, v.w = v.toW, v.moving = false;
            } else {
                const double e = Ease(v.style, t);
                v.x = v.fromX + (v.toX - v.fromX) * e;
                v.w = v.fromW + (v.toW - v.fromW) * e;
                any = true;
            }
        }
        slots.erase(std::remove_if(slots.begin(), slots.end(),
                                   [](const Slot& s) { return s.ghost && !s.ghost->vis.moving; }),
                    slots.end());
        return any;
    }

    bool AnyMoving() const {
        for (auto& s : slots)
            if (Vis(s).moving) return true;
        return false;
    }
    bool AnySpinning() const {
        if (!self->Options.Display.Tabs.ShowImages) return false;
        for (auto& t : self->Tabs.tabs_)
            if (t->spinner_ == TSpinnerState::tssRenderedDownload) return true;
        return false;
    }

    void UpdateTimer() {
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

    void Changed(const TChromeTabsMovementAnimation* anim) {
        Layout(anim);
        if (updating) return;
        if (self->handle_) InvalidateRect(self->handle_, nullptr, FALSE);
        UpdateTimer();
    }

    // ----- what a tab shows where -----
    struct TabParts {
        RECT tab{};
        bool icon = false, spinner = false, cross = false, text = false;
        RECT iconRect{}, crossRect{};
        int textX0 = 0, textX1 = 0;
    };

    bool HasImage(const TChromeTab* t) const {
        return t && t->images_ && t->imageIndex_ >= 0 && t->imageIndex_ < t->images_->Count();
    }

    TabParts Parts(const Metrics& m, const TChromeTabVisual& v, const TChromeTab* t, bool isActive,
                   bool ghostHasIcon) const {
        const auto& o = self->Options;
        TabParts p;
        const int x0 = static_cast<int>(std::lround(v.x)), x1 = static_cast<int>(std::lround(v.x + v.w));
        p.tab = {x0, m.top, x1, m.bottom};
        const int W = x1 - x0;
        const int cy = (m.top + m.bottom) / 2;
        const bool spins = t && t->spinner_ == TSpinnerState::tssRenderedDownload;
        if (o.Display.Tabs.ShowImages) {
            p.spinner = spins;
            p.icon = (t ? HasImage(t) : ghostHasIcon) &&
                     !(spins && o.Display.TabSpinners.HideImagesWhenSpinnerVisible);
        }
        const auto vis = o.Display.CloseButton.Visibility;
        p.cross = t && (vis == TCloseButtonVisibility::bvAll || (vis == TCloseButtonVisibility::bvActive && isActive)) &&
                  !(o.Display.CloseButton.AutoHide && W < m.autoHide);
        bool pictured = p.icon || p.spinner;
        if (p.cross && pictured && W < m.padL + m.icon + m.gap + m.cross + m.padR) {
            // No room for both: the active tab keeps its cross, the others their picture.
            if (isActive)
                p.icon = p.spinner = pictured = false;
            else
                p.cross = false;
        }
        if (p.cross && W < m.cross) p.cross = false;
        int right = x1 - m.padR;
        if (p.cross) {
            const bool alone = !pictured && W < m.padL + m.cross + m.padR + m.icon;
            const int cx = alone ? (x0 + x1) / 2 : x1 - m.padR - m.cross / 2;
            p.crossRect = {cx - m.cross / 2, cy - m.cross / 2, cx - m.cross / 2 + m.cross, cy - m.cross / 2 + m.cross};
            right = p.crossRect.left - static_cast<int>(2 * m.s);
        }
        int left = x0 + m.padL;
        if (pictured) {
            const bool crowded = right - (x0 + m.padL + m.icon + m.gap) < static_cast<int>(8 * m.s);
            int ix = crowded ? std::max(x0, static_cast<int>((x0 + (p.cross ? p.crossRect.left : x1)) / 2 - m.icon / 2)) : x0 + m.padL;
            p.iconRect = {ix, cy - m.icon / 2, ix + m.icon, cy - m.icon / 2 + m.icon};
            left = crowded ? right : p.iconRect.right + m.gap;
        }
        p.text = right - left >= static_cast<int>(4 * m.s);
        p.textX0 = left, p.textX1 = right;
        return p;
    }

    // ----- text -----
    HFONT UiFont() {
        if (font) return font;
        NONCLIENTMETRICSW ncm{};
        ncm.cbSize = sizeof(ncm);
        LOGFONTW lf{};
        if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(ncm), &ncm, 0)) {
            lf = ncm.lfMessageFont;
        } else {
            lf.lfHeight = -MulDiv(9, self->dpi_, 72);
            lstrcpyW(lf.lfFaceName, L"Segoe UI");
        }
        // Grey antialiasing: coloured subpixels would fringe on glass and on any tab colour.
        lf.lfQuality = ANTIALIASED_QUALITY;
        font = CreateFontIndirectW(&lf);
        return font;
    }

    // A font with Chinese glyphs for captions the UI font lacks them for.
    HFONT FallbackFont() {
        if (fallbackTried) return fallbackFont;
        fallbackTried = true;
        LOGFONTW lf{};
        GetObjectW(UiFont(), sizeof(lf), &lf);
        HDC dc = GetDC(nullptr);
        for (const wchar_t* face : {L"Microsoft YaHei UI", L"Microsoft YaHei", L"SimSun", L"Noto Sans CJK SC",
                                    L"Noto Sans SC", L"WenQuanYi Micro Hei", L"Droid Sans Fallback"}) {
            LOGFONTW probe{};
            probe.lfCharSet = DEFAULT_CHARSET;
            lstrcpynW(probe.lfFaceName, face, LF_FACESIZE);
            bool found = false;
            EnumFontFamiliesExW(dc, &probe, &FontFound, reinterpret_cast<LPARAM>(&found), 0);
            if (found) {
                lstrcpynW(lf.lfFaceName, face, LF_FACESIZE);
                lf.lfCharSet = DEFAULT_CHARSET;
                fallbackFont = CreateFontIndirectW(&lf);
                break;
            }
        }
        ReleaseDC(nullptr, dc);
        return fallbackFont;
    }

    HFONT FontFor(HDC dc, const std::wstring& text) {
        HFONT f = UiFont();
        SelectObject(dc, f);
        std::vector<WORD> idx(text.size());
        if (!text.empty() &&
            GetGlyphIndicesW(dc, text.c_str(), static_cast<int>(text.size()), idx.data(), GGI_MARK_NONEXISTING_GLYPHS) !=
                GDI_ERROR)
            for (size_t i = 0; i < idx.size(); ++i)
                if (idx[i] == 0xFFFF && text[i] > 0x7F && !(text[i] >= 0xD800 && text[i] <= 0xDFFF)) {
                    if (HFONT fb = FallbackFont()) return fb;
                    break;
                }
        return f;
    }

    void EnsureText(TChromeTabVisual& v, const std::wstring& caption, const Metrics& m) {
        if (v.text.font && v.text.text == caption) return;
        v.text = TextMask();
        v.text.text = caption;
        HDC dc = CreateCompatibleDC(nullptr);
        HFONT f = FontFor(dc, caption);
        v.text.font = f;
        SelectObject(dc, f);
        TEXTMETRICW tm{};
        GetTextMetricsW(dc, &tm);
        SIZE sz{};
        GetTextExtentPoint32W(dc, caption.c_str(), static_cast<int>(caption.size()), &sz);
        const int w = std::min<int>(sz.cx + 2, m.maxW + 2), h = tm.tmHeight;
        if (caption.empty() || w <= 0 || h <= 0) {
            DeleteDC(dc);
            return;
        }
        BITMAPINFO bi{};
        bi.bmiHeader = {sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB};
        void* p = nullptr;
        HBITMAP b = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &p, nullptr, 0);
        if (b) {
            HGDIOBJ old = SelectObject(dc, b);
            std::fill_n(static_cast<uint32_t*>(p), static_cast<size_t>(w) * h, 0u);
            SetBkMode(dc, TRANSPARENT);
            SetTextColor(dc, RGB(255, 255, 255));
            RECT r{0, 0, w, h};
            ExtTextOutW(dc, 0, 0, ETO_CLIPPED, &r, caption.c_str(), static_cast<UINT>(caption.size()), nullptr);
            GdiFlush();
            v.text.w = w, v.text.h = h;
            v.text.cov.resize(static_cast<size_t>(w) * h);
            const uint32_t* px = static_cast<uint32_t*>(p);
            for (size_t i = 0; i < v.text.cov.size(); ++i) {
                const uint32_t c = px[i];
                v.text.cov[i] = static_cast<uint8_t>(std::max({c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF}));
            }
            SelectObject(dc, old);
            DeleteObject(b);
        }
        DeleteDC(dc);
    }

    void DrawText(Canvas& cv, const TextMask& t, int x0, int x1, int cy, COLORREF color, const Metrics& m) {
        if (t.cov.empty() || x1 <= x0) return;
        const int y = cy - t.h / 2;
        const bool overflow = t.w - 1 > x1 - x0;
        const bool fade = overflow && self->Options.Display.Tabs.TextTrimType == TTextTrimType::tttFade;
        const int fadeW = std::max(1, std::min(m.fade, (x1 - x0) / 2));
        const int fx0 = x1 - fadeW;
        const int lx0 = std::max<int>(x0, cv.clip.left), lx1 = std::min<int>({x1, static_cast<int>(cv.clip.right), x0 + t.w});
        const int ly0 = std::max<int>(y, cv.clip.top), ly1 = std::min<int>(y + t.h, cv.clip.bottom);
        const uint32_t src = Pre(color, 255);
        for (int py = ly0; py < ly1; ++py) {
            const uint8_t* row = &t.cov[static_cast<size_t>(py - y) * t.w];
            for (int px = lx0; px < lx1; ++px) {
                int c = row[px - x0];
                if (!c) continue;
                if (fade && px >= fx0) c = c * (x1 - px) / (fadeW + 1);
                cv.at(px, py) = Over(cv.at(px, py), src, c + (c >> 7));
            }
        }
    }

    // ----- drawing -----
    bool EnsureBuffer(int w, int h) {
        if (w <= 0 || h <= 0) return false;
        if (bits && bufW == w && bufH == h) return true;
        FreeBuffer();
        HDC screen = GetDC(nullptr);
        memDC = CreateCompatibleDC(screen);
        ReleaseDC(nullptr, screen);
        BITMAPINFO bi{};
        bi.bmiHeader = {sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB};
        void* p = nullptr;
        bmp = CreateDIBSection(memDC, &bi, DIB_RGB_COLORS, &p, nullptr, 0);
        if (!bmp) {
            FreeBuffer();
            return false;
        }
        bits = static_cast<uint32_t*>(p);
        oldBmp = SelectObject(memDC, bmp);
        bufW = w, bufH = h;
        return true;
    }

    static uint32_t Lerp(uint32_t a, uint32_t b, double t) {
        uint32_t out = 0;
        for (int c = 0; c < 32; c += 8) {
            const double v = ((a >> c) & 0xFF) * (1 - t) + ((b >> c) & 0xFF) * t;
            out |= static_cast<uint32_t>(std::lround(v)) << c;
        }
        return out;
    }

    static auto Gradient(const TChromeTabsStyle& st, int y0, int y1) {
        const uint32_t a = Pre(st.StartColor, st.StartAlpha), b = Pre(st.StopColor, st.StopAlpha);
        return [a, b, y0, y1](int y) { return y1 > y0 ? Lerp(a, b, std::clamp((y - y0) / double(y1 - y0), 0.0, 1.0)) : a; };
    }

    void DrawSpinner(Canvas& cv, const RECT& r, const Metrics& m, double now) {
        const double t = now - spinEpoch;
        const double cx = (r.left + r.right) / 2.0, cy = (r.top + r.bottom) / 2.0;
        const double half = 1.0 * m.s, radius = (r.right - r.left) / 2.0 - half - 0.5 * m.s;
        // A turning arc that grows and shrinks, like the browser's own loading mark.
        const double rot = std::fmod(t / 1100.0, 1.0) * 2 * kPi;
        const double sweep = (0.12 + 0.63 * (0.5 - 0.5 * std::cos(2 * kPi * std::fmod(t / 1700.0, 1.0)))) * 2 * kPi;
        const double a0 = rot + std::fmod(t / 1700.0, 1.0) * 2 * kPi;
        FillPolygon(cv, ArcStroke(cx, cy, radius, half, a0, a0 + sweep), Solid(Pre(self->LookAndFeel.Spinner.Color, 255)));
    }

    void DrawCross(Canvas& cv, const RECT& r, bool hot, bool pressed, const Metrics& m) {
        const auto& lf = self->LookAndFeel.CloseButton;
        const double cx = (r.left + r.right) / 2.0, cy = (r.top + r.bottom) / 2.0;
        if (hot || pressed)
            FillPolygon(cv, Circle(cx, cy, (r.right - r.left) / 2.0),
                        Solid(Pre(lf.CircleHot, pressed ? lf.CirclePressedAlpha : lf.CircleHotAlpha)));
        const double a = 4.0 * m.s, half = 0.75 * m.s;
        const uint32_t c = Pre(hot || pressed ? lf.CrossHot : lf.Cross, 255);
        FillPolygons(cv, {ThickLine({cx - a, cy - a}, {cx + a, cy + a}, half), ThickLine({cx - a, cy + a}, {cx + a, cy - a}, half)},
                     Solid(c));
    }

    void DrawTab(Canvas& cv, Slot& s, const Metrics& m, double now, bool isActive, bool hot) {
        TChromeTabVisual& v = Vis(s);
        if (v.w < 0.5) return;
        const auto& lf = self->LookAndFeel.Tabs;
        const TChromeTabsTabLook& look = isActive ? lf.Active : hot ? lf.Hot : lf.NotActive;
        const double x = std::round(v.x), w = std::round(v.x + v.w) - x;
        if (isActive) {
            if (look.Style.OutlineAlpha > 0) {
                FillPolygon(cv, TabShape(x - 1, w + 2, m.top - 1, m.bottom, m.radius + 1, m.flare - 1),
                            Solid(Pre(look.Style.OutlineColor, look.Style.OutlineAlpha)));
            }
            FillPolygon(cv, TabShape(x, w, m.top, m.bottom, m.radius, m.flare), Gradient(look.Style, m.top, m.bottom));
        } else if (look.Style.StartAlpha || look.Style.StopAlpha) {
            // Hovered tabs sit a little inside their slot, clear of the neighbours' separators.
            const double in = std::min(2.0 * m.s, w / 4);
            FillPolygon(cv, TabShape(x + in, w - 2 * in, m.top + in, m.bottom - in, m.radius - 1, 0),
                        Gradient(look.Style, m.top, m.bottom));
        }
        const TabParts p = Parts(m, v, s.tab, isActive, s.ghost && !s.ghost->icon.Empty());
        RECT limit = p.tab;
        if (p.icon) {
            if (s.tab)
                BlendImage(cv, s.tab->images_->Image(s.tab->imageIndex_, m.icon), p.iconRect.left, p.iconRect.top, limit);
            else
                BlendImage(cv, s.ghost->icon, p.iconRect.left, p.iconRect.top, limit);
        }
        if (p.spinner) DrawSpinner(cv, p.iconRect, m, now);  // over the icon when both show
        if (p.text) {
            if (s.tab) EnsureText(v, s.tab->caption_, m);
            DrawText(cv, v.text, p.textX0, p.textX1, (m.top + m.bottom) / 2, look.TextColor, m);
        }
        if (p.cross) {
            const bool mine = s.tab && s.tab->id_ == pressId;
            const bool pressedHere = press == Press::close && mine && hotClose;
            DrawCross(cv, p.crossRect, s.tab && s.tab->id_ == hotId && hotClose && (press == Press::none || pressedHere),
                      pressedHere, m);
        }
    }

    RECT AddRect(const Metrics& m) const {
        if (self->Options.Display.AddButton.Visibility == TAddButtonVisibility::avNone) return RECT{};
        double right = m.offL;
        for (auto& s : slots) right = std::max(right, Vis(s).x + Vis(s).w);
        const int x = static_cast<int>(std::lround(right)) + static_cast<int>(6 * m.s);
        const int cy = (m.top + m.bottom) / 2;
        return RECT{x, cy - m.add / 2, x + m.add, cy - m.add / 2 + m.add};
    }

    void Render(RECT clip) {
        const Metrics m = GetMetrics();
        const double now = NowMs();
        Canvas cv{bits, bufW, bufH, clip};
        if (self->Options.Display.TabContainer.TransparentBackground) {
            // Whatever lies behind: the parent paints its background here. Glass is painted
            // black with alpha 0, so the strip's own alpha is what the glass shows through.
            for (int y = clip.top; y < clip.bottom; ++y) std::fill_n(&cv.at(clip.left, y), clip.right - clip.left, 0u);
            DrawThemeParentBackground(self->handle_, memDC, &clip);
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
            return s && s->tab && s->tab != active && s->tab->id_ != hotId &&
                   !(dragging && s->tab->id_ == pressId);
        };
        for (size_t i = 1; i < slots.size(); ++i) {
            const Slot* prev = nullptr;
            for (size_t j = i; j-- > 0;)
                if (slots[j].tab) {
                    prev = &slots[j];
                    break;
                }
            if (!plain(&slots[i]) || !plain(prev)) continue;
            const int x = static_cast<int>(std::lround(Vis(slots[i]).x));
            FillPolygon(cv, RectPoly(x - m.sep / 2.0 - 0.0, sy, x - m.sep / 2.0 + m.sep, sy + sh), Solid(sepColor));
        }
        Slot* activeSlot = nullptr;
        Slot* dragSlot = nullptr;
        for (auto& s : slots) {
            if (s.tab && s.tab == active) {
                activeSlot = &s;
                continue;
            }
            if (dragging && s.tab && s.tab->id_ == pressId) {
                dragSlot = &s;
                continue;
            }
            DrawTab(cv, s, m, now, false, s.tab && s.tab->id_ == hotId);
        }
        if (activeSlot) DrawTab(cv, *activeSlot, m, now, true, false);
        if (dragSlot) DrawTab(cv, *dragSlot, m, now, false, true);
        const RECT ar = AddRect(m);
        if (!IsRectEmpty(&ar)) {
            const double cx = (ar.left + ar.right) / 2.0, cy = (ar.top + ar.bottom) / 2.0;
            if (hotAdd)
                FillPolygon(cv, Circle(cx, cy, m.add / 2.0),
                            Solid(Pre(self->LookAndFeel.CloseButton.CircleHot,
                                      press == Press::add ? self->LookAndFeel.CloseButton.CirclePressedAlpha
                                                          : self->LookAndFeel.CloseButton.CircleHotAlpha)));
            const double a = std::round(6 * m.s), t = std::max(1.0, std::round(1.5 * m.s)) / 2;
            const double px = std::round(cx), py = std::round(cy);
            const uint32_t c = Pre(self->LookAndFeel.CloseButton.Cross, 255);
            FillPolygons(cv, {RectPoly(px - a, py - t, px + a, py + t), RectPoly(px - t, py - a, px - t + 2 * t, py - t),
                              RectPoly(px - t, py + t, px + t, py + a)},
                         Solid(c));
        }
    }

    // Spinner areas: all a turning frame needs to repaint.
    void InvalidateSpinners() {
        const Metrics m = GetMetrics();
        for (auto& s : slots)
            if (s.tab && s.tab->spinner_ == TSpinnerState::tssRenderedDownload) {
                const TabParts p = Parts(m, Vis(s), s.tab, s.tab == active, false);
                if (p.spinner) InvalidateRect(self->handle_, &p.iconRect, FALSE);
            }
    }

    void Tick() {
        ++self->stats_.TimerTicks;
        const bool wasMoving = AnyMoving();
        Advance(NowMs());
        if (wasMoving) {
            InvalidateRect(self->handle_, nullptr, FALSE);
            ++self->stats_.Frames;
        } else if (AnySpinning()) {
            InvalidateSpinners();
            ++self->stats_.Frames;
        }
        UpdateTimer();
    }

    // ----- input -----
    TChromeTabsHit Hit(POINT pt) const {
        const Metrics m = GetMetrics();
        TChromeTabsHit h;
        if (pt.y < 0 || pt.y >= m.bottom) return h;
        // The active tab lies on top of its neighbours.
        auto test = [&](const Slot& s) {
            const TChromeTabVisual& v = Vis(s);
            const TabParts p = Parts(m, v, s.tab, s.tab == active, false);
            if (pt.y < m.top || !PtInRect(&p.tab, pt)) return false;
            h.TabIndex = self->Tabs.IndexOf(s.tab);
            h.Kind = p.cross && PtInRect(&p.crossRect, pt) ? TChromeTabsHitKind::htCloseButton : TChromeTabsHitKind::htTab;
            return true;
        };
        int a = SlotOf(active);
        if (a >= 0 && test(slots[a])) return h;
        for (auto& s : slots)
            if (s.tab && s.tab != active && test(s)) return h;
        const RECT ar = AddRect(m);
        if (PtInRect(&ar, pt)) h.Kind = TChromeTabsHitKind::htAddButton;
        return h;
    }

    void SetHot(int id, bool close, bool add) {
        if (id == hotId && close == hotClose && add == hotAdd) return;
        hotId = id, hotClose = close, hotAdd = add;
        InvalidateRect(self->handle_, nullptr, FALSE);
    }

    void TrackLeave() {
        if (tracking) return;
        TRACKMOUSEEVENT tme{sizeof(tme), TME_LEAVE, self->handle_, 0};
        tracking = TrackMouseEvent(&tme) != FALSE;
    }

    void UpdateHot(POINT pt) {
        const TChromeTabsHit h = Hit(pt);
        TChromeTab* t = self->Tabs.Items(h.TabIndex);
        SetHot(t ? t->id_ : -1, h.Kind == TChromeTabsHitKind::htCloseButton, h.Kind == TChromeTabsHitKind::htAddButton);
    }

    void MouseDown(POINT pt, bool dbl) {
        const TChromeTabsHit h = Hit(pt);
        TChromeTab* t = self->Tabs.Items(h.TabIndex);
        downClient = pt;
        downScreen = pt;
        ClientToScreen(self->handle_, &downScreen);
        dragging = false;
        switch (h.Kind) {
        case TChromeTabsHitKind::htCloseButton:
            press = Press::close, pressId = t->id_;
            break;
        case TChromeTabsHitKind::htAddButton:
            press = Press::add;
            break;
        case TChromeTabsHitKind::htTab:
            press = Press::tab, pressId = t->id_;
            dragGrab = pt.x - t->visual_->x;
            self->SetActiveTab(t);
            break;
        default:
            press = Press::none;
            if (dbl && self->Options.Behaviour.BackgroundDblClickMaximiseRestoreForm) {
                HWND root = GetAncestor(self->handle_, GA_ROOT);
                SendMessageW(root, WM_SYSCOMMAND, IsZoomed(root) ? SC_RESTORE : SC_MAXIMIZE, 0);
                return;
            }
            if (self->Options.Behaviour.BackgroundDragMovesForm) press = Press::background;
            break;
        }
        if (press != Press::none && self->handle_) SetCapture(self->handle_);
        SetHot(hotId, h.Kind == TChromeTabsHitKind::htCloseButton, h.Kind == TChromeTabsHitKind::htAddButton);
        InvalidateRect(self->handle_, nullptr, FALSE);
    }

    void MouseMove(POINT pt) {
        TrackLeave();
        const int dx = std::abs(pt.x - downClient.x), dy = std::abs(pt.y - downClient.y);
        const bool beyond = dx >= GetSystemMetrics(SM_CXDRAG) || dy >= GetSystemMetrics(SM_CYDRAG);
        if (press == Press::background && beyond) {
            press = Press::none;
            StartWindowMove(pt);
            return;
        }
        if (press == Press::tab && self->Options.DragDrop.DragType == TChromeTabDragType::dtWithinContainer) {
            TChromeTab* t = nullptr;
            for (auto& s : slots)
                if (s.tab && s.tab->id_ == pressId) t = s.tab;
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
            SetHot(hotId, h.Kind == TChromeTabsHitKind::htCloseButton && ht && ht->id_ == pressId,
                   h.Kind == TChromeTabsHitKind::htAddButton && press == Press::add);
        }
    }

    void DragTo(TChromeTab* t, int mouseX) {
        const Metrics m = GetMetrics();
        RECT rc;
        GetClientRect(self->handle_, &rc);
        const int n = self->Tabs.Count(), w = SlotWidth(m, rc.right);
        TChromeTabVisual& v = *t->visual_;
        v.x = v.toX = std::clamp(mouseX - dragGrab, static_cast<double>(m.offL), static_cast<double>(m.offL + (n - 1) * w));
        v.moving = false;
        const int target = std::clamp(static_cast<int>(std::floor((v.x - m.offL) / w + 0.5)), 0, n - 1);
        const int cur = self->Tabs.IndexOf(t);
        if (target != cur) MoveTab(cur, target);
        Changed(&self->Options.Animation.MovementAnimations.TabMove);
    }

    void EndDrag() {
        if (!dragging) return;
        dragging = false;
        TChromeTab* t = nullptr;
        for (auto& s : slots)
            if (s.tab && s.tab->id_ == pressId) t = s.tab;
        if (!t) return;
        t->visual_->toX = -1e9;  // make Layout send it home
        Changed(&self->Options.Animation.MovementAnimations.TabMove);
        const int now = self->Tabs.IndexOf(t);
        if (now != dragStartIndex && self->OnTabDragDrop) self->OnTabDragDrop(self, t, dragStartIndex, now);
    }

    void MouseUp(POINT pt) {
        const Press was = press;
        const int id = pressId;
        press = Press::none;
        if (GetCapture() == self->handle_) ReleaseCapture();
        const TChromeTabsHit h = Hit(pt);
        TChromeTab* t = self->Tabs.Items(h.TabIndex);
        if (was == Press::tab) EndDrag();
        pressId = -1;
        if (was == Press::close && h.Kind == TChromeTabsHitKind::htCloseButton && t && t->id_ == id) {
            RECT rc;
            GetClientRect(self->handle_, &rc);
            holdWidth = SlotWidth(GetMetrics(), rc.right);
            bool close = true;
            if (self->OnButtonCloseTabClick) self->OnButtonCloseTabClick(self, t, close);
            // The handler may have removed it already.
            if (close) self->Tabs.DeleteTab(self->Tabs.IndexOf(self->Tabs.FindByID(id)), false);
        } else if (was == Press::add && h.Kind == TChromeTabsHitKind::htAddButton) {
            bool handled = false;
            if (self->OnButtonAddClick) self->OnButtonAddClick(self, handled);
            if (!handled) self->SetActiveTab(self->Tabs.Add());
        }
        UpdateHot(pt);
        InvalidateRect(self->handle_, nullptr, FALSE);
    }

    // The system's own move loop, so the window snaps and moves as from its caption.
    void StartWindowMove(POINT pt) {
        HWND root = GetAncestor(self->handle_, GA_ROOT);
        if (GetCapture() == self->handle_) ReleaseCapture();
        POINT now = pt;
        ClientToScreen(self->handle_, &now);
        if (!IsZoomed(root)) {
            // The loop starts from here: bring the window along for the way already dragged.
            RECT wr;
            GetWindowRect(root, &wr);
            SetWindowPos(root, nullptr, wr.left + now.x - downScreen.x, wr.top + now.y - downScreen.y, 0, 0,
                         SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
        SendMessageW(root, WM_SYSCOMMAND, SC_MOVE | HTCAPTION, MAKELPARAM(now.x, now.y));
    }

    // Moves a tab within the list and its slot among the slots (ghosts stay where they are).
    void MoveTab(int from, int to) {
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
};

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
    impl.Changed(&owner_->Options.Animation.MovementAnimations.TabAdd);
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
    impl.Changed(&owner_->Options.Animation.MovementAnimations.TabDelete);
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
    HDC dc = GetDC(nullptr);
    dpi_ = GetDeviceCaps(dc, LOGPIXELSY);
    ReleaseDC(nullptr, dc);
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
    impl_->Changed(nullptr);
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

RECT TChromeTabs::TabRect(int index) const {
    TChromeTab* t = Tabs.Items(index);
    if (!t) return RECT{};
    const Metrics m = impl_->GetMetrics();
    return impl_->Parts(m, *t->visual_, t, t == impl_->active, false).tab;
}

RECT TChromeTabs::CloseButtonRect(int index) const {
    TChromeTab* t = Tabs.Items(index);
    if (!t) return RECT{};
    const Metrics m = impl_->GetMetrics();
    const auto p = impl_->Parts(m, *t->visual_, t, t == impl_->active, false);
    return p.cross ? p.crossRect : RECT{};
}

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
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(handle_, &ps);
        RECT rc;
        GetClientRect(handle_, &rc);
        RECT clip;
        if (IntersectRect(&clip, &ps.rcPaint, &rc) && im.EnsureBuffer(rc.right, rc.bottom)) {
            const double start = NowMs();
            im.Render(clip);
            BitBlt(dc, clip.left, clip.top, clip.right - clip.left, clip.bottom - clip.top, im.memDC, clip.left, clip.top,
                   SRCCOPY);
            ++stats_.Paints;
            if (stats_.PaintMicroseconds.size() < 100000) {
                stats_.PaintMicroseconds.push_back((NowMs() - start) * 1000.0);
                stats_.PaintStartMs.push_back(start);
            }
        }
        EndPaint(handle_, &ps);
        m.Result = 0;
        return;
    }
    case WM_SIZE:
        DefaultHandler(m);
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
    case WM_MOUSELEAVE:
        im.tracking = false;
        if (im.press == Press::none) im.SetHot(-1, false, false);
        if (im.holdWidth) {
            im.holdWidth = 0;
            im.Changed(&Options.Animation.MovementAnimations.TabDelete);
        }
        m.Result = 0;
        return;
    case WM_CAPTURECHANGED:
        if (reinterpret_cast<HWND>(m.LParam) != handle_ && im.press != Press::none) {
            if (im.press == Press::tab) im.EndDrag();
            im.press = Press::none;
            im.pressId = -1;
            InvalidateRect(handle_, nullptr, FALSE);
        }
        break;
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
    case WM_MBUTTONDBLCLK:
        m.Result = 0;  // a middle click on a tab means nothing to the strip
        return;
    case WM_SETTINGCHANGE:
    case WM_THEMECHANGED:
        im.FreeFonts();
        im.Changed(nullptr);
        break;
    case WM_DESTROY:
        if (timerOn_) KillTimer(handle_, kAnimTimer);
        timerOn_ = false;
        im.timerInterval = 0;
        break;
    }
    TWinControl::WndProc(m);
}

} // namespace ui
