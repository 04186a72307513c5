#pragma once

#include "platform/platform.h"

#include <atomic>
#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

namespace velmaro::browser {

// Buffers of Pages now mapped, in the whole program: the roster data holds its large buffers in
// them, so when nothing of it is left this is zero.
std::size_t liveBuffers();

// Gives the memory that the allocator keeps without using it (in every thread's arena) back to
// the system.
void giveBackFreeMemory();

namespace detail {
inline std::atomic<std::size_t> livePages{0};
} // namespace detail

// Values in pages of their own, mapped up front for the most there can be and given back whole
// when they go: memory is only taken as values are written (a value never written reads as
// zero), the values never move, large pages back them where the system has them, and freeing
// them makes the program smaller whatever the allocator keeps.
template <class T> class Pages {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    Pages() = default;
    // Room for `capacity` values, the first `size` of them counted as there (and zero).
    explicit Pages(std::size_t capacity, std::size_t size = 0) : size_(size) {
        if (capacity == 0) {
            return;
        }
        void* data = platform::reservePages(capacity * sizeof(T));
        if (!data) {
            throw std::bad_alloc();
        }
        data_ = static_cast<T*>(data);
        capacity_ = capacity;
        detail::livePages.fetch_add(1, std::memory_order_relaxed);
    }
    ~Pages() { release(); }
    Pages(const Pages&) = delete;
    Pages& operator=(const Pages&) = delete;
    Pages(Pages&& other) noexcept { *this = std::move(other); }
    Pages& operator=(Pages&& other) noexcept {
        if (this != &other) {
            release();
            std::swap(data_, other.data_);
            std::swap(size_, other.size_);
            std::swap(capacity_, other.capacity_);
        }
        return *this;
    }

    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    bool empty() const { return size_ == 0; }
    T* data() { return data_; }
    const T* data() const { return data_; }
    T* begin() { return data_; }
    T* end() { return data_ + size_; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }
    T& back() { return data_[size_ - 1]; }

    // Within the capacity (values not written since the mapping are zero).
    void resize(std::size_t size) { size_ = size; }
    void push_back(T value) { data_[size_++] = value; }
    template <class It> void append(It first, It last) {
        for (; first != last; ++first) {
            data_[size_++] = *first;
        }
    }

    void release() {
        if (data_) {
            platform::releasePages(data_, capacity_ * sizeof(T));
            detail::livePages.fetch_sub(1, std::memory_order_relaxed);
        }
        data_ = nullptr;
        size_ = 0;
        capacity_ = 0;
    }

private:
    T* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

} // namespace velmaro::browser
