#pragma once

// The quick text of the browser's filter: a text found in the name fields a word at a time.

#include "browser/wordbits.h"
#include "records/charset.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace velmaro::browser::detail {

// A quick text to look for in the name fields, in lower-case record bytes. The places where it
// may start (a byte that lower-cases to its first, followed by one that lower-cases to its second)
// are found a word at a time.
class Needle {
public:
    explicit Needle(std::string lower) : lower_(std::move(lower)), table_(charset::lowerTable()) {
        for (int b = 1; b < 256; ++b) {
            const std::uint8_t lowered = table_[std::size_t(b)];
            if (!lower_.empty() && lowered == std::uint8_t(lower_[0])) {
                starts_.push_back(0x0101010101010101ull * std::uint64_t(b));
            }
            if (lower_.size() > 1 && lowered == std::uint8_t(lower_[1])) {
                seconds_.push_back(0x0101010101010101ull * std::uint64_t(b));
            }
        }
        firstFold_ = folds(starts_);
        secondFold_ = folds(seconds_);
    }

    bool empty() const { return lower_.empty(); }

    // True when the text of a field of `width` bytes at `field` (the bytes before its first NUL;
    // the words that hold the field can be read), lower-cased, contains the needle (not empty).
    bool in(const std::uint8_t* field, std::size_t width) const {
        for (std::size_t k = 0; k * 8 < width; ++k) {
            std::uint64_t word;
            std::memcpy(&word, field + k * 8, sizeof word);
            // The bytes of the text in this word: up to its end, or the field's.
            std::size_t bytes = std::min<std::size_t>(8, width - k * 8);
            if (const std::uint64_t ends = nulBytes(word)) {
                bytes = std::min(bytes, firstMarked(ends));
            }
            std::uint64_t starts = marks(word, starts_, firstFold_);
            if (starts != 0 && lower_.size() > 1) {
                // The byte after each: the word one byte on (at most one byte past the words that
                // hold the field, which can be read too).
                std::uint64_t after;
                std::memcpy(&after, field + k * 8 + 1, sizeof after);
                starts &= marks(after, seconds_, secondFold_);
            }
            if (bytes < 8) {
                starts = bytes == 0 ? 0 : firstBytes(starts, bytes);
            }
            for (; starts != 0; starts = withoutFirst(starts)) {
                if (at(field, width, k * 8 + firstMarked(starts))) {
                    return true;
                }
            }
            if (bytes < 8) {
                return false;
            }
        }
        return false;
    }

private:
    // An ASCII letter and its capital, and no other byte, lower-case to the same: one test of
    // each byte with bit 0x20 set finds both. Gives that byte in every byte of a word, or 0.
    static std::uint64_t folds(const std::vector<std::uint64_t>& bytes) {
        if (bytes.size() != 2) {
            return 0;
        }
        const auto a = std::uint8_t(bytes[0]);
        const auto b = std::uint8_t(bytes[1]);
        const bool letter =
            (a | 0x20) == (b | 0x20) && a != b && (b | 0x20) >= 'a' && (b | 0x20) <= 'z';
        return letter ? 0x0101010101010101ull * std::uint64_t(b | 0x20) : 0;
    }

    // The bytes of `word` that are one of `bytes` (in every byte of a word), marked.
    static std::uint64_t marks(std::uint64_t word, const std::vector<std::uint64_t>& bytes,
                               std::uint64_t fold) {
        if (fold != 0) {
            return nulBytes((word | 0x2020202020202020ull) ^ fold);
        }
        std::uint64_t found = 0;
        for (std::uint64_t each : bytes) {
            found |= nulBytes(word ^ each);
        }
        return found;
    }

    // True when the text has the needle at `i`.
    bool at(const std::uint8_t* field, std::size_t width, std::size_t i) const {
        if (i + lower_.size() > width) {
            return false;
        }
        // The first byte is known to match; the text ends at its first NUL.
        for (std::size_t k = 1; k < lower_.size(); ++k) {
            if (field[i + k] == 0 || table_[field[i + k]] != std::uint8_t(lower_[k])) {
                return false;
            }
        }
        return true;
    }

    std::string lower_;
    const std::array<std::uint8_t, 256>& table_;
    std::vector<std::uint64_t> starts_;  // each byte it may start with, in every byte of a word
    std::vector<std::uint64_t> seconds_; // each byte that may come second, likewise
    std::uint64_t firstFold_ = 0;        // the first and second as one letter of either case
    std::uint64_t secondFold_ = 0;
};

} // namespace velmaro::browser::detail
