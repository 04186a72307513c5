#pragma once

#include "platform/platform.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <utility>
#include <vector>

// What the check keeps of one file to look records up in while it reads the other: texts by a
// 64-bit hash, numbers sorted with their records, and counts of short texts. Built by many threads
// at once where they are filled during a pass.
namespace velmaro::check::detail {

// The length of the text of a field: the bytes before the first NUL, found eight at a time.
inline std::size_t textLength(const std::uint8_t* bytes, std::size_t width) {
    std::size_t at = 0;
    for (; at + 8 <= width; at += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes + at, 8);
        if constexpr (std::endian::native == std::endian::little) {
            // The lowest bit set marks the first NUL (a mark above it may be false).
            const std::uint64_t nul =
                (word - 0x0101010101010101ull) & ~word & 0x8080808080808080ull;
            if (nul != 0) {
                return at + std::size_t(std::countr_zero(nul) >> 3);
            }
        } else {
            break;
        }
    }
    while (at < width && bytes[at] != 0) {
        ++at;
    }
    return at;
}

// Zero-filled memory for `count` values of a type whose zero bytes are a value, in pages of its
// own (large pages where the system has them: a table looked up at random then costs fewer
// misses of the processor's page cache).
template <class T> class Pages {
public:
    Pages() = default;
    explicit Pages(std::size_t count) : count_(count) {
        if (count_ != 0) {
            data_ = static_cast<T*>(platform::reservePages(count_ * sizeof(T)));
            if (!data_) {
                owned_.assign(count_, T{});
                data_ = owned_.data();
            }
        }
    }
    Pages(Pages&& other) noexcept { *this = std::move(other); }
    Pages& operator=(Pages&& other) noexcept {
        if (this != &other) {
            release();
            owned_ = std::move(other.owned_);
            data_ = other.data_;
            count_ = other.count_;
            other.data_ = nullptr;
            other.count_ = 0;
        }
        return *this;
    }
    Pages(const Pages&) = delete;
    Pages& operator=(const Pages&) = delete;
    ~Pages() { release(); }

    T* data() { return data_; }
    const T* data() const { return data_; }
    std::size_t size() const { return count_; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }
    T* begin() { return data_; }
    T* end() { return data_ + count_; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + count_; }

private:
    void release() {
        if (data_ && owned_.empty()) {
            platform::releasePages(data_, count_ * sizeof(T));
        }
        owned_.clear();
        data_ = nullptr;
        count_ = 0;
    }

    std::vector<T> owned_; // when the system gave no pages
    T* data_ = nullptr;
    std::size_t count_ = 0;
};

// A 64-bit hash of a text, never 0. Two different texts of a file share one about once in 2^64
// pairs.
std::uint64_t hashText(const std::uint8_t* bytes, std::size_t length);

// Texts (by hash) of records: for each text the lowest record that holds it, and whether another
// one does too. Many threads add texts during a pass, each through its own number; the table is
// built afterwards, part by part on several threads (each part small enough for the processor's
// cache while it is built).
class TextTable {
public:
    explicit TextTable(unsigned workers = 1);
    TextTable(const TextTable&) = delete;
    TextTable& operator=(const TextTable&) = delete;

    // Makes room for about `texts` texts in all, added evenly by the workers.
    void reserve(std::size_t texts) {
        for (auto& parts : added_) {
            for (auto& part : parts) {
                part.reserve(texts / added_.size() / kParts * 9 / 8 + 16);
            }
        }
    }
    // Adds the text of hash `hash` (not 0) of `record`; thread-safe for different workers.
    void add(unsigned worker, std::uint64_t hash, std::uint32_t record) {
        added_[worker][std::size_t(hash >> (64 - kPartBits))].push_back({hash, record});
    }
    // Builds the table once every text is in. Gives each record whose text another record holds
    // too, with its text's hash, in ascending order of hash and record.
    std::vector<std::pair<std::uint64_t, std::int32_t>> build(unsigned threads);

    struct Found {
        std::uint32_t first; // the lowest record with the text
        bool shared;         // another record holds it too
    };
    std::optional<Found> find(std::uint64_t hash) const {
        const std::size_t part = std::size_t(hash >> (64 - kPartBits));
        const std::size_t mask = offsets_[part + 1] - offsets_[part] - 1;
        for (std::size_t at = std::size_t(hash) & mask;; at = (at + 1) & mask) {
            const Slot& slot = slots_[offsets_[part] + at];
            if (slot.hash == hash) {
                return Found{slot.first, slot.shared != 0};
            }
            if (slot.hash == 0) {
                return std::nullopt;
            }
        }
    }
    // Whether each of `hashes` is in the table, into `found`: as find, but the first places of
    // a few at a time are read together, so that the processor waits for their memory at once.
    void contains(const std::uint64_t* hashes, std::size_t count, std::uint8_t* found) const;

private:
    static constexpr int kPartBits = 6;
    static constexpr std::size_t kParts = std::size_t(1) << kPartBits;
    struct Added {
        std::uint64_t hash;
        std::uint32_t record;
    };
    struct Slot {
        std::uint64_t hash; // 0: empty
        std::uint32_t first;
        std::uint32_t shared;
    };
    std::vector<std::array<std::vector<Added>, kParts>> added_; // by worker, then part
    std::vector<std::size_t> offsets_;                          // where each part's slots begin
    Pages<Slot> slots_;
};

// Numbers of records packed with their records (number << recordBits | record), sorted in runs on
// several threads: finds the records that share a number, and the records with a number.
class SortedKeys {
public:
    SortedKeys() = default;
    SortedKeys(std::vector<std::uint64_t> keys, int recordBits, unsigned threads);

    static std::uint64_t pack(std::uint64_t value, std::uint32_t record, int recordBits) {
        return value << recordBits | record;
    }

    // Every record whose number another record has too, with the lowest of those others, in
    // ascending order of record.
    struct Shared {
        std::int32_t record;
        std::int32_t other;
        std::uint64_t value;
        bool operator<(const Shared& b) const { return record < b.record; }
    };
    std::vector<Shared> shared(unsigned threads) const;
    // The lowest record other than `record` whose number is `value`, or -1.
    std::int32_t otherWith(std::uint64_t value, std::int32_t record) const;
    bool empty() const { return keys_.empty(); }

private:
    std::vector<std::uint64_t> keys_;
    std::vector<std::size_t> runs_; // run i is keys_[runs_[i], runs_[i + 1])
    int bits_ = 0;
};

// A text of up to 16 bytes (a division), NUL-padded.
struct ShortText {
    std::array<std::uint8_t, 16> bytes{};
    bool operator==(const ShortText&) const = default;
    std::size_t length() const { return textLength(bytes.data(), bytes.size()); }
};

// How many records hold each short text, the lowest of them and (for a text one record holds)
// which of its fields. One per thread, merged after a pass.
class TextCounts {
public:
    struct Entry {
        ShortText text;
        std::uint32_t count = 0; // records
        std::uint32_t first = 0; // the lowest record
        std::uint8_t fields = 0; // the fields of `first` that hold it (bits)
    };

    explicit TextCounts(std::size_t limit) : limit_(limit) {}
    // Counts the record once for the text, whatever fields hold it. False (and nothing more is
    // counted) once more than `limit` texts were seen.
    bool add(const ShortText& text, std::uint32_t record, std::uint8_t fields);
    bool merge(const TextCounts& other);
    bool overflowed() const { return overflowed_; }
    const Entry* find(const ShortText& text) const;
    // The entries in no particular order (slots without a text have count 0).
    std::span<const Entry> slots() const { return slots_; }

private:
    Entry* place(const ShortText& text);
    void grow();

    std::size_t limit_;
    std::size_t used_ = 0;
    bool overflowed_ = false;
    std::vector<Entry> slots_;
};

// Whether `a` and `b` are one letter apart: one letter changed, missing or added, or two
// neighbours swapped. An edit that changes a digit does not count ("Division 1" and "Division 2"
// are two divisions).
bool oneLetterApart(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

// Texts held by many records, found again from a text one letter away.
class NearTexts {
public:
    void add(const ShortText& text, std::uint32_t count);
    void finish();
    // The text one letter from `text` that the most records hold (nothing when none).
    std::optional<std::pair<ShortText, std::uint32_t>> nearest(const ShortText& text) const;
    bool empty() const { return texts_.empty(); }

private:
    std::vector<std::pair<ShortText, std::uint32_t>> texts_;
    // The hash of each text and of each text with one letter left out, with the text's index.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> variants_;
};

} // namespace velmaro::check::detail
