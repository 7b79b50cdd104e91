#include "vormel/tabicon.h"

#include <objbase.h>
#include <wincodec.h>

#include <memory>

#include "common/handles.h"

namespace {

// A COM reference released at the end of its scope.
template <class T>
class Com {
public:
    Com() = default;
    ~Com() {
        if (FPtr) FPtr->Release();
    }
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    T* operator->() const { return FPtr; }
    T* get() const { return FPtr; }
    T** put() { return &FPtr; }
    explicit operator bool() const { return FPtr != nullptr; }

private:
    T* FPtr = nullptr;
};

// COM for this thread for as long as it lives, if the thread had none.
class ComScope {
public:
    ComScope() : FHr(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    ~ComScope() {
        if (SUCCEEDED(FHr)) CoUninitialize();
    }
    // RPC_E_CHANGED_MODE: the thread already has COM, in another apartment, which serves too.
    bool Ready() const { return SUCCEEDED(FHr) || FHr == RPC_E_CHANGED_MODE; }

private:
    HRESULT FHr;
};

constexpr int kMaxIconSide = 256;

// The scaled picture as straight (not premultiplied) BGRA rows, top-down.
bool DecodeScaled(const uint8_t* png, size_t size, int width, int height, std::vector<uint32_t>& out) {
    Com<IWICImagingFactory> factory;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(factory.put()))))
        return false;
    Com<IWICStream> stream;
    if (FAILED(factory->CreateStream(stream.put())) ||
        FAILED(stream->InitializeFromMemory(const_cast<BYTE*>(png), static_cast<DWORD>(size))))
        return false;
    // Only a PNG decoder: the engine hands over PNG bytes, anything else is refused.
    Com<IWICBitmapDecoder> decoder;
    if (FAILED(factory->CreateDecoder(GUID_ContainerFormatPng, nullptr, decoder.put())) ||
        FAILED(decoder->Initialize(stream.get(), WICDecodeMetadataCacheOnDemand)))
        return false;
    Com<IWICBitmapFrameDecode> frame;
    UINT w = 0, h = 0;
    if (FAILED(decoder->GetFrame(0, frame.put())) || FAILED(frame->GetSize(&w, &h)) || w == 0 || h == 0) return false;
    // Scaled premultiplied, so transparent pixels lend no colour to their neighbours, then
    // back to straight alpha, which is what an icon's colour bitmap holds.
    Com<IWICFormatConverter> premultiplied;
    if (FAILED(factory->CreateFormatConverter(premultiplied.put())) ||
        FAILED(premultiplied->Initialize(frame.get(), GUID_WICPixelFormat32bppPBGRA, WICBitmapDitherTypeNone, nullptr,
                                         0.0, WICBitmapPaletteTypeCustom)))
        return false;
    Com<IWICBitmapScaler> scaler;
    if (FAILED(factory->CreateBitmapScaler(scaler.put())) ||
        FAILED(scaler->Initialize(premultiplied.get(), static_cast<UINT>(width), static_cast<UINT>(height),
                                  WICBitmapInterpolationModeFant)))
        return false;
    Com<IWICFormatConverter> straight;
    if (FAILED(factory->CreateFormatConverter(straight.put())) ||
        FAILED(straight->Initialize(scaler.get(), GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                    WICBitmapPaletteTypeCustom)))
        return false;
    out.assign(static_cast<size_t>(width) * height, 0);
    const UINT stride = static_cast<UINT>(width) * 4;
    return SUCCEEDED(straight->CopyPixels(nullptr, stride, stride * static_cast<UINT>(height),
                                          reinterpret_cast<BYTE*>(out.data())));
}

} // namespace

SIZE IconSizeForWindow(HWND wnd) {
    using ForDpi = int(WINAPI*)(int, UINT);
    using DpiOf = UINT(WINAPI*)(HWND);
    using ThreadContext = HANDLE(WINAPI*)();
    using AwarenessOf = int(WINAPI*)(HANDLE);
    static const HMODULE user32 = GetModuleHandleW(L"user32.dll");
    static const auto forDpi = reinterpret_cast<ForDpi>(GetProcAddress(user32, "GetSystemMetricsForDpi"));
    static const auto dpiOf = reinterpret_cast<DpiOf>(GetProcAddress(user32, "GetDpiForWindow"));
    static const auto threadContext =
        reinterpret_cast<ThreadContext>(GetProcAddress(user32, "GetThreadDpiAwarenessContext"));
    static const auto awarenessOf =
        reinterpret_cast<AwarenessOf>(GetProcAddress(user32, "GetAwarenessFromDpiAwarenessContext"));
    const int kPerMonitorAware = 2;  // DPI_AWARENESS_PER_MONITOR_AWARE
    if (forDpi && dpiOf && threadContext && awarenessOf && wnd && awarenessOf(threadContext()) == kPerMonitorAware)
        if (const UINT dpi = dpiOf(wnd)) return SIZE{forDpi(SM_CXICON, dpi), forDpi(SM_CYICON, dpi)};
    return SIZE{GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON)};
}

HICON PngToIcon(const uint8_t* png, size_t size, int width, int height) {
    if (!png || size == 0 || size > 0x7FFFFFFF || width <= 0 || height <= 0 || width > kMaxIconSide ||
        height > kMaxIconSide)
        return nullptr;
    ComScope com;
    if (!com.Ready()) return nullptr;
    std::vector<uint32_t> pixels;
    if (!DecodeScaled(png, size, width, height, pixels)) return nullptr;

    const Dib32 colour = CreateDib32(width, height);
    if (!colour) return nullptr;
    // Fully transparent pixels carry no colour, so drawing through the mask alone shows nothing there.
    for (auto& p : pixels)
        if ((p >> 24) == 0) p = 0;
    std::copy(pixels.begin(), pixels.end(), colour.bits);
    GdiFlush();
    // The mask says the same as the alpha (set bits are transparent), for whoever draws
    // without alpha; rows are whole 16-bit words.
    const int maskStride = ((width + 15) / 16) * 2;
    std::vector<uint8_t> maskBits(static_cast<size_t>(maskStride) * height, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if ((pixels[static_cast<size_t>(y) * width + x] >> 24) == 0)
                maskBits[static_cast<size_t>(y) * maskStride + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    const GdiObject<HBITMAP> mask(CreateBitmap(width, height, 1, 1, maskBits.data()));
    if (!mask) return nullptr;
    ICONINFO ii{};
    ii.fIcon = TRUE;
    ii.xHotspot = 0;
    ii.yHotspot = 0;
    ii.hbmMask = mask.get();
    ii.hbmColor = colour.bitmap.get();
    return CreateIconIndirect(&ii);  // copies both bitmaps
}

TIconHandover::~TIconHandover() {
    if (FIcon) DestroyIcon(FIcon);
}

void TIconHandover::Put(HICON icon, uint64_t stamp) {
    HICON old;
    {
        std::lock_guard<std::mutex> lock(FMutex);
        old = FIcon;
        FIcon = icon;
        FStamp = stamp;
    }
    if (old) DestroyIcon(old);
}

HICON TIconHandover::Take(uint64_t& stamp) {
    std::lock_guard<std::mutex> lock(FMutex);
    HICON icon = FIcon;
    FIcon = nullptr;
    stamp = FStamp;
    return icon;
}
