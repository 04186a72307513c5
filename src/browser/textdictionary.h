#pragma once

// The distinct texts of a sort column, each kept once, and their ranks in the order people read
// them.

#include "browser/pages.h"
#include "browser/wordbits.h"
#include "records/collation.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace velmaro::browser::detail {

// A text field's bytes before its first NUL, padded with NUL to whole 8-byte words (in the
// record's byte order): what the dictionary hashes and compares, a word at a time.
struct TextWords {
    std::array<std::uint64_t, kTextWords> words;
    std::uint32_t size;  // bytes
    std::uint32_t count; // words holding them
};

// The text of a field of `width` bytes (at most 8 * kTextWords) at `bytes`, from which
// 8 * kTextWords bytes can be read.
inline TextWords textWords(const std::uint8_t* bytes, std::size_t width) {
    TextWords text;
    std::memcpy(text.words.data(), bytes, sizeof text.words);
    std::size_t size = width;
    for (std::size_t k = 0; k * 8 < width; ++k) {
        if (const std::uint64_t marks = nulBytes(text.words[k])) {
            size = std::min(width, k * 8 + firstMarked(marks));
            break;
        }
    }
    text.size = std::uint32_t(size);
    text.count = std::uint32_t((size + 7) / 8);
    if (size % 8 != 0) {
        text.words[size / 8] = firstBytes(text.words[size / 8], size % 8);
    }
    return text;
}

inline std::uint64_t wordsHash(const std::uint64_t* words, std::size_t count, std::size_t size) {
    constexpr std::uint64_t k = 0x9E3779B97F4A7C15ull;
    std::uint64_t h = (size + 1) * k;
    for (std::size_t i = 0; i < count; ++i) {
        h = (h ^ words[i]) * k;
        h ^= h >> 29;
    }
    h *= 0xBF58476D1CE4E5B9ull;
    return h ^ (h >> 32);
}

// The distinct texts of a column in the order first seen, each stored once in an arena of words
// and found by its record bytes through open-addressing tables whose slots hold what a probe needs:
// a tag of the hash, the size, where the words are and the id. The first 65536 texts (which, seen
// first, are mostly the ones seen most) have a table of their own, small enough to stay in the
// processor's cache; the rest go to a second one. Holds no more than `most` texts in no more than
// a given number of bytes (arena, tables and what an id takes); beyond that it is full.
class Dictionary {
public:
    static constexpr std::uint32_t kFull = 0xFFFFFFFF;

    // For the texts of `records` records, fields of `width` bytes.
    Dictionary(std::size_t most, std::size_t budget, std::size_t records, std::size_t width)
        : most_(std::min({most, records, kMostIds})),
          arena_(std::min(budget / 8, records * ((width + 7) / 8)) + 1),
          offsets_(std::min(most_, budget / kIdBytes) + 1),
          sizes_(std::min(most_, budget / kIdBytes) + 1) {
        near_.slots = Pages<std::uint64_t>(kFirstSlots, kFirstSlots);
    }

    std::size_t size() const { return sizes_.size(); }
    std::size_t bytes() const {
        return (arena_.size() + near_.slots.size() + far_.slots.size()) * sizeof(std::uint64_t) +
               size() * kIdBytes;
    }

    std::string_view text(std::uint32_t id) const {
        return {reinterpret_cast<const char*>(arena_.data() + offsets_[id]), sizes_[id]};
    }

    static std::uint64_t hashOf(const TextWords& text) {
        return wordsHash(text.words.data(), text.count, text.size);
    }

    // Lookups a few records ahead: the near slot of a text's hash brought into the cache, then
    // the words its text is kept in (the slot and the words being what takes a lookup longest).
    void prefetchSlot(std::uint64_t hash) const {
        prefetch(&near_.slots[std::size_t(hash) & (near_.slots.size() - 1)]);
    }
    void prefetchWords(std::uint64_t hash) const {
        if (const std::uint64_t slot = near_.slots[std::size_t(hash) & (near_.slots.size() - 1)]) {
            prefetch(arena_.data() + (slot >> kWordShift & kIdBits));
        }
    }

    // The id of `text` (whose hash is `hash`), added when new; kFull when it is new and there is
    // no room for it in `budget` bytes.
    std::uint32_t idOf(const TextWords& text, std::uint64_t hash, std::size_t budget) {
        const std::uint64_t probe = (hash & kTagBits) | std::uint64_t(text.size) << kSizeShift;
        Table* table = &near_;
        std::size_t s = slotOf(near_, hash, probe, text);
        if (near_.slots[s] == 0 && size() >= kNearIds) {
            if (far_.slots.size() == 0) {
                far_.slots = Pages<std::uint64_t>(kFirstSlots, kFirstSlots);
            }
            table = &far_;
            s = slotOf(far_, hash, probe, text);
        }
        if (const std::uint64_t slot = table->slots[s]; slot != 0) {
            return std::uint32_t(slot & kIdBits) - 1;
        }

        const std::size_t slots = (table->used + 1) * 2 > table->slots.size()
                                      ? table->slots.size() * 2
                                      : table->slots.size();
        if (size() + 1 > most_ || size() + 1 >= offsets_.capacity() ||
            arena_.size() + text.count > arena_.capacity() ||
            bytes() + (text.count + slots - table->slots.size()) * sizeof(std::uint64_t) +
                    kIdBytes >
                budget) {
            return kFull;
        }
        if (slots != table->slots.size()) {
            grow(*table, slots);
            s = slotOf(*table, hash, probe, text);
        }
        const auto id = std::uint32_t(size());
        table->slots[s] = probe | std::uint64_t(arena_.size()) << kWordShift | (id + 1);
        ++table->used;
        offsets_.push_back(std::uint32_t(arena_.size()));
        sizes_.push_back(std::uint8_t(text.size));
        arena_.append(text.words.begin(), text.words.begin() + text.count);
        return id;
    }

    // No more texts: the tables go.
    void finish() {
        near_.slots.release();
        far_.slots.release();
    }

private:
    // A slot: id + 1 (0: free), the text's size, where its words start, a tag of its hash.
    static constexpr std::uint64_t kIdBits = 0xFFFFFF;
    static constexpr int kSizeShift = 24;
    static constexpr std::uint64_t kSizeBits = std::uint64_t(0xFF) << kSizeShift;
    static constexpr int kWordShift = 32;
    static constexpr std::uint64_t kTagBits = std::uint64_t(0xFF) << 56;
    static constexpr std::size_t kMostIds = kIdBits - 1;
    static constexpr std::size_t kIdBytes = sizeof(std::uint32_t) + sizeof(std::uint8_t);
    static constexpr std::size_t kNearIds = 65536;
    static constexpr std::size_t kFirstSlots = 1024;

    // Slots, at most half of them used.
    struct Table {
        Pages<std::uint64_t> slots;
        std::size_t used = 0;
    };

    // The slot of `table` that holds the text (`probe`: its tag and size), or the free one where
    // it would go.
    std::size_t slotOf(const Table& table, std::uint64_t hash, std::uint64_t probe,
                       const TextWords& text) const {
        const std::size_t mask = table.slots.size() - 1;
        for (std::size_t s = std::size_t(hash) & mask;; s = (s + 1) & mask) {
            const std::uint64_t slot = table.slots[s];
            if (slot == 0) {
                return s;
            }
            if ((slot & (kTagBits | kSizeBits)) == probe) {
                const std::uint64_t* words = arena_.data() + (slot >> kWordShift & kIdBits);
                std::uint32_t k = 0;
                while (k < text.count && words[k] == text.words[k]) {
                    ++k;
                }
                if (k == text.count) {
                    return s;
                }
            }
        }
    }

    void grow(Table& table, std::size_t slots) {
        Pages<std::uint64_t> grown(slots, slots);
        const std::size_t mask = slots - 1;
        for (std::uint64_t slot : table.slots) {
            if (slot == 0) {
                continue;
            }
            const std::size_t size = std::size_t(slot >> kSizeShift & 0xFF);
            std::size_t s = std::size_t(wordsHash(arena_.data() + (slot >> kWordShift & kIdBits),
                                                  (size + 7) / 8, size)) &
                            mask;
            while (grown[s] != 0) {
                s = (s + 1) & mask;
            }
            grown[s] = slot;
        }
        table.slots = std::move(grown);
    }

    std::size_t most_;
    Pages<std::uint64_t> arena_;
    Pages<std::uint32_t> offsets_; // where each text's words start
    Pages<std::uint8_t> sizes_;
    Table near_;
    Table far_;
};

// Ranks of ids 0..count-1 by (major, text(id)), texts in the order people read them (their
// collation), equal for equal keys (the first at 0); `distinct` gets the number of ranks. `major`
// must sort as the texts do wherever it differs.
template <class Major, class Text>
Pages<std::uint32_t> ranksOf(std::size_t count, Major major, Text text, std::size_t& distinct) {
    struct Entry {
        std::uint64_t major;
        std::uint32_t id;
    };
    Pages<Entry> entries(count);
    for (std::size_t id = 0; id < count; ++id) {
        entries.push_back({major(std::uint32_t(id)), std::uint32_t(id)});
    }
    std::sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
        return a.major != b.major ? a.major < b.major : collation::less(text(a.id), text(b.id));
    });
    Pages<std::uint32_t> ranks(count, count);
    std::uint32_t rank = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0 && (entries[i].major != entries[i - 1].major ||
                      text(entries[i].id) != text(entries[i - 1].id))) {
            ++rank;
        }
        ranks[entries[i].id] = rank;
    }
    distinct = count == 0 ? 0 : std::size_t(rank) + 1;
    return ranks;
}

} // namespace velmaro::browser::detail
