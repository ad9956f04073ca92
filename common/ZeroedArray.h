#pragma once

// Large zero-filled buffers that are mostly never written (a waterfall
// ring, the library's work blocks). Filling them with zeros would fault in
// every page at start-up; calloc hands out fresh pages it knows are zero,
// so a page costs only once something writes it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace zeroed {

// Zero-filled, `align`-aligned (a power of two, at least a pointer's size).
// Released with release(); nullptr when out of memory.
inline void* allocate(std::size_t bytes, std::size_t align)
{
    void* base = std::calloc(bytes + align + sizeof(void*), 1);
    if (!base)
        return nullptr;
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(base) + sizeof(void*);
    void* p = reinterpret_cast<void*>((start + align - 1) & ~std::uintptr_t(align - 1));
    std::memcpy(static_cast<char*>(p) - sizeof(void*), &base, sizeof(void*));
    return p;
}

inline void release(void* p)
{
    if (!p)
        return;
    void* base = nullptr;
    std::memcpy(&base, static_cast<char*>(p) - sizeof(void*), sizeof(void*));
    std::free(base);
}

} // namespace zeroed

// A fixed-size array of trivial values, all zero at first.
template <typename T> class ZeroedArray
{
    static_assert(std::is_trivially_copyable<T>::value, "zero bytes must be a valid value");

public:
    ZeroedArray() = default;
    explicit ZeroedArray(std::size_t n) { reset(n); }
    ZeroedArray(const ZeroedArray& o)
    {
        reset(o.size_);
        if (size_)
            std::memcpy(data_, o.data_, size_ * sizeof(T));
    }
    ZeroedArray(ZeroedArray&& o) noexcept
        : data_(o.data_)
        , size_(o.size_)
    {
        o.data_ = nullptr;
        o.size_ = 0;
    }
    ZeroedArray& operator=(ZeroedArray&& o) noexcept
    {
        std::swap(data_, o.data_);
        std::swap(size_, o.size_);
        return *this;
    }
    ZeroedArray& operator=(const ZeroedArray& o)
    {
        if (this != &o) {
            if (size_ != o.size_)
                reset(o.size_);
            if (size_)
                std::memcpy(data_, o.data_, size_ * sizeof(T));
        }
        return *this;
    }
    ~ZeroedArray() { std::free(data_); }

    // Drops the contents: n zeros.
    void reset(std::size_t n)
    {
        std::free(data_);
        data_ = nullptr;
        size_ = 0;
        if (n == 0)
            return;
        data_ = static_cast<T*>(std::calloc(n, sizeof(T)));
        if (!data_)
            throw std::bad_alloc();
        size_ = n;
    }

    T* data() { return data_; }
    const T* data() const { return data_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }

private:
    T* data_ = nullptr;
    std::size_t size_ = 0;
};
