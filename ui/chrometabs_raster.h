// The strip's drawing primitives: antialiased polygons, the shapes a tab is made of, and
// pictures blended onto a 32-bit premultiplied surface.
#pragma once
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "ui/imglist.h"

namespace ui::raster {

constexpr double kPi = 3.14159265358979323846;

struct PointF {
    double x, y;
};
using Polygon = std::vector<PointF>;

// Premultiplied colour with alpha 0..255.
inline uint32_t Pre(COLORREF c, double alpha) {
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

// The colour of each row.
using ColorAt = std::function<uint32_t(int y)>;

void FillPolygons(Canvas& cv, const std::vector<Polygon>& polys, const ColorAt& colorAt);
void FillPolygon(Canvas& cv, const Polygon& p, const ColorAt& colorAt);
ColorAt Solid(uint32_t c);
// From StartColor/StartAlpha at y0 to StopColor/StopAlpha at y1.
ColorAt Gradient(COLORREF c0, BYTE a0, COLORREF c1, BYTE a1, int y0, int y1);

// Appends the points of an arc (radians, y down) from a0 to a1.
void AddArc(Polygon& p, double cx, double cy, double r, double a0, double a1);
Polygon RectPoly(double x0, double y0, double x1, double y1);
Polygon Circle(double cx, double cy, double r);
// A tab: rounded top corners of radius r, and with flare > 0 bottom corners that curve outwards
// into the line below the strip.
Polygon TabShape(double x, double w, double y0, double y1, double r, double flare);
Polygon ThickLine(PointF a, PointF b, double half);
Polygon ArcStroke(double cx, double cy, double r, double half, double a0, double a1);
// Blends a picture with its top-left corner at (x, y), inside `limit` and the canvas's clip.
void BlendImage(Canvas& cv, const TImagePixels& img, int x, int y, RECT limit);

} // namespace ui::raster
