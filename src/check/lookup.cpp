/*
 * Finds what records have in common: texts by their hash (TextTable), numbers by sorted keys
 * (SortedKeys), and how often short texts occur and which lie one letter apart (TextCounts,
 * NearTexts). The structures are filled first and asked afterwards: TextTable needs build() before
 * its lookups see the added texts, and NearTexts needs finish() before nearest(). The heavy steps
 * split their data so that each thread writes only to its own part, run or result list, which is
 * why they need no locks. A hash of 0 and a count of 0 both mean an empty slot.
 */
#include "check/lookup.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace velmaro::check::detail {

namespace {

// Each step can be undone (the multipliers are odd), so two different words never mix to the same
// value.
constexpr std::uint64_t mix64(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Gives a power of two, so that slots - 1 serves as a mask, and keeps a part less than 70% full.
// The empty slots this leaves are what ends a probe for a missing hash. For 7 texts the bound is 7
// + 3 + 1 = 11, so 16 slots; for none it is 2.
std::size_t slotsFor(std::size_t capacity) {
    std::size_t slots = 2;
    while (slots < capacity + capacity * 3 / 7 + 1) {
        slots *= 2;
    }
    return slots;
}

bool isDigit(std::uint8_t c) {
    return c >= '0' && c <= '9';
}

} // namespace

namespace {

// __extension__ keeps the compiler from warning about a 128-bit type that is not standard C++.
__extension__ using Wide = unsigned __int128;

// The 128-bit product of two words folded into one.
inline std::uint64_t folded(std::uint64_t a, std::uint64_t b) {
    const Wide product = Wide(a) * b;
    return std::uint64_t(product) ^ std::uint64_t(product >> 64);
}

constexpr std::uint64_t kSeeds[] = {0xA0761D6478BD642Full, 0xE7037ED1A0B428DBull,
                                    0x8EBC6AF09C88C6E3ull, 0x589965CC75374CC3ull};

} // namespace

// Takes 16 bytes at a time and fills a shorter tail with zeros. The words are read in the
// machine's byte order, so the hashes are for use within one run and not for storing in files.
std::uint64_t hashText(const std::uint8_t* bytes, std::size_t length) {
    std::uint64_t h = kSeeds[0] ^ (length * kSeeds[1]);
    std::size_t at = 0;
    for (; at + 16 <= length; at += 16) {
        std::uint64_t words[2];
        std::memcpy(words, bytes + at, 16);
        h = folded(words[0] ^ kSeeds[1] ^ h, words[1] ^ kSeeds[2]);
    }
    if (at < length) {
        std::uint64_t words[2] = {0, 0};
        std::memcpy(words, bytes + at, length - at);
        h = folded(words[0] ^ kSeeds[3] ^ h, words[1] ^ kSeeds[2]);
    }
    // The length goes in again, so that a text ending in zero bytes is not confused with a shorter
    // one whose tail was filled with zeros.
    h = folded(h ^ kSeeds[0], length ^ kSeeds[3]);
    // 0 marks an empty slot in TextTable, so no text may hash to it.
    return h == 0 ? 1 : h;
}

TextTable::TextTable(unsigned workers) : added_(std::max(1u, workers)), offsets_(kParts + 1) {
    // An empty table until it is built: one empty slot in every part.
    for (std::size_t p = 0; p <= kParts; ++p) {
        offsets_[p] = p;
    }
    slots_ = Pages<Slot>(kParts);
}

// Answers in groups of 16: the first loop reads the slot where each hash would begin, the second
// decides. An equal hash there is a hit and an empty slot a miss; only a slot taken by another
// hash needs the full probe of find(). The hashes must not be 0, which would equal an empty slot.
void TextTable::contains(const std::uint64_t* hashes, std::size_t count,
                         std::uint8_t* found) const {
    constexpr std::size_t kTogether = 16;
    for (std::size_t start = 0; start < count; start += kTogether) {
        const std::size_t n = std::min(kTogether, count - start);
        std::uint64_t first[kTogether];
        for (std::size_t k = 0; k < n; ++k) {
            const std::uint64_t hash = hashes[start + k];
            // The top bits choose the part and the low bits the slot within it, so the texts of
            // one part still spread over its slots.
            const std::size_t part = std::size_t(hash >> (64 - kPartBits));
            const std::size_t mask = offsets_[part + 1] - offsets_[part] - 1;
            first[k] = slots_[offsets_[part] + (std::size_t(hash) & mask)].hash;
        }
        for (std::size_t k = 0; k < n; ++k) {
            const std::uint64_t hash = hashes[start + k];
            found[start + k] = first[k] == hash || (first[k] != 0 && find(hash).has_value());
        }
    }
}

// Sizes every part from its count, fills the parts in parallel, and returns a (hash, record) pair
// for each record whose text was added more than once. Records 5, 3 and 9 with one hash leave a
// slot with first = 3 and give three pairs, in the order 3, 5, 9.
std::vector<std::pair<std::uint64_t, std::int32_t>> TextTable::build(unsigned threads) {
    std::vector<std::size_t> counts(kParts, 0);
    for (const auto& parts : added_) {
        for (std::size_t p = 0; p < kParts; ++p) {
            counts[p] += parts[p].size();
        }
    }
    // Relies on offsets_[0] being 0 since the constructor. Each part must get its own power of
    // two, because the masks are computed from neighbouring offsets.
    for (std::size_t p = 0; p < kParts; ++p) {
        offsets_[p + 1] = offsets_[p] + slotsFor(counts[p]);
    }
    slots_ = Pages<Slot>(offsets_[kParts]);
    std::vector<std::vector<std::pair<std::uint64_t, std::int32_t>>> shared(kParts);
    std::atomic<std::size_t> nextPart{0};
    const auto work = [&] {
        // The atomic counter hands every part to exactly one thread, which alone writes that
        // part's slots and its list in `shared`.
        for (std::size_t p; (p = nextPart++) < kParts;) {
            Slot* slots = slots_.data() + offsets_[p];
            const std::size_t mask = offsets_[p + 1] - offsets_[p] - 1;
            const auto slotOf = [&](std::uint64_t hash) {
                std::size_t at = std::size_t(hash) & mask;
                // Ends at the hash itself or at the empty slot where it belongs; slotsFor
                // guarantees that there is one.
                while (slots[at].hash != 0 && slots[at].hash != hash) {
                    at = (at + 1) & mask;
                }
                return &slots[at];
            };
            for (const auto& parts : added_) {
                for (const Added& added : parts[p]) {
                    Slot* slot = slotOf(added.hash);
                    if (slot->hash == 0) {
                        *slot = {added.hash, added.record, 0};
                    } else {
                        slot->first = std::min(slot->first, added.record);
                        slot->shared = 1;
                    }
                }
            }
            // A second pass is needed because the first record of a text is placed before it is
            // known that another one has it too.
            for (const auto& parts : added_) {
                for (const Added& added : parts[p]) {
                    if (slotOf(added.hash)->shared) {
                        shared[p].emplace_back(added.hash, std::int32_t(added.record));
                    }
                }
            }
            std::sort(shared[p].begin(), shared[p].end());
        }
    };
    std::vector<std::thread> workers;
    // The calling thread works too, so one thread fewer is started; with 0 or 1 asked for, it does
    // everything alone.
    for (unsigned t = 1; t < std::min<unsigned>(std::max(1u, threads), unsigned(kParts)); ++t) {
        workers.emplace_back(work);
    }
    work();
    for (std::thread& worker : workers) {
        worker.join();
    }
    // The added lists are no longer needed: lookups use only the slots.
    added_ = {};
    std::vector<std::pair<std::uint64_t, std::int32_t>> all;
    for (const auto& some : shared) {
        all.insert(all.end(), some.begin(), some.end());
    }
    return all;
}

namespace {

// Sorts keys[0, n). Keys that mostly rise already (ids given in order, a few out of place) take
// one pass: those that rise stay, the others (a key below the last one kept, or a last one kept
// that stood above its neighbours) are sorted on their own and merged in from the back.
void sortMostlyRising(std::uint64_t* keys, std::size_t n) {
    std::vector<std::uint64_t> others;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t key = keys[i];
        // The kept keys fill the front of the array and never outrun i, so no unread key is
        // overwritten. With 1 2 9 3 4, the 3 fits after the 2, so the 9 is moved out and the 3
        // takes its place; with 5 6 2, the 2 is below the 5 too and is moved out itself.
        if (kept == 0 || key >= keys[kept - 1]) {
            keys[kept++] = key;
            continue;
        }
        if (kept == 1 || key >= keys[kept - 2]) {
            others.push_back(keys[kept - 1]); // the one kept last stood out
            keys[kept - 1] = key;
        } else {
            others.push_back(key);
        }
        // For 1600 keys the limit is 100 + 64, so the 165th key out of place ends the attempt.
        if (others.size() > n / 16 + 64) {
            // Not mostly rising: an ordinary sort of all of them. (kept + others.size() is
            // i + 1: the keys not looked at stay where they are.)
            std::copy(others.begin(), others.end(), keys + kept);
            std::sort(keys, keys + n);
            return;
        }
    }
    std::sort(others.begin(), others.end());
    // Merged from the back into the room the others left.
    std::size_t out = n;
    std::size_t a = kept;
    std::size_t b = others.size();
    // `out` is always a + b, so a write never hits a kept key that is still to be moved. Once the
    // others are used up, the remaining kept keys already stand in their places.
    while (b > 0) {
        if (a > 0 && keys[a - 1] > others[b - 1]) {
            keys[--out] = keys[--a];
        } else {
            keys[--out] = others[--b];
        }
    }
}

} // namespace

// A key holds a number above its lowest `recordBits` bits and the record in those bits, so sorting
// orders by number and then by record. Each run is sorted on its own and the runs are not merged,
// so every reader must look in all of them. With 8 threads, 200000 keys make 200000 / 65536 + 1 =
// 4 runs of 50000.
SortedKeys::SortedKeys(std::vector<std::uint64_t> keys, int recordBits, unsigned threads)
    : keys_(std::move(keys)), bits_(recordBits) {
    const std::size_t parts =
        std::max<std::size_t>(1, std::min<std::size_t>(threads, keys_.size() / 65536 + 1));
    for (std::size_t i = 0; i <= parts; ++i) {
        runs_.push_back(keys_.size() * i / parts);
    }
    std::vector<std::thread> sorters;
    for (std::size_t i = 0; i + 1 < runs_.size(); ++i) {
        std::uint64_t* const begin = keys_.data() + runs_[i];
        std::uint64_t* const end = keys_.data() + runs_[i + 1];
        const std::size_t n = std::size_t(end - begin);
        // The last run is sorted on the calling thread, after the others have been started.
        if (i + 2 == runs_.size()) {
            sortMostlyRising(begin, n);
        } else {
            sorters.emplace_back([begin, n] { sortMostlyRising(begin, n); });
        }
    }
    for (std::thread& sorter : sorters) {
        sorter.join();
    }
}

// Merges the runs and reports each record whose number another record has too. The numbers are cut
// into ranges that threads merge independently.
std::vector<SortedKeys::Shared> SortedKeys::shared(unsigned threads) const {
    const std::size_t runs = runs_.size() - 1;
    if (keys_.empty()) {
        return {};
    }
    // Ranges of numbers, one per thread, with their bounds taken from a sample of every run.
    std::vector<std::uint64_t> sample;
    for (std::size_t r = 0; r < runs; ++r) {
        const std::size_t length = runs_[r + 1] - runs_[r];
        for (std::size_t k = 0; k < 64 && length > 0; ++k) {
            // The record bits are dropped, so a bound is a whole number and all keys of that
            // number fall into one part. A bound between two records of a number would split its
            // group and lose findings.
            sample.push_back(keys_[runs_[r] + length * k / 64] >> bits_);
        }
    }
    std::sort(sample.begin(), sample.end());
    const std::size_t parts = std::max<std::size_t>(1, std::min<std::size_t>(threads, runs));
    std::vector<std::uint64_t> bounds; // numbers where each part begins, after the first
    for (std::size_t p = 1; p < parts; ++p) {
        bounds.push_back(sample[sample.size() * p / parts]);
    }
    // A number that is frequent in the sample can be drawn as several bounds; equal ones would
    // only make empty parts.
    bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());

    std::vector<std::vector<Shared>> found(bounds.size() + 1);
    const std::uint64_t recordMask = (std::uint64_t(1) << bits_) - 1;
    const auto part = [&](std::size_t p) {
        // Where the part begins and ends in every run.
        const auto at = [&](std::size_t r, std::size_t bound) {
            const std::uint64_t* const begin = keys_.data() + runs_[r];
            const std::uint64_t* const end = keys_.data() + runs_[r + 1];
            if (bound == 0) {
                return runs_[r];
            }
            if (bound > bounds.size()) {
                return runs_[r + 1];
            }
            // The smallest key a number can have is the one with record 0, so this finds the
            // number's first key in the run.
            return std::size_t(std::lower_bound(begin, end, bounds[bound - 1] << bits_) -
                               keys_.data());
        };
        std::vector<std::size_t> next(runs);
        std::vector<std::size_t> last(runs);
        for (std::size_t r = 0; r < runs; ++r) {
            next[r] = at(r, p);
            last[r] = at(r, p + 1);
        }
        std::vector<std::int32_t> group;
        std::uint64_t groupNumber = 0;
        // The group is in rising record order, so group[0] is its lowest record. Each record is
        // paired with the lowest other one: records 4, 7 and 9 give 4 with 7, 7 with 4, and 9 with
        // 4. A group of one gives nothing.
        const auto close = [&] {
            if (group.size() > 1) {
                for (const std::int32_t record : group) {
                    found[p].push_back(
                        {record, record == group[0] ? group[1] : group[0], groupNumber});
                }
            }
            group.clear();
        };
        for (;;) {
            // The smallest key left of the runs (there are few runs).
            std::size_t best = runs;
            for (std::size_t r = 0; r < runs; ++r) {
                if (next[r] < last[r] && (best == runs || keys_[next[r]] < keys_[next[best]])) {
                    best = r;
                }
            }
            if (best == runs) {
                break;
            }
            const std::uint64_t key = keys_[next[best]++];
            // The test for an empty group lets the first key set the number, whatever groupNumber
            // began with.
            if (group.empty() || (key >> bits_) != groupNumber) {
                close();
                groupNumber = key >> bits_;
            }
            group.push_back(std::int32_t(key & recordMask));
        }
        // No further key follows to close the last group.
        close();
    };
    std::vector<std::thread> workers;
    for (std::size_t p = 1; p < found.size(); ++p) {
        workers.emplace_back(part, p);
    }
    part(0);
    for (std::thread& worker : workers) {
        worker.join();
    }
    std::vector<Shared> all;
    for (const auto& some : found) {
        all.insert(all.end(), some.begin(), some.end());
    }
    std::sort(all.begin(), all.end());
    return all;
}

// Gives the lowest other record with `value`, or -1 if there is none. Within a run the keys of a
// value are in record order, so at most the record itself has to be stepped over before the run's
// lowest is found.
std::int32_t SortedKeys::otherWith(std::uint64_t value, std::int32_t record) const {
    std::int32_t lowest = -1;
    const std::uint64_t recordMask = (std::uint64_t(1) << bits_) - 1;
    for (std::size_t r = 0; r + 1 < runs_.size(); ++r) {
        const auto end = keys_.begin() + std::ptrdiff_t(runs_[r + 1]);
        for (auto it =
                 std::lower_bound(keys_.begin() + std::ptrdiff_t(runs_[r]), end, value << bits_);
             it != end && (*it >> bits_) == value; ++it) {
            const auto other = std::int32_t(*it & recordMask);
            if (other != record) {
                if (lowest < 0 || other < lowest) {
                    lowest = other;
                }
                break; // the lowest of this run
            }
        }
    }
    return lowest;
}

// Returns the entry of the text, or the free one where it belongs; the caller tells them apart by
// the count. The pointer is good only until the next grow(). All 16 bytes are hashed, so texts
// that compare equal must agree in the bytes past their end too.
TextCounts::Entry* TextCounts::place(const ShortText& text) {
    if (slots_.empty()) {
        slots_.resize(64);
    }
    std::uint64_t words[2];
    std::memcpy(words, text.bytes.data(), sizeof words);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t slot = std::size_t(mix64(words[0] ^ mix64(words[1]))) & mask;;
         slot = (slot + 1) & mask) {
        Entry& entry = slots_[slot];
        if (entry.count == 0 || entry.text == text) {
            return &entry;
        }
    }
}

// The mask changes with the size, so each entry has to be placed anew rather than copied to its
// old position.
void TextCounts::grow() {
    std::vector<Entry> old(slots_.size() * 2);
    old.swap(slots_);
    for (const Entry& entry : old) {
        if (entry.count != 0) {
            *place(entry.text) = entry;
        }
    }
}

// Returns false once a new text would exceed the limit; from then on nothing is counted, not even
// texts already known.
bool TextCounts::add(const ShortText& text, std::uint32_t record, std::uint8_t fields) {
    if (overflowed_) {
        return false;
    }
    Entry* entry = place(text);
    if (entry->count == 0) {
        if (used_ >= limit_) {
            overflowed_ = true;
            return false;
        }
        entry->text = text;
        entry->first = record;
        entry->fields = fields;
        ++used_;
        // The count must be set before grow(), which carries over only entries with a count. At 64
        // slots the 33rd text triggers it (66 > 64), so at least half of the slots stay free and
        // place() always ends.
        entry->count = 1;
        if (used_ * 2 > slots_.size()) {
            grow();
        }
        return true;
    }
    ++entry->count;
    // `fields` belongs to the record in `first`, so the two change together. Keeping the lowest
    // record makes them independent of the order in which records arrive.
    if (record < entry->first) {
        entry->first = record;
        entry->fields = fields;
    }
    return true;
}

// Adds the counts of another table, such as one filled by another thread. An overflow on either
// side makes the result incomplete, which the return value tells.
bool TextCounts::merge(const TextCounts& other) {
    if (other.overflowed_) {
        overflowed_ = true;
    }
    for (const Entry& theirs : other.slots_) {
        if (theirs.count == 0 || overflowed_) {
            continue;
        }
        Entry* mine = place(theirs.text);
        if (mine->count == 0) {
            if (used_ >= limit_) {
                overflowed_ = true;
                break;
            }
            *mine = theirs;
            ++used_;
            if (used_ * 2 > slots_.size()) {
                grow();
            }
            continue;
        }
        mine->count += theirs.count;
        if (theirs.first < mine->first) {
            mine->first = theirs.first;
            mine->fields = theirs.fields;
        }
    }
    return !overflowed_;
}

const TextCounts::Entry* TextCounts::find(const ShortText& text) const {
    if (slots_.empty()) {
        return nullptr;
    }
    // The cast does no harm: place() changes the table only when it has no slots, and that case
    // has returned above.
    const Entry* entry = const_cast<TextCounts*>(this)->place(text);
    return entry->count != 0 ? entry : nullptr;
}

// True for one letter replaced, two neighbours swapped, or one letter more or less. A difference
// in a digit does not count, so "Div 1" and "Div 2" are separate names and not a typo. Equal texts
// give false.
bool oneLetterApart(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    if (a.size() < b.size()) {
        std::swap(a, b);
    }
    if (a.size() == b.size()) {
        std::size_t first = a.size();
        std::size_t count = 0;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (a[i] != b[i]) {
                first = count == 0 ? i : first;
                ++count;
            }
        }
        if (count == 1) {
            return !isDigit(a[first]) && !isDigit(b[first]);
        }
        // Two neighbours swapped.
        return count == 2 && first + 1 < a.size() && a[first] == b[first + 1] &&
               a[first + 1] == b[first] && !isDigit(a[first]) && !isDigit(a[first + 1]);
    }
    if (a.size() != b.size() + 1) {
        return false;
    }
    // One letter of `a` is not in `b`.
    std::size_t i = 0;
    // With "Premier" and "Premir" this stops at index 5, and the rest after the extra "e" is "r"
    // in both. If `b` runs out first, i is the last index of `a`, so a[i] below is still valid.
    while (i < b.size() && a[i] == b[i]) {
        ++i;
    }
    if (isDigit(a[i])) {
        return false;
    }
    return std::equal(a.begin() + std::ptrdiff_t(i) + 1, a.end(), b.begin() + std::ptrdiff_t(i));
}

namespace {

// The hashes of a text and of the text with each of its letters left out.
template <class Each> void variantsOf(const ShortText& text, Each each) {
    const std::size_t length = text.length();
    each(hashText(text.bytes.data(), length));
    std::uint8_t without[16];
    for (std::size_t skip = 0; skip < length; ++skip) {
        std::size_t n = 0;
        for (std::size_t i = 0; i < length; ++i) {
            if (i != skip) {
                without[n++] = text.bytes[i];
            }
        }
        each(hashText(without, n));
    }
}

} // namespace

void NearTexts::add(const ShortText& text, std::uint32_t count) {
    const auto index = std::uint32_t(texts_.size());
    texts_.emplace_back(text, count);
    variantsOf(text, [&](std::uint64_t hash) { variants_.emplace_back(hash, index); });
}

// Sorted by hash for the binary search in nearest(). A doubled letter gives the same variant
// twice, so repeated pairs are dropped.
void NearTexts::finish() {
    std::sort(variants_.begin(), variants_.end());
    variants_.erase(std::unique(variants_.begin(), variants_.end()), variants_.end());
}

// Returns the candidate with the highest count, or nothing; on a tie the one met first stays.
std::optional<std::pair<ShortText, std::uint32_t>> NearTexts::nearest(const ShortText& text) const {
    std::optional<std::pair<ShortText, std::uint32_t>> best;
    const std::span<const std::uint8_t> mine(text.bytes.data(), text.length());
    variantsOf(text, [&](std::uint64_t hash) {
        for (auto it = std::lower_bound(variants_.begin(), variants_.end(),
                                        std::pair<std::uint64_t, std::uint32_t>(hash, 0));
             it != variants_.end() && it->first == hash; ++it) {
            const auto& [candidate, count] = texts_[it->second];
            // A shared hash only suggests a candidate: "ab" and "bc" both give "b" but are not one
            // letter apart, so the texts themselves are compared.
            if (candidate == text ||
                !oneLetterApart(mine, std::span(candidate.bytes.data(), candidate.length()))) {
                continue;
            }
            if (!best || count > best->second) {
                best = texts_[it->second];
            }
        }
    });
    return best;
}

} // namespace velmaro::check::detail
