/*
 * Builds outlines as point lists and blends them, or pictures, straight into a Canvas's pixels.
 * The shape functions only return a Polygon; FillPolygons turns polygons into cover per pixel,
 * asks a ColorAt (from Solid or Gradient) for one colour per row and mixes it in with Over.
 * Canvas::at checks no bounds, so the fill and picture loops limit themselves to the clip. The
 * accumulation buffer is shared by all fills on a thread, so a ColorAt must not start another
 * fill.
 */
#include "ui/chrometabs_raster.h"

namespace ui::raster {

// Fills polygons (non-zero winding) with exact-area antialiasing: each edge adds its signed
// coverage to an accumulation row, and a running sum along the row gives every pixel's cover.
void FillPolygons(Canvas& cv, const std::vector<Polygon>& polys, const ColorAt& colorAt) {
    double minX = 1e9, minY = 1e9, maxX = -1e9, maxY = -1e9;
    for (auto& p : polys)
        for (auto& pt : p) {
            minX = std::min(minX, pt.x), maxX = std::max(maxX, pt.x);
            minY = std::min(minY, pt.y), maxY = std::max(maxY, pt.y);
        }
    // Bounds that start inverted end here when there are no points, as with the empty polygon
    // ThickLine returns for zero length.
    if (maxX <= minX || maxY <= minY) return;
    const int ox = static_cast<int>(std::floor(minX)), oy = static_cast<int>(std::floor(minY));
    // The two spare columns hold the last change of cover, which is written at ceil(xb), up to one
    // column past the shape.
    const int bw = static_cast<int>(std::ceil(maxX)) - ox + 2, bh = static_cast<int>(std::ceil(maxY)) - oy;
    const int cy0 = std::max<int>(oy, cv.clip.top), cy1 = std::min<int>(oy + bh, cv.clip.bottom);
    const int cx0 = std::max<int>(ox, cv.clip.left), cx1 = std::min<int>(ox + bw, cv.clip.right);
    if (cy0 >= cy1 || cx0 >= cx1) return;
    static thread_local std::vector<float> acc;
    // The buffer spans the whole shape, not just the clip, because the running sum needs edges
    // that lie left of the clip too.
    acc.assign(static_cast<size_t>(bw) * bh + 2, 0.f);
    auto line = [&](PointF p0, PointF p1) {
        p0.x -= ox, p1.x -= ox, p0.y -= oy, p1.y -= oy;
        // A level edge adds no cover, and leaving here also keeps the slope below from dividing by
        // zero.
        if (std::fabs(p0.y - p1.y) < 1e-9) return;
        double dir = 1;
        if (p0.y > p1.y) std::swap(p0, p1), dir = -1;
        const double dxdy = (p1.x - p0.x) / (p1.y - p0.y);
        double x = p0.x;
        for (int y = std::max(0, static_cast<int>(p0.y)); y < std::min(bh, static_cast<int>(std::ceil(p1.y))); ++y) {
            const double ytop = std::max<double>(y, p0.y), ybot = std::min<double>(y + 1, p1.y);
            // Taking x afresh from the edge's start on each new row keeps rounding errors from
            // adding up down a long edge.
            if (y > p0.y) x = p0.x + (y - p0.y) * dxdy;
            const double dy = ybot - ytop, xnext = x + dxdy * dy, d = dy * dir;
            float* row = &acc[static_cast<size_t>(y) * bw];
            const double xa = std::clamp(std::min(x, xnext), 0.0, bw - 1.0);
            const double xb = std::clamp(std::max(x, xnext), 0.0, bw - 1.0);
            // H(u): mean over the strip of how far u lies right of the edge. Column i is covered
            // by H(i+1) - H(i); the row stores the change of cover from one column to the next.
            auto H = [&](double u) {
                // A vertical edge at 2.25 over a full row gives H(2) = 0, H(3) = 0.75, H(4) =
                // 1.75, so row[2] gets 0.75 and row[3] 0.25; summed, column 2 is covered 0.75 and
                // later ones 1. With xa equal to xb one of the first two cases applies, so the
                // last never divides by zero.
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
            // The absolute value makes either winding direction fill, and the cap treats overlaps
            // as full cover. The result is 0..256, the range Over expects.
            const int cov = static_cast<int>(std::min(1.f, std::fabs(sum)) * 256.f + 0.5f);
            if (cov) cv.at(x, y) = Over(cv.at(x, y), color, cov);
        }
    }
}


void FillPolygon(Canvas& cv, const Polygon& p, const ColorAt& colorAt) {
    FillPolygons(cv, std::vector<Polygon>{p}, colorAt);
}

ColorAt Solid(uint32_t c) {
    return [c](int) { return c; };
}

void AddArc(Polygon& p, double cx, double cy, double r, double a0, double a1) {
    // Segments are about 1.2 px long, at least two: a quarter turn at r = 8 is 12.57 px, giving 11
    // segments and 12 points. With a1 below a0 the arc runs backwards.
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
    // The point at 2 * kPi repeats the first one; FillPolygons closes the outline itself.
    p.pop_back();
    return p;
}

Polygon TabShape(double x, double w, double y0, double y1, double r, double flare) {
    Polygon p;
    // Narrow tabs get smaller corners, so the two arcs do not cross: w = 10 cuts r = 8 to 5. The
    // flare then gets at most the height left below the corner.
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
    // The inner arc runs back from a1 to a0, so the joined points go round the band once.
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
            // Over scales the source by cover only, not by its alpha, so the pixels have to be
            // premultiplied already.
            if (s >> 24) cv.at(px, py) = Over(cv.at(px, py), s, 256);
        }
    }
}

namespace {
uint32_t Lerp(uint32_t a, uint32_t b, double t) {
    uint32_t out = 0;
    for (int c = 0; c < 32; c += 8) {
        const double v = ((a >> c) & 0xFF) * (1 - t) + ((b >> c) & 0xFF) * t;
        out |= static_cast<uint32_t>(std::lround(v)) << c;
    }
    return out;
}
} // namespace

ColorAt Gradient(COLORREF c0, BYTE a0, COLORREF c1, BYTE a1, int y0, int y1) {
    const uint32_t a = Pre(c0, a0), b = Pre(c1, a1);
    return [a, b, y0, y1](int y) { return y1 > y0 ? Lerp(a, b, std::clamp((y - y0) / double(y1 - y0), 0.0, 1.0)) : a; };
}

} // namespace ui::raster
