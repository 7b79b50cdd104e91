// The strip's text: the UI font with a fallback for Chinese captions, each caption drawn once
// into a coverage mask, and the mask blended into a tab with its end faded out.
#include <algorithm>

#include "ui/chrometabs_impl.h"

namespace ui {

namespace tabstrip {

namespace {
int CALLBACK FontFound(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
    *reinterpret_cast<bool*>(found) = true;
    // Being called at all proves the face exists; 0 ends the enumeration.
    return 0;
}
} // namespace

// The font is made once and kept, so a new dpi has no effect until Reset.
HFONT TabFonts::Ui(int dpi) {
    if (FFont) return FFont.get();
    NONCLIENTMETRICSW ncm{};
    ncm.cbSize = sizeof(ncm);
    LOGFONTW lf{};
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(ncm), &ncm, 0)) {
        lf = ncm.lfMessageFont;
    } else {
        // A negative height asks for character height: 9 points at 96 DPI is -12.
        lf.lfHeight = -MulDiv(9, dpi, 72);
        lstrcpyW(lf.lfFaceName, L"Segoe UI");
    }
    // Grey antialiasing: coloured subpixels would fringe on glass and on any tab colour.
    lf.lfQuality = ANTIALIASED_QUALITY;
    FFont.reset(CreateFontIndirectW(&lf));
    return FFont.get();
}

HFONT TabFonts::Fallback(int dpi) {
    if (FFallbackTried) return FFallback.get();
    // Set before the search, so that finding no face is remembered too and the fonts are not
    // enumerated for each caption.
    FFallbackTried = true;
    LOGFONTW lf{};
    // Size, weight and quality are taken over from the UI font; only the face and character set
    // change.
    GetObjectW(Ui(dpi), sizeof(lf), &lf);
    ScopedDC screen(nullptr, GetDC(nullptr));
    for (const wchar_t* face : {L"Microsoft YaHei UI", L"Microsoft YaHei", L"SimSun", L"Noto Sans CJK SC",
                                L"Noto Sans SC", L"WenQuanYi Micro Hei", L"Droid Sans Fallback"}) {
        LOGFONTW probe{};
        probe.lfCharSet = DEFAULT_CHARSET;
        lstrcpynW(probe.lfFaceName, face, LF_FACESIZE);
        bool found = false;
        EnumFontFamiliesExW(screen.get(), &probe, &FontFound, reinterpret_cast<LPARAM>(&found), 0);
        if (found) {
            lstrcpynW(lf.lfFaceName, face, LF_FACESIZE);
            lf.lfCharSet = DEFAULT_CHARSET;
            FFallback.reset(CreateFontIndirectW(&lf));
            break;
        }
    }
    return FFallback.get();
}

HFONT TabFonts::For(HDC dc, const std::wstring& text, int dpi) {
    HFONT f = Ui(dpi);
    ScopedSelect font(dc, f);
    std::vector<WORD> idx(text.size());
    // One missing glyph moves the whole caption to the fallback font. 0xFFFF marks a missing
    // glyph. Surrogate halves are left out because each UTF-16 unit is looked up alone, where a
    // half has no glyph of its own. Without a fallback the UI font stays.
    if (!text.empty() &&
        GetGlyphIndicesW(dc, text.c_str(), static_cast<int>(text.size()), idx.data(), GGI_MARK_NONEXISTING_GLYPHS) !=
            GDI_ERROR)
        for (size_t i = 0; i < idx.size(); ++i)
            if (idx[i] == 0xFFFF && text[i] > 0x7F && !(text[i] >= 0xD800 && text[i] <= 0xDFFF)) {
                if (HFONT fb = Fallback(dpi)) return fb;
                break;
            }
    return f;
}

void TabFonts::Reset() {
    FFont.reset();
    FFallback.reset();
    FFallbackTried = false;
}

} // namespace tabstrip

void TChromeTabs::Impl::EnsureText(TChromeTabVisual& v, const std::wstring& caption, const tablayout::Metrics& m) {
    // The caption is the only key: a new DPI, font or maxW does not redraw the mask until v.text
    // is cleared. The font is set before the later exits, so an empty caption or failed bitmap
    // leaves cov empty and is not tried again.
    if (v.text.font && v.text.text == caption) return;
    v.text = TextMask();
    v.text.text = caption;
    MemoryDC dc;
    if (!dc) return;
    HFONT f = fonts.For(dc.get(), caption, self->FDpi);
    v.text.font = f;
    ScopedSelect font(dc.get(), f);
    TEXTMETRICW tm{};
    GetTextMetricsW(dc.get(), &tm);
    SIZE sz{};
    GetTextExtentPoint32W(dc.get(), caption.c_str(), static_cast<int>(caption.size()), &sz);
    // The cap bounds the bitmap of a long caption: with maxW 200, 900 px of text becomes 202,
    // which DrawText still sees as too wide for a room of 200.
    const int w = std::min<int>(sz.cx + 2, m.maxW + 2), h = tm.tmHeight;
    if (caption.empty() || w <= 0 || h <= 0) return;
    Dib32 dib = CreateDib32(w, h, dc.get());
    if (!dib) return;
    ScopedSelect bitmap(dc.get(), dib.bitmap.get());
    std::fill_n(dib.bits, static_cast<size_t>(w) * h, 0u);
    SetBkMode(dc.get(), TRANSPARENT);
    // White on cleared black turns each pixel's brightness into its coverage; the colour comes
    // later, in DrawText.
    SetTextColor(dc.get(), RGB(255, 255, 255));
    RECT r{0, 0, w, h};
    ExtTextOutW(dc.get(), 0, 0, ETO_CLIPPED, &r, caption.c_str(), static_cast<UINT>(caption.size()), nullptr);
    // The text must have reached the bitmap before its bits are read directly.
    GdiFlush();
    v.text.w = w, v.text.h = h;
    v.text.cov.resize(static_cast<size_t>(w) * h);
    for (size_t i = 0; i < v.text.cov.size(); ++i) {
        const uint32_t c = dib.bits[i];
        v.text.cov[i] = static_cast<uint8_t>(std::max({c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF}));
    }
}

void TChromeTabs::Impl::DrawText(raster::Canvas& cv, const TextMask& t, int x0, int x1, int cy, COLORREF color,
                                 const tablayout::Metrics& m) {
    if (t.cov.empty() || x1 <= x0) return;
    const int y = cy - t.h / 2;
    // The mask is 2 px wider than the measured text, and one of them may be cut off: 100 px of
    // text makes t.w 102, which fits a room of 101.
    const bool overflow = t.w - 1 > x1 - x0;
    const bool fade = overflow && self->Options.Display.Tabs.TextTrimType == TTextTrimType::tttFade;
    const int fadeW = std::max(1, std::min(m.fade, (x1 - x0) / 2));
    const int fx0 = x1 - fadeW;
    // The limit x0 + t.w keeps the column index inside the mask's row.
    const int lx0 = std::max<int>(x0, cv.clip.left), lx1 = std::min<int>({x1, static_cast<int>(cv.clip.right), x0 + t.w});
    const int ly0 = std::max<int>(y, cv.clip.top), ly1 = std::min<int>(y + t.h, cv.clip.bottom);
    const uint32_t src = raster::Pre(color, 255);
    for (int py = ly0; py < ly1; ++py) {
        const uint8_t* row = &t.cov[static_cast<size_t>(py - y) * t.w];
        for (int px = lx0; px < lx1; ++px) {
            int c = row[px - x0];
            if (!c) continue;
            // With fadeW 24 the factor falls from 24/25 at fx0 to 1/25 in the last column.
            if (fade && px >= fx0) c = c * (x1 - px) / (fadeW + 1);
            // Adding c >> 7 stretches 0..255 to Over's 0..256, so 255 becomes 256 and full cover
            // is opaque.
            cv.at(px, py) = raster::Over(cv.at(px, py), src, c + (c >> 7));
        }
    }
}

} // namespace ui
