#pragma once

// The sorts of the browser's query: a stable counting sort over ranks, and the sort of values of a
// wide range by buckets of their high bits.

#include "browser/pages.h"
#include "browser/rosterdata.h"
#include "browser/sortkeys.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <utility>

namespace velmaro::browser::detail {

// A stable counting sort: `out` gets the numbers of the kept records in the order of the ranks
// `rankOf(key)` (each below `ranks`), ties in ascending number. Gives where each rank ends in
// `out` (and so where the next one starts).
template <class RankOf>
Pages<std::uint32_t> countingSort(const Keys& keys, const Kept& kept, std::size_t ranks,
                                  RankOf rankOf, RowNumbers& out) {
    Pages<std::uint32_t> next(ranks, ranks);
    Keys::Reader counted(keys);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        ++next[rankOf(counted.next())];
    }
    std::uint32_t start = 0;
    for (std::uint32_t& here : next) {
        start += std::exchange(here, start);
    }
    Keys::Reader placed(keys);
    kept.forEach([&](std::uint32_t number) { out[next[rankOf(placed.next())]++] = number; });
    return next;
}

// Numbers of the kept records ordered by `value(key)` (below 2^36, as four bytes make them, over a
// range of any width), reversed when descending, ties in ascending number. False when cancelled.
//
// A narrow range is one counting sort. A wide one is first counted into at most about a million
// buckets by the high bits of the value, then each bucket is put in order by (value, number):
// small buckets by sorting packed pairs, the few large ones (many records within a short range of
// values) by counting sorts of their own over one more read of the keys.
template <class Value>
bool wideSort(const Keys& keys, const Kept& kept, Value value, bool descending, RowNumbers& out,
              const std::atomic<bool>& cancel) {
    const std::size_t count = keys.size();
    if (count == 0) {
        return true;
    }
    std::uint64_t low = ~std::uint64_t(0);
    std::uint64_t high = 0;
    Keys::Reader scanned(keys);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t v = value(scanned.next());
        low = std::min(low, v);
        high = std::max(high, v);
    }
    const std::uint64_t range = high - low;
    auto offset = [&](std::uint32_t key) {
        const std::uint64_t v = value(key);
        return descending ? high - v : v - low;
    };
    constexpr int kDirectBits = 20;
    if (range < (std::uint64_t(1) << kDirectBits)) {
        countingSort(keys, kept, std::size_t(range) + 1, offset, out);
        return true;
    }

    // Buckets of 2^shift values, about as many as records and at most about a million: with more
    // than 65536 records, the values in a bucket differ by less than 2^16.
    constexpr std::size_t kSmallBucket = std::size_t(1) << 16;
    const int bits = count > kSmallBucket ? kDirectBits : std::max(4, int(std::bit_width(count)));
    const int shift = int(std::bit_width(range)) - bits;
    const std::size_t buckets = std::size_t(range >> shift) + 1;
    const Pages<std::uint32_t> ends = countingSort(
        keys, kept, buckets, [&](std::uint32_t key) { return std::size_t(offset(key) >> shift); },
        out);
    if (cancel.load(std::memory_order_relaxed)) {
        return false;
    }

    const std::size_t large = std::max(kSmallBucket, count / 16);
    Pages<std::uint64_t> pairs(count);
    std::vector<std::size_t> largeBuckets;
    for (std::size_t b = 0; b < buckets; ++b) {
        const std::size_t begin = b == 0 ? 0 : ends[b - 1];
        const std::size_t size = ends[b] - begin;
        if (size <= 1) {
            continue;
        }
        if (size > large && shift <= 16) {
            largeBuckets.push_back(b);
            continue;
        }
        if ((b & 0xFFF) == 0 && cancel.load(std::memory_order_relaxed)) {
            return false;
        }
        // (value - the bucket's first, number): the values of a bucket differ by less than 2^32,
        // being below 2^36 in at least 16 buckets.
        const std::uint64_t base = std::uint64_t(b) << shift;
        pairs.resize(size);
        for (std::size_t i = 0; i < size; ++i) {
            const std::uint32_t number = out[begin + i];
            pairs[i] = (offset(keys.at(kept.indexOf(number))) - base) << 32 | number;
        }
        std::sort(pairs.begin(), pairs.end());
        for (std::size_t i = 0; i < size; ++i) {
            out[begin + i] = std::uint32_t(pairs[i]);
        }
    }
    pairs.release();
    if (largeBuckets.empty()) {
        return true;
    }

    // The large buckets, all at once: their values counted in one read of the keys, placed in
    // the next.
    Pages<std::uint8_t> which(buckets, buckets); // 1 + the large bucket's place in the list
    for (std::size_t l = 0; l < largeBuckets.size(); ++l) {
        which[largeBuckets[l]] = std::uint8_t(l + 1);
    }
    const std::size_t width = std::size_t(1) << shift;
    const std::uint64_t mask = width - 1;
    Pages<std::uint32_t> next(largeBuckets.size() * width, largeBuckets.size() * width);
    Keys::Reader counted(keys);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t o = offset(counted.next());
        if (const std::size_t l = which[std::size_t(o >> shift)]; l != 0) {
            ++next[(l - 1) * width + std::size_t(o & mask)];
        }
    }
    for (std::size_t l = 0; l < largeBuckets.size(); ++l) {
        std::uint32_t at = largeBuckets[l] == 0 ? 0 : ends[largeBuckets[l] - 1];
        for (std::size_t v = 0; v < width; ++v) {
            const std::uint32_t here = next[l * width + v];
            next[l * width + v] = at;
            at += here;
        }
    }
    if (cancel.load(std::memory_order_relaxed)) {
        return false;
    }
    Keys::Reader placed(keys);
    kept.forEach([&](std::uint32_t number) {
        const std::uint64_t o = offset(placed.next());
        if (const std::size_t l = which[std::size_t(o >> shift)]; l != 0) {
            out[next[(l - 1) * width + std::size_t(o & mask)]++] = number;
        }
    });
    return true;
}

} // namespace velmaro::browser::detail
