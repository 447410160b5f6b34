#pragma once
// Plain strided views of pixel memory: what the blur and morphology kernels work on. A view knows
// where its pixels are and which rectangle of the frame they cover; it owns nothing.
#include <cstddef>
#include <cstdint>

namespace fxx::imaging {

// A rectangle of frame coordinates covering x0 <= x < x1, y0 <= y < y1.
struct Rect {
    int x0 = 0;
    int y0 = 0;
    int x1 = 0;
    int y1 = 0;

    constexpr int width() const { return x1 > x0 ? x1 - x0 : 0; }
    constexpr int height() const { return y1 > y0 ? y1 - y0 : 0; }
    constexpr bool empty() const { return x1 <= x0 || y1 <= y0; }
    constexpr bool contains(Rect const& r) const {
        return r.empty() || (r.x0 >= x0 && r.y0 >= y0 && r.x1 <= x1 && r.y1 <= y1);
    }
    constexpr bool operator==(Rect const&) const = default;
};

// Component type of a view's samples. Other covers 16-bit and half float: the filters copy such
// pixels but do not filter them.
enum class Sample { U8, F32, Other };

// Pixel (x, y) of the view lies at data + (y - box.y0) * rowBytes + (x - box.x0) * pixelBytes;
// only pixels inside box exist.
struct Plane {
    unsigned char* data = nullptr;
    std::ptrdiff_t rowBytes = 0;
    int pixelBytes = 16;
    int channels = 4;
    Sample sample = Sample::F32;
    Rect box;

    unsigned char* at(int x, int y) const {
        return data + std::ptrdiff_t(y - box.y0) * rowBytes + std::ptrdiff_t(x - box.x0) * pixelBytes;
    }
    template <class T>
    T* row(int x, int y) const {
        return reinterpret_cast<T*>(at(x, y));
    }
};

// A float view over caller memory: channels 1 or 4, rows of `rowBytes`.
inline Plane floatPlane(float* data, std::ptrdiff_t rowBytes, int channels, Rect box) {
    Plane p;
    p.data = reinterpret_cast<unsigned char*>(data);
    p.rowBytes = rowBytes;
    p.channels = channels;
    p.pixelBytes = channels * 4;
    p.sample = Sample::F32;
    p.box = box;
    return p;
}

// An 8-bit view over caller memory: channels 1 or 4.
inline Plane bytePlane(std::uint8_t* data, std::ptrdiff_t rowBytes, int channels, Rect box) {
    Plane p;
    p.data = data;
    p.rowBytes = rowBytes;
    p.channels = channels;
    p.pixelBytes = channels;
    p.sample = Sample::U8;
    p.box = box;
    return p;
}

// Copies the pixels of `box` (which both views hold) byte for byte.
void copyPixels(Plane const& src, Plane const& dst, Rect const& box);

}  // namespace fxx::imaging
