#pragma once

// Bits of words of record bytes for the browser's passes: the NUL bytes of a word, its first
// bytes, and the first of several marks.

#include <bit>
#include <cstddef>
#include <cstdint>

namespace velmaro::browser::detail {

// The words of the widest text field (35 bytes), which the sort reads a word at a time.
constexpr std::size_t kTextWords = 5;

// Asks for the memory at `data` to be brought into the cache, ahead of its use.
inline void prefetch(const void* data) {
#if defined(__GNUC__)
    __builtin_prefetch(data);
#else
    (void)data;
#endif
}

// The NUL bytes of a word, each marked by its high bit (exactly: no carry between bytes).
inline std::uint64_t nulBytes(std::uint64_t word) {
    constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
    return ~(((word & low7) + low7) | word | low7);
}

// Where the first marked byte of a word lies, in memory order.
inline std::size_t firstMarked(std::uint64_t marks) {
    return std::size_t(std::endian::native == std::endian::little ? std::countr_zero(marks)
                                                                  : std::countl_zero(marks)) /
           8;
}

// The first `n` bytes (1 to 7, in memory order) of a word, the rest NUL.
inline std::uint64_t firstBytes(std::uint64_t word, std::size_t n) {
    return std::endian::native == std::endian::little ? word & ((std::uint64_t(1) << (8 * n)) - 1)
                                                      : word & ~(~std::uint64_t(0) >> (8 * n));
}

// A word's marks without the first one in memory order.
inline std::uint64_t withoutFirst(std::uint64_t marks) {
    return std::endian::native == std::endian::little
               ? marks & (marks - 1)
               : marks & ~(std::uint64_t(1) << (63 - std::countl_zero(marks)));
}

} // namespace velmaro::browser::detail
