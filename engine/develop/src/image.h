// Pictures as interleaved RGB: floats, linear light unless a step says otherwise, or a finished file's codes.
#pragma once

#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace tondra {

// A failure caused by the input or the request: reported as one plain line, exit status 1.
struct InputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Storage for plain values that is not zeroed on allocation: every pass writes all of it, and the first
// touch then happens in the parallel loops rather than in one long memset. Large buffers ask for huge
// pages: a full-size picture is hundreds of megabytes, and faulting it in 4 KiB at a time from every
// core costs more than the pass that fills it.
void *allocatePixels(size_t bytes); // throws std::bad_alloc
void freePixels(void *p);

template <typename T>
class Buffer {
    static_assert(std::is_trivial_v<T>);
    struct Free {
        void operator()(T *p) const { freePixels(p); }
    };

public:
    Buffer() = default;
    explicit Buffer(size_t n) : data_(n ? static_cast<T *>(allocatePixels(n * sizeof(T))) : nullptr), size_(n) {}
    Buffer(const Buffer &o) : Buffer(o.size_) { if (size_) std::memcpy(data_.get(), o.data_.get(), size_ * sizeof(T)); }
    Buffer(Buffer &&) noexcept = default;
    Buffer &operator=(const Buffer &o) { if (this != &o) { Buffer t(o); *this = std::move(t); } return *this; }
    Buffer &operator=(Buffer &&) noexcept = default;
    T *data() { return data_.get(); }
    const T *data() const { return data_.get(); }
    size_t size() const { return size_; }
    T &operator[](size_t i) { return data_.get()[i]; }
    const T &operator[](size_t i) const { return data_.get()[i]; }
    void reset() { data_.reset(); size_ = 0; }

private:
    std::unique_ptr<T, Free> data_;
    size_t size_ = 0;
};

// Working memory a thread keeps for the bands it makes, not zeroed (every row is written before it is read).
// Its pages are put in place when it is mapped, in one call: touched one page at a time, a thread's first
// bands cost more in page faults than in work (notably in a virtual machine). Grows as asked, keeping nothing.
void *mapPopulated(size_t bytes); // throws std::bad_alloc
void unmapPopulated(void *p, size_t bytes);

template <typename T>
class Scratch {
    static_assert(std::is_trivial_v<T>);

public:
    Scratch() = default;
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;
    ~Scratch() { unmapPopulated(data_, size_ * sizeof(T)); }
    // Room for n values; what it held before is gone once it grows.
    T *get(size_t n)
    {
        if (n > size_) {
            unmapPopulated(data_, size_ * sizeof(T));
            data_ = nullptr;
            size_ = 0;
            data_ = static_cast<T *>(mapPopulated(n * sizeof(T)));
            size_ = n;
        }
        return data_;
    }

private:
    T *data_ = nullptr;
    size_t size_ = 0;
};

// Interleaved RGB: floats while a picture is made, the file's sRGB codes (8 or 16 bits) once it is finished.
template <typename T>
struct Pixels {
    int width = 0;
    int height = 0;
    Buffer<T> px; // width * height * 3

    Pixels() = default;
    Pixels(int w, int h) : width(w), height(h), px(size_t(w) * size_t(h) * 3) {}
    T *row(int y) { return px.data() + size_t(y) * size_t(width) * 3; }
    const T *row(int y) const { return px.data() + size_t(y) * size_t(width) * 3; }
    bool empty() const { return width <= 0 || height <= 0; }
};

using Image = Pixels<float>;
template <typename T>
using Codes = Pixels<T>;

// A picture made on demand: rows [y0, y1) into dst, 3 * width floats each. Called from many threads at once.
using RowSource = std::function<void(int y0, int y1, float *dst)>;
// The same for a finished picture's codes.
template <typename T>
using CodeRows = std::function<void(int y0, int y1, T *dst)>;

// A pixel's light: the mean of its channels.
inline float lightOf(const float *p) { return (p[0] + p[1] + p[2]) * (1.0f / 3.0f); }

// Whether a pixel reached the sensor's clip in any channel: it then says nothing of what lies there.
inline bool clippedAt(const float *p, float clip) { return p[0] >= clip || p[1] >= clip || p[2] >= clip; }

// Area-average downscale so that the long side is at most maxSide (a copy when already small enough).
Image downscale(const Image &in, int maxSide);

// The same for a picture that is produced row by row: fill(y, row) writes input row y (3 * inW floats).
// Gives exactly what downscale would give for the whole picture.
Image downscaleRows(int inW, int inH, int maxSide, const std::function<void(int, float *)> &fill);

} // namespace tondra
