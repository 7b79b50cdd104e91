// An image list of small pictures with alpha (tab icons). Every image keeps the picture it was
// added from beside its nominal-size copy, so a high-DPI screen can draw it from the larger
// source instead of blowing up the 16 x 16 copy.
#pragma once
#include <windows.h>
#include <cstdint>
#include <functional>
#include <vector>

namespace ui {

class TCustomImageList;

// Someone drawing from an image list: told when images change and when the list goes away,
// so it never draws from a freed list.
class TImageListWatcher {
public:
    virtual void ImageListChanged(TCustomImageList* list) = 0;
    virtual void ImageListDestroyed(TCustomImageList* list) = 0;

protected:
    ~TImageListWatcher() = default;
};

// One picture in 32-bit premultiplied BGRA, rows top-down.
struct TImagePixels {
    int Width = 0;
    int Height = 0;
    std::vector<uint32_t> Pixels;
    bool Empty() const { return Width <= 0 || Height <= 0; }
};

class TCustomImageList {
public:
    explicit TCustomImageList(int width = 16, int height = 16);
    virtual ~TCustomImageList();
    TCustomImageList(const TCustomImageList&) = delete;
    TCustomImageList& operator=(const TCustomImageList&) = delete;

    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    int Count() const { return static_cast<int>(FImages.size()); }

    // Each returns the new image's index, or -1 when the picture cannot be read (nothing is
    // added then). Pictures of another size are scaled to Width x Height for the nominal copy.
    int AddIcon(HICON icon);
    // A bitmap with its own alpha (32 bits), or an opaque one with an optional monochrome mask.
    int Add(HBITMAP image, HBITMAP mask = nullptr);
    // Straight (not premultiplied) BGRA pixels, rows top-down.
    int AddPixels(const uint32_t* bgra, int width, int height);
    // Loads an icon resource of the program (at the largest size the resource offers up to
    // 64 pixels) and adds it.
    int AddIconResource(HINSTANCE instance, const wchar_t* name);
    void Delete(int index);
    void Clear();

    // Draws image `index` with its top-left corner at (x, y) in `size` x `size` pixels (0: the
    // nominal size), blended over what is there. Nothing happens for a bad index.
    void Draw(HDC dc, int x, int y, int index, int size = 0) const;
    // The picture of image `index` at `size` pixels (0: nominal), empty for a bad index.
    TImagePixels Image(int index, int size = 0) const;

    void AddWatcher(TImageListWatcher* watcher);
    void RemoveWatcher(TImageListWatcher* watcher);
    // Called after every change, besides the watchers.
    std::function<void()> OnChange;

private:
    struct Entry {
        TImagePixels Source;   // as added
        TImagePixels Nominal;  // Width x Height
        mutable std::vector<TImagePixels> Scaled;  // other sizes, made when first drawn
    };
    int AddEntry(TImagePixels source);
    void Changed();
    int FWidth, FHeight;
    std::vector<Entry> FImages;
    std::vector<TImageListWatcher*> FWatchers;
};

class TImageList : public TCustomImageList {
public:
    using TCustomImageList::TCustomImageList;
};

// Scales a premultiplied picture with an area filter (sharp downscaling, smooth upscaling).
TImagePixels ScaleImagePixels(const TImagePixels& src, int width, int height);

} // namespace ui
