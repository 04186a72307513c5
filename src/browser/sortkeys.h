#pragma once

// The keys of a sort: which records a pass keeps, and each kept record's key in the narrowest
// width that holds it.

#include "browser/pages.h"
#include "browser/wordbits.h"
#include "records/collation.h"

#include <cstdint>
#include <cstring>
#include <string_view>

namespace velmaro::browser::detail {

// The first letters of a text in the order people read them (as many primary weights as a Number
// holds), as a number that sorts as they do: texts whose keys differ are in the order of their
// keys. Only the empty text has the key 0: one of characters that weigh nothing has 1 (it comes
// after the empty text and before every text with a letter).
template <class Number> Number letterPrefix(std::string_view text) {
    const auto key = Number(collation::primaryKey(text, int(sizeof(Number))));
    return key == 0 && !text.empty() ? 1 : key;
}

// The four bytes of a four-byte number as they lie in the record (a key that takes no more
// room than the field), and the number they make (as composeFourBytes makes it).
inline std::uint32_t rawFourBytes(const std::uint8_t* bytes) {
    return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 |
           std::uint32_t(bytes[2]) << 8 | std::uint32_t(bytes[3]);
}

inline std::uint64_t composedFourBytes(std::uint32_t raw) {
    return std::uint64_t(raw >> 24) * 268435456u + std::uint64_t(raw >> 16 & 0xFF) * 16384u +
           std::uint64_t(raw >> 8 & 0xFF) * 128u + std::uint64_t(raw & 0xFF);
}

// The records a pass keeps (every one, or those that match the query), in the file's order: the
// count of kept records before one is the index of its sort key.
class Kept {
public:
    Kept(bool all, std::size_t most) : all_(all) {
        if (!all_) {
            words_ = Pages<std::uint64_t>(most / 64 + 1);
        }
    }

    // Notes the pass's next record.
    void add(bool kept) {
        if (!all_) {
            if ((records_ & 63) == 0) {
                words_.push_back(0);
            }
            words_.back() |= std::uint64_t(kept ? 1 : 0) << (records_ & 63);
        }
        ++records_;
        count_ += kept ? 1 : 0;
    }

    std::size_t count() const { return count_; }

    // Calls `f(number)` for every kept record in ascending number.
    template <class F> void forEach(F f) const {
        if (all_) {
            for (std::size_t n = 0; n < count_; ++n) {
                f(std::uint32_t(n));
            }
            return;
        }
        for (std::size_t w = 0; w < words_.size(); ++w) {
            for (std::uint64_t bits = words_[w]; bits != 0; bits &= bits - 1) {
                f(std::uint32_t(w * 64 + std::size_t(std::countr_zero(bits))));
            }
        }
    }

    // Makes indexOf() ready, once the pass is over.
    void finish() {
        if (all_ || before_.size() == words_.size()) {
            return;
        }
        before_ = Pages<std::uint32_t>(words_.size());
        std::uint32_t sum = 0;
        for (std::uint64_t word : words_) {
            before_.push_back(sum);
            sum += std::uint32_t(std::popcount(word));
        }
    }

    // The index of kept record `number`.
    std::size_t indexOf(std::uint32_t number) const {
        if (all_) {
            return number;
        }
        const std::size_t w = number >> 6;
        const std::uint64_t below = words_[w] & ((std::uint64_t(1) << (number & 63)) - 1);
        return before_[w] + std::size_t(std::popcount(below));
    }

private:
    bool all_;
    std::size_t records_ = 0;
    std::size_t count_ = 0;
    Pages<std::uint64_t> words_;
    Pages<std::uint32_t> before_; // kept records before each word of bits
};

// The sort keys of the kept records by index, in the narrowest form the column allows: one byte
// (byte numbers and flags), four bytes (four-byte numbers, other wide values), or two bytes (ids
// of a dictionary), the few ids that do not fit two bytes being kept aside in order. Two-byte keys
// have room to widen to four in place.
class Keys {
public:
    enum class Width { One, Two, Four };
    static constexpr std::uint32_t kAside = 0xFFFF;

    // `asideMost`: the most ids there can be aside.
    Keys(Width width, std::size_t most, std::size_t asideMost = 0)
        : width_(width), bytes_(width == Width::One ? most : most * 4) {
        if (width_ == Width::Two) {
            aside_ = Pages<std::uint32_t>(std::min(most, asideMost));
        }
    }

    std::size_t size() const { return size_; }
    std::size_t asideBytes() const { return aside_.size() * sizeof(std::uint32_t); }

    void push(std::uint32_t key) {
        switch (width_) {
        case Width::One:
            bytes_[size_] = std::byte(key);
            break;
        case Width::Two:
            if (key >= kAside) {
                aside_.push_back(key);
                key = kAside;
            }
            store(size_ * 2, std::uint16_t(key));
            break;
        case Width::Four:
            store(size_ * 4, key);
            break;
        }
        ++size_;
    }

    // The key at `index` (one or four bytes a key).
    std::uint32_t at(std::size_t index) const {
        return width_ == Width::One ? std::uint32_t(bytes_[index]) : load<std::uint32_t>(index * 4);
    }

    // The keys in order of index.
    class Reader {
    public:
        explicit Reader(const Keys& keys) : keys_(keys) {}

        // Read once or twice per kept record by every sort: always inlined, whatever else the
        // compiler finds worth inlining around the sort.
        [[gnu::always_inline]] std::uint32_t next() {
            const std::size_t i = next_++;
            switch (keys_.width_) {
            case Width::One:
                return std::uint32_t(keys_.bytes_[i]);
            case Width::Two: {
                const std::uint32_t key = keys_.load<std::uint16_t>(i * 2);
                return key == kAside ? keys_.aside_[aside_++] : key;
            }
            case Width::Four:
                return keys_.load<std::uint32_t>(i * 4);
            }
            return 0;
        }

    private:
        const Keys& keys_;
        std::size_t next_ = 0;
        std::size_t aside_ = 0;
    };

    // Two-byte keys become the four-byte keys `map(key)`, in place (from the last key back, so
    // that no key is written over before it is read).
    template <class Map> void widen(Map map) {
        std::size_t aside = aside_.size();
        for (std::size_t i = size_; i-- > 0;) {
            std::uint32_t key = load<std::uint16_t>(i * 2);
            if (key == kAside) {
                key = aside_[--aside];
            }
            store(i * 4, std::uint32_t(map(key)));
        }
        aside_.release();
        width_ = Width::Four;
    }

private:
    template <class T> T load(std::size_t offset) const {
        T value;
        std::memcpy(&value, bytes_.data() + offset, sizeof value);
        return value;
    }
    template <class T> void store(std::size_t offset, T value) {
        std::memcpy(bytes_.data() + offset, &value, sizeof value);
    }

    Width width_;
    Pages<std::byte> bytes_;
    Pages<std::uint32_t> aside_;
    std::size_t size_ = 0;
};

} // namespace velmaro::browser::detail
