/*
 * Keeps a list of pictures as premultiplied 32-bit pixels and supplies them at the size asked for.
 * Raw pixels, bitmaps, icons and icon resources all end in AddEntry, which stores a source of
 * limited size and a copy at the list's nominal size. Image returns the nominal copy or a square
 * one that it scales and caches, and Draw blends the result onto a device context. Adding,
 * deleting and clearing call Changed, which tells the watchers and then OnChange. The add methods
 * return -1 for input they cannot use.
 */
#include "ui/imglist.h"

#include <algorithm>
#include <cmath>
#include "common/handles.h"

namespace ui {

namespace {

constexpr int kMaxSource = 256;  // larger pictures are reduced on entry; tabs never need more

// Scales the colour by alpha, rounding down: 200 at alpha 128 gives 200 * 128 / 255 = 100.
// Afterwards no channel exceeds the alpha, as alpha blending in GDI expects.
uint32_t Premultiply(uint32_t bgra) {
    uint32_t a = bgra >> 24;
    if (a == 255) return bgra;
    if (a == 0) return 0;
    uint32_t b = (bgra & 0xFF) * a / 255, g = ((bgra >> 8) & 0xFF) * a / 255, r = ((bgra >> 16) & 0xFF) * a / 255;
    return (a << 24) | (r << 16) | (g << 8) | b;
}

// Reads any bitmap as 32-bit top-down pixels.
bool ReadBitmap(HBITMAP bmp, int& w, int& h, std::vector<uint32_t>& out, int& bpp) {
    BITMAP bm{};
    if (!bmp || !GetObjectW(bmp, sizeof(bm), &bm) || bm.bmWidth <= 0 || bm.bmHeight == 0) return false;
    w = bm.bmWidth;
    h = std::abs(bm.bmHeight);
    bpp = bm.bmBitsPixel;
    BITMAPINFO bi = Dib32Info(w, h);
    out.assign(static_cast<size_t>(w) * h, 0);
    ScopedDC screen(nullptr, GetDC(nullptr));
    return GetDIBits(screen.get(), bmp, 0, h, out.data(), &bi, DIB_RGB_COLORS) == h;
}

} // namespace

// Expects premultiplied pixels: colour and alpha are averaged alike, so with straight alpha the
// hidden colour of transparent pixels would bleed into the edges. An empty source or a size of 0
// or less gives an empty picture.
TImagePixels ScaleImagePixels(const TImagePixels& src, int width, int height) {
    TImagePixels dst;
    if (src.Empty() || width <= 0 || height <= 0) return dst;
    dst.Width = width;
    dst.Height = height;
    dst.Pixels.assign(static_cast<size_t>(width) * height, 0);
    if (width == src.Width && height == src.Height) {
        dst.Pixels = src.Pixels;
        return dst;
    }
    const double sx = static_cast<double>(src.Width) / width, sy = static_cast<double>(src.Height) / height;
    auto at = [&](int x, int y) { return src.Pixels[static_cast<size_t>(y) * src.Width + x]; };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            double acc[4] = {0, 0, 0, 0}, total = 0;
            // Averaging needs both axes to shrink or stay equal; a picture that grows on one axis
            // takes the bilinear path for both.
            if (sx >= 1 && sy >= 1) {
                // Area average: each source pixel counts by how much of it the target covers.
                double x0 = x * sx, x1 = x0 + sx, y0 = y * sy, y1 = y0 + sy;
                for (int iy = static_cast<int>(y0); iy < std::min<double>(y1, src.Height); ++iy) {
                    double wy = std::min<double>(iy + 1, y1) - std::max<double>(iy, y0);
                    for (int ix = static_cast<int>(x0); ix < std::min<double>(x1, src.Width); ++ix) {
                        // Going from 48 to 32 pixels, sx is 1.5 and target pixel 1 covers 1.5 to
                        // 3: source pixel 1 counts by 0.5 and pixel 2 by 1.
                        double wgt = wy * (std::min<double>(ix + 1, x1) - std::max<double>(ix, x0));
                        uint32_t p = at(ix, iy);
                        for (int c = 0; c < 4; ++c) acc[c] += wgt * ((p >> (8 * c)) & 0xFF);
                        total += wgt;
                    }
                }
            } else {
                // Bilinear between source pixel centres.
                double fx = std::clamp((x + 0.5) * sx - 0.5, 0.0, src.Width - 1.0);
                double fy = std::clamp((y + 0.5) * sy - 0.5, 0.0, src.Height - 1.0);
                // Going from 16 to 32 pixels, target pixel 1 lies at 1.5 * 0.5 - 0.5 = 0.25, so it
                // takes 75% of source pixel 0 and 25% of pixel 1. The clamp above holds the
                // outermost targets to the edge pixels.
                int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
                int jx = std::min(ix + 1, src.Width - 1), jy = std::min(iy + 1, src.Height - 1);
                double ax = fx - ix, ay = fy - iy;
                const double w4[4] = {(1 - ax) * (1 - ay), ax * (1 - ay), (1 - ax) * ay, ax * ay};
                const uint32_t p4[4] = {at(ix, iy), at(jx, iy), at(ix, jy), at(jx, jy)};
                for (int k = 0; k < 4; ++k)
                    for (int c = 0; c < 4; ++c) acc[c] += w4[k] * ((p4[k] >> (8 * c)) & 0xFF);
                total = 1;
            }
            uint32_t out = 0;
            if (total > 0)
                for (int c = 0; c < 4; ++c)
                    out |= static_cast<uint32_t>(std::clamp(std::lround(acc[c] / total), 0L, 255L)) << (8 * c);
            dst.Pixels[static_cast<size_t>(y) * width + x] = out;
        }
    return dst;
}

TCustomImageList::TCustomImageList(int width, int height) : FWidth(std::max(1, width)), FHeight(std::max(1, height)) {}

TCustomImageList::~TCustomImageList() {
    // Loops over a copy with the member already emptied, so a watcher may call RemoveWatcher from
    // its callback without disturbing the loop.
    auto watchers = FWatchers;
    FWatchers.clear();
    for (auto* w : watchers) w->ImageListDestroyed(this);
}

void TCustomImageList::AddWatcher(TImageListWatcher* watcher) {
    if (watcher && std::find(FWatchers.begin(), FWatchers.end(), watcher) == FWatchers.end())
        FWatchers.push_back(watcher);
}

void TCustomImageList::RemoveWatcher(TImageListWatcher* watcher) {
    FWatchers.erase(std::remove(FWatchers.begin(), FWatchers.end(), watcher), FWatchers.end());
}

void TCustomImageList::Changed() {
    auto watchers = FWatchers;
    for (auto* w : watchers) w->ImageListChanged(this);
    if (OnChange) OnChange();
}

int TCustomImageList::AddEntry(TImagePixels source) {
    if (source.Empty()) return -1;
    if (source.Width > kMaxSource || source.Height > kMaxSource) {
        // The longer side becomes 256 and the proportions stay: 1024 x 512 gives f = 0.25 and 256
        // x 128. std::max keeps a very thin picture from reaching 0, for which ScaleImagePixels
        // returns nothing.
        double f = static_cast<double>(kMaxSource) / std::max(source.Width, source.Height);
        source = ScaleImagePixels(source, std::max(1, static_cast<int>(source.Width * f)),
                                  std::max(1, static_cast<int>(source.Height * f)));
    }
    Entry e;
    e.Nominal = ScaleImagePixels(source, FWidth, FHeight);
    e.Source = std::move(source);
    FImages.push_back(std::move(e));
    Changed();
    return Count() - 1;
}

// Takes straight alpha and premultiplies it here; pixels that are already premultiplied would be
// darkened a second time.
int TCustomImageList::AddPixels(const uint32_t* bgra, int width, int height) {
    if (!bgra || width <= 0 || height <= 0 || width > 4096 || height > 4096) return -1;
    TImagePixels p;
    p.Width = width;
    p.Height = height;
    p.Pixels.resize(static_cast<size_t>(width) * height);
    for (size_t i = 0; i < p.Pixels.size(); ++i) p.Pixels[i] = Premultiply(bgra[i]);
    return AddEntry(std::move(p));
}

int TCustomImageList::AddIcon(HICON icon) {
    if (!icon) return -1;
    ICONINFO ii{};
    if (!GetIconInfo(icon, &ii)) return -1;
    const GdiObject<HBITMAP> colour(ii.hbmColor), mask(ii.hbmMask);  // ours to delete
    BITMAP bm{};
    int w = 0, h = 0;
    if (colour && GetObjectW(colour.get(), sizeof(bm), &bm)) {
        w = bm.bmWidth;
        h = bm.bmHeight;
    } else if (mask && GetObjectW(mask.get(), sizeof(bm), &bm)) {
        w = bm.bmWidth;
        // Without a colour bitmap the mask holds two images stacked, AND above XOR, so the icon is
        // half as high.
        h = bm.bmHeight / 2;
    }
    if (w <= 0 || h <= 0 || w > 4096 || h > 4096) return -1;

    // Drawn once on black and once on white: the difference is the alpha, whatever the
    // icon's format (alpha channel, mask only, or both).
    const ScopedDC screen(nullptr, GetDC(nullptr));
    const MemoryDC dc(screen.get());
    if (!dc) return -1;
    const Dib32 black = CreateDib32(w, h, dc.get()), white = CreateDib32(w, h, dc.get());
    if (!black || !white) return -1;
    const size_t n = static_cast<size_t>(w) * h;
    {
        ScopedSelect on(dc.get(), black.bitmap.get());
        std::fill(black.bits, black.bits + n, 0xFF000000u);
        DrawIconEx(dc.get(), 0, 0, icon, w, h, 0, nullptr, DI_NORMAL);
    }
    {
        ScopedSelect on(dc.get(), white.bitmap.get());
        std::fill(white.bits, white.bits + n, 0xFFFFFFFFu);
        DrawIconEx(dc.get(), 0, 0, icon, w, h, 0, nullptr, DI_NORMAL);
    }
    // GDI may batch drawing calls, so they must be finished before the bits are read directly.
    GdiFlush();
    TImagePixels p;
    p.Width = w;
    p.Height = h;
    p.Pixels.resize(n);
    for (size_t i = 0; i < n; ++i) {
        int ab = 0;
        uint32_t out = 0;
        for (int c = 0; c < 3; ++c) {
            int kb = (black.bits[i] >> (8 * c)) & 0xFF, kw = (white.bits[i] >> (8 * c)) & 0xFF;
            // A pixel of alpha a comes out 255 - a brighter on white than on black. Colour 200 at
            // alpha 128 reads 100 on black and 227 on white, and 255 - 127 = 128. Pixels that
            // invert the background exceed 255, hence the clamp below.
            ab += 255 - (kw - kb);
            out |= static_cast<uint32_t>(kb) << (8 * c);
        }
        int a = std::clamp(ab / 3, 0, 255);
        // On black the drawn colour is already premultiplied; keep it within the alpha.
        uint32_t fixed = 0;
        for (int c = 0; c < 3; ++c)
            fixed |= static_cast<uint32_t>(std::min<int>((out >> (8 * c)) & 0xFF, a)) << (8 * c);
        p.Pixels[i] = fixed | (static_cast<uint32_t>(a) << 24);
    }
    return AddEntry(std::move(p));
}

int TCustomImageList::Add(HBITMAP image, HBITMAP mask) {
    int w, h, bpp;
    std::vector<uint32_t> px;
    if (!ReadBitmap(image, w, h, px, bpp)) return -1;
    bool hasAlpha = false;
    // A 32-bit bitmap whose alpha bytes are all 0 counts as having no alpha, since taken literally
    // it would be invisible. Where alpha is present, the mask is ignored.
    if (bpp == 32)
        for (uint32_t p : px)
            if (p >> 24) {
                hasAlpha = true;
                break;
            }
    if (!hasAlpha) {
        for (auto& p : px) p |= 0xFF000000u;
        int mw, mh, mbpp;
        std::vector<uint32_t> mpx;
        // A mask that is unreadable or smaller than the image is skipped and the image stays
        // opaque; of a larger mask the top left part is used.
        if (mask && ReadBitmap(mask, mw, mh, mpx, mbpp) && mw >= w && mh >= h)
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    if (mpx[static_cast<size_t>(y) * mw + x] & 0xFFFFFF)  // white mask: transparent
                        px[static_cast<size_t>(y) * w + x] = 0;
    }
    return AddPixels(px.data(), w, h);
}

int TCustomImageList::AddIconResource(HINSTANCE instance, const wchar_t* name) {
    int size = 16;
    for (int s : {64, 48, 32, 24, 16}) {
        HICON probe = static_cast<HICON>(LoadImageW(instance, name, IMAGE_ICON, s, s, 0));
        if (probe) {
            size = s;
            DestroyIcon(probe);
            break;
        }
    }
    HICON icon = static_cast<HICON>(LoadImageW(instance, name, IMAGE_ICON, size, size, 0));
    if (!icon) return -1;
    int r = AddIcon(icon);
    // AddIcon has copied the pixels by now, so the icon is released whether or not it was added.
    DestroyIcon(icon);
    return r;
}

void TCustomImageList::Delete(int index) {
    if (index < 0 || index >= Count()) return;
    // Later images move down by one, so indexes that callers have kept no longer match.
    FImages.erase(FImages.begin() + index);
    Changed();
}

void TCustomImageList::Clear() {
    if (FImages.empty()) return;
    FImages.clear();
    Changed();
}

TImagePixels TCustomImageList::Image(int index, int size) const {
    if (index < 0 || index >= Count()) return {};
    const Entry& e = FImages[index];
    if (size <= 0 || (size == FWidth && size == FHeight)) return e.Nominal;
    for (const auto& s : e.Scaled)
        if (s.Width == size && s.Height == size) return s;
    // Scale from the source when it is at least as large, so bigger screens stay sharp.
    const TImagePixels& from = (e.Source.Width >= size || e.Source.Width >= e.Nominal.Width) ? e.Source : e.Nominal;
    // With a source of 16 in a list of 32, a request for 48 starts from the nominal copy; with a
    // source of 32 in a list of 16 it starts from the source.
    e.Scaled.push_back(ScaleImagePixels(from, size, size));
    // Keeps four extra sizes per image and drops the one made first, not the one used least.
    if (e.Scaled.size() > 4) e.Scaled.erase(e.Scaled.begin());
    return e.Scaled.back();
}

void TCustomImageList::Draw(HDC dc, int x, int y, int index, int size) const {
    TImagePixels p = Image(index, size);
    if (p.Empty()) return;
    MemoryDC mem(dc);
    const Dib32 dib = CreateDib32(p.Width, p.Height, mem.get());
    if (!mem || !dib) return;
    std::copy(p.Pixels.begin(), p.Pixels.end(), dib.bits);
    ScopedSelect on(mem.get(), dib.bitmap.get());
    // AC_SRC_ALPHA requires premultiplied pixels, the form the list stores; the constant alpha of
    // 255 adds no further transparency.
    BLENDFUNCTION bf{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    GdiAlphaBlend(dc, x, y, p.Width, p.Height, mem.get(), 0, 0, p.Width, p.Height, bf);
}

} // namespace ui
