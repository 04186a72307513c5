#include "browser/rosterdata.h"

#include "records/charset.h"
#include "records/fieldrules.h"
#include "records/numbers.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmaro::browser {

namespace {

// About 1 MiB of whole records per read in a pass over the file.
constexpr std::size_t kPassBytes = std::size_t(1) << 20;

const std::array<std::uint8_t, 256>& lowerTable() {
    static const std::array<std::uint8_t, 256> table = [] {
        std::array<std::uint8_t, 256> t{};
        for (int b = 0; b < 256; ++b) {
            t[std::size_t(b)] = charset::lowerByte(std::uint8_t(b));
        }
        return t;
    }();
    return table;
}

std::uint64_t hashOf(std::string_view text) {
    std::uint64_t h = 14695981039346656037ull; // FNV-1a
    for (char c : text) {
        h = (h ^ std::uint8_t(c)) * 1099511628211ull;
    }
    return h;
}

std::string systemReason(int error) {
    return std::strerror(error);
}

// Whole records of a pass, read about 1 MiB at a time.
class BlockPass {
public:
    BlockPass(const ReadOnlyFile& file, RecordKind kind, std::int64_t records)
        : file_(file), kind_(kind), width_(recordWidth(kind)), records_(records),
          perBlock_(std::max<std::size_t>(1, kPassBytes / width_)), buffer_(perBlock_ * width_) {}

    // Reads the next block: gives the number of its first record and how many whole records it
    // holds (0 at the end), or a failure.
    Result<std::pair<std::int64_t, std::size_t>> next() {
        const std::int64_t first = next_;
        const std::size_t want =
            std::size_t(std::min<std::int64_t>(std::int64_t(perBlock_), records_ - first));
        if (want == 0) {
            return std::pair<std::int64_t, std::size_t>{first, 0};
        }
        const std::int64_t got =
            file_.readAt(recordOffset(kind_, first), buffer_.data(), want * width_);
        if (got < 0) {
            return Status::failure("Could not read " + file_.path() + ": " + systemReason(errno));
        }
        // A file cut shorter since the count was taken: what is there is all there is.
        const std::size_t whole = std::size_t(got) / width_;
        next_ = whole < want ? records_ : first + std::int64_t(whole);
        return std::pair<std::int64_t, std::size_t>{first, whole};
    }

    std::span<const std::uint8_t> record(std::size_t i) const {
        return {buffer_.data() + i * width_, width_};
    }

private:
    const ReadOnlyFile& file_;
    RecordKind kind_;
    std::size_t width_;
    std::int64_t records_;
    std::size_t perBlock_;
    std::vector<std::uint8_t> buffer_;
    std::int64_t next_ = 0;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// ReadOnlyFile

ReadOnlyFile::~ReadOnlyFile() {
    close();
}

Status ReadOnlyFile::open(const std::string& path) {
    close();
    path_ = path;
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        return Status::failure("Could not open " + path + ": " + systemReason(errno));
    }
    return Status::success();
}

void ReadOnlyFile::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

ReadOnlyFile::Identity ReadOnlyFile::identityAt(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return {};
    }
    return {st.st_dev, st.st_ino, std::int64_t(st.st_size),
            std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

std::int64_t ReadOnlyFile::size() const {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
        return 0;
    }
    return std::int64_t(st.st_size);
}

std::int64_t ReadOnlyFile::readAt(std::int64_t offset, std::uint8_t* data,
                                  std::size_t length) const {
    if (fd_ < 0) {
        errno = EBADF;
        return -1;
    }
    std::size_t done = 0;
    while (done < length) {
        const ssize_t got = ::pread(fd_, data + done, length - done, off_t(offset + done));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        if (got == 0) {
            break;
        }
        done += std::size_t(got);
    }
    return std::int64_t(done);
}

// ---------------------------------------------------------------------------------------------
// Columns

bool Column::isText() const {
    return kind == ColumnKind::TeamName ||
           (kind == ColumnKind::Field && field->kind == FieldKind::Text);
}

bool Column::isFlag() const {
    return kind == ColumnKind::Field &&
           (field->kind == FieldKind::PositionFlag || field->kind == FieldKind::FlagByte);
}

std::vector<Column> columnsOf(RecordKind kind) {
    std::vector<Column> columns;
    columns.push_back({ColumnKind::RecordNumber, nullptr, "No."});
    for (const FieldSpec& field : fieldsOf(kind)) {
        columns.push_back({ColumnKind::Field, &field, std::string(field.caption)});
        if (kind == RecordKind::Player && field.name == "club") {
            columns.push_back({ColumnKind::TeamNumber, nullptr, "Team No."});
            columns.push_back({ColumnKind::TeamName, nullptr, "Team"});
        }
    }
    return columns;
}

// ---------------------------------------------------------------------------------------------
// Teams

std::shared_ptr<const TeamIndex> TeamIndex::build(const std::string& path,
                                                  const std::atomic<bool>* cancel) {
    auto index = std::make_shared<TeamIndex>();
    if (!index->file_.open(path)) {
        return index;
    }
    const FieldSpec& name = fieldNamed(teamFields(), "lteamname");
    BlockPass pass(index->file_, RecordKind::Team,
                   wholeRecords(RecordKind::Team, index->file_.size()));
    for (;;) {
        if (cancel && cancel->load(std::memory_order_relaxed)) {
            break;
        }
        auto block = pass.next();
        if (!block || block->second == 0) {
            break;
        }
        for (std::size_t i = 0; i < block->second; ++i) {
            index->entries_.push_back({hashOf(fieldBytes(name, pass.record(i))),
                                       std::int32_t(block->first + std::int64_t(i))});
        }
    }
    std::sort(index->entries_.begin(), index->entries_.end(), [](const Entry& a, const Entry& b) {
        return a.hash != b.hash ? a.hash < b.hash : a.number < b.number;
    });
    index->entries_.shrink_to_fit();
    return index;
}

std::optional<std::int32_t> TeamIndex::find(std::string_view club) const {
    if (club.empty()) {
        return std::nullopt; // no club is no team, whatever a nameless team there may be
    }
    const std::uint64_t hash = hashOf(club);
    auto it = std::lower_bound(entries_.begin(), entries_.end(), hash,
                               [](const Entry& e, std::uint64_t h) { return e.hash < h; });
    const FieldSpec& name = fieldNamed(teamFields(), "lteamname");
    std::vector<std::uint8_t> record(recordWidth(RecordKind::Team));
    for (; it != entries_.end() && it->hash == hash; ++it) {
        // The same hash is not yet the same name: the team's name is read to be sure.
        if (file_.readAt(recordOffset(RecordKind::Team, it->number), record.data(),
                         record.size()) != std::int64_t(record.size())) {
            continue;
        }
        if (fieldBytes(name, record) == club) {
            return it->number;
        }
    }
    return std::nullopt;
}

std::optional<std::int32_t> TeamLookup::find(std::string_view club) {
    if (!index_) {
        return std::nullopt;
    }
    if (auto known = known_.find(std::string(club)); known != known_.end()) {
        return known->second;
    }
    const auto number = index_->find(club);
    if (known_.size() < 100000) {
        known_.emplace(std::string(club), number);
    }
    return number;
}

// ---------------------------------------------------------------------------------------------
// Values

std::string_view fieldBytes(const FieldSpec& field, std::span<const std::uint8_t> record) {
    const char* start = reinterpret_cast<const char*>(record.data() + field.offset);
    const void* nul = std::memchr(start, 0, field.width);
    return {start, nul ? std::size_t(static_cast<const char*>(nul) - start) : field.width};
}

std::uint64_t numberValue(const FieldSpec& field, std::span<const std::uint8_t> record) {
    const std::uint8_t* bytes = record.data() + field.offset;
    switch (field.kind) {
    case FieldKind::ByteNumber:
        return bytes[0];
    case FieldKind::FourByte:
        return composeFourBytes({bytes[0], bytes[1], bytes[2], bytes[3]});
    case FieldKind::PositionFlag:
        return bytes[0] == 2 ? 1 : 0;
    case FieldKind::FlagByte:
        return bytes[0] == 0 ? 0 : bytes[0] == 1 ? 1 : 2;
    case FieldKind::Text:
        break;
    }
    return 0;
}

bool Condition::holds(std::int64_t shown) const {
    switch (compare) {
    case Compare::Equal:
        return shown == value;
    case Compare::Less:
        return shown < value;
    case Compare::LessEqual:
        return shown <= value;
    case Compare::Greater:
        return shown > value;
    case Compare::GreaterEqual:
        return shown >= value;
    case Compare::Between:
        return shown >= std::min(value, upper) && shown <= std::max(value, upper);
    }
    return false;
}

bool Query::isPlain() const {
    return quickText.empty() && conditions.empty() && sortColumn == 0 && !descending;
}

// ---------------------------------------------------------------------------------------------
// Query

namespace {

bool containsLower(std::string_view text, std::string_view needle);

struct Pass {
    RecordKind kind;
    std::span<const Column> columns;
    const Query& query;
    TeamLookup teams;
    std::optional<std::string> needle; // lower-case record bytes; nothing: no record can match
    std::span<const FieldSpec> nameFields;

    std::optional<std::int32_t> teamOf(std::span<const std::uint8_t> record) {
        static const FieldSpec& club = fieldNamed(playerFields(), "club");
        return teams.find(fieldBytes(club, record));
    }

    // The value of a number column, or nothing (a player with no team).
    std::optional<std::int64_t> number(const Column& column, std::int64_t recordNumber,
                                       std::span<const std::uint8_t> record) {
        switch (column.kind) {
        case ColumnKind::RecordNumber:
            return recordNumber;
        case ColumnKind::Field:
            return std::int64_t(numberValue(*column.field, record));
        case ColumnKind::TeamNumber:
            return teamOf(record);
        case ColumnKind::TeamName:
            break;
        }
        return std::nullopt;
    }

    // The raw bytes of a text column.
    std::string_view text(const Column& column, std::span<const std::uint8_t> record) {
        if (column.kind == ColumnKind::TeamName) {
            static const FieldSpec& club = fieldNamed(playerFields(), "club");
            return teamOf(record) ? fieldBytes(club, record) : std::string_view();
        }
        return fieldBytes(*column.field, record);
    }

    bool matches(std::int64_t recordNumber, std::span<const std::uint8_t> record) {
        if (!needle) {
            return false;
        }
        if (!needle->empty()) {
            bool found = false;
            for (const FieldSpec& field : nameFields) {
                if (containsLower(fieldBytes(field, record), *needle)) {
                    found = true;
                    break;
                }
            }
            if (!found) {
                return false;
            }
        }
        for (const Condition& condition : query.conditions) {
            const auto value = number(columns[std::size_t(condition.column)], recordNumber, record);
            if (!value || !condition.holds(*value)) {
                return false;
            }
        }
        return true;
    }
};

// True when `text`, lower-cased, contains `needle` (lower case already, not empty); no copy.
bool containsLower(std::string_view text, std::string_view needle) {
    const auto& table = lowerTable();
    if (needle.size() > text.size()) {
        return false;
    }
    const auto first = std::uint8_t(needle[0]);
    const std::size_t last = text.size() - needle.size();
    for (std::size_t i = 0; i <= last; ++i) {
        if (table[std::uint8_t(text[i])] != first) {
            continue;
        }
        std::size_t k = 1;
        while (k < needle.size() && table[std::uint8_t(text[i + k])] == std::uint8_t(needle[k])) {
            ++k;
        }
        if (k == needle.size()) {
            return true;
        }
    }
    return false;
}

// The first `Bytes` bytes of a text, lower-cased, as a number that sorts as they do (a text
// shorter than that is padded with NUL, which no text holds).
template <class Number> Number lowerPrefix(std::string_view text) {
    const auto& table = lowerTable();
    Number key = 0;
    for (std::size_t i = 0; i < sizeof(Number); ++i) {
        key = Number(key << 8) | Number(i < text.size() ? table[std::uint8_t(text[i])] : 0u);
    }
    return key;
}

// The four bytes of a four-byte number as they lie in the record (a key that takes no more
// room than the field), and the number they make (as composeFourBytes makes it).
std::uint32_t rawFourBytes(const std::uint8_t* bytes) {
    return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 |
           std::uint32_t(bytes[2]) << 8 | std::uint32_t(bytes[3]);
}

std::uint64_t composedFourBytes(std::uint32_t raw) {
    return std::uint64_t(raw >> 24) * 268435456u + std::uint64_t(raw >> 16 & 0xFF) * 16384u +
           std::uint64_t(raw >> 8 & 0xFF) * 128u + std::uint64_t(raw & 0xFF);
}

// The records a pass keeps (every one, or those that match the query), in the file's order: the
// count of kept records before one is the index of its sort key.
class Kept {
public:
    Kept(bool all, std::size_t most) : all_(all) {
        if (!all_) {
            words_.reserve(most / 64 + 1);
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
        if (all_ || !before_.empty()) {
            return;
        }
        before_.reserve(words_.size());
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
    std::vector<std::uint64_t> words_;
    std::vector<std::uint32_t> before_; // kept records before each word of bits
};

// The sort keys of the kept records by index, in the narrowest form the column allows: one byte
// (byte numbers and flags), four bytes (four-byte numbers, other wide values), or two bytes (ids
// of a dictionary), the few ids that do not fit two bytes being kept aside in order. Room for
// four bytes a record is allocated up front and left untouched: memory is only used as keys are
// added, and two-byte keys widen to four in place.
class Keys {
public:
    enum class Width { One, Two, Four };
    static constexpr std::uint32_t kAside = 0xFFFF;

    Keys(Width width, std::size_t most)
        : width_(width), bytes_(std::make_unique_for_overwrite<std::byte[]>(
                             std::max<std::size_t>(1, width == Width::One ? most : most * 4))) {}

    Width width() const { return width_; }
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

        std::uint32_t next() {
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
        std::vector<std::uint32_t>().swap(aside_);
        width_ = Width::Four;
    }

private:
    template <class T> T load(std::size_t offset) const {
        T value;
        std::memcpy(&value, bytes_.get() + offset, sizeof value);
        return value;
    }
    template <class T> void store(std::size_t offset, T value) {
        std::memcpy(bytes_.get() + offset, &value, sizeof value);
    }

    Width width_;
    std::unique_ptr<std::byte[]> bytes_;
    std::vector<std::uint32_t> aside_;
    std::size_t size_ = 0;
};

// A hash of a text's bytes, a word at a time.
std::uint64_t textHash(std::string_view text) {
    constexpr std::uint64_t k = 0x9E3779B97F4A7C15ull;
    std::uint64_t h = (text.size() + 1) * k;
    const char* p = text.data();
    std::size_t left = text.size();
    for (; left >= 8; left -= 8, p += 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        h = (h ^ word) * k;
        h ^= h >> 32;
    }
    if (left > 0) {
        std::uint64_t word = 0;
        std::memcpy(&word, p, left);
        h = (h ^ word) * k;
    }
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    return h ^ (h >> 32);
}

// The distinct texts of a column in the order first seen, each stored once in an arena and found
// by its record bytes through an open-addressing table. Holds no more than `most` texts in no
// more than a given number of bytes (arena, offsets and table); beyond that it is full.
class Dictionary {
public:
    static constexpr std::uint32_t kFull = 0xFFFFFFFF;

    // `arenaMost`: the most bytes the texts can take (so the arena never grows by copying).
    Dictionary(std::size_t most, std::size_t budget, std::size_t arenaMost)
        : most_(std::min(most, kMostIds)), slots_(kFirstSlots, 0) {
        arena_.reserve(std::min(budget, arenaMost));
        offsets_.reserve(std::min(most_, budget / sizeof(std::uint32_t)) + 1);
        offsets_.push_back(0);
    }

    std::size_t size() const { return offsets_.size() - 1; }
    std::size_t bytes() const {
        return arena_.size() + (offsets_.size() + slots_.size()) * sizeof(std::uint32_t);
    }

    std::string_view text(std::uint32_t id) const {
        return {arena_.data() + offsets_[id], offsets_[id + 1] - offsets_[id]};
    }

    // The id of `text`, added when new; kFull when it is new and there is no room for it in
    // `budget` bytes.
    std::uint32_t idOf(std::string_view text, std::size_t budget) {
        const std::uint64_t hash = textHash(text);
        const std::uint32_t tag = std::uint32_t(hash >> 56) << 24;
        std::size_t mask = slots_.size() - 1;
        std::size_t s = std::size_t(hash) & mask;
        for (;; s = (s + 1) & mask) {
            const std::uint32_t slot = slots_[s];
            if (slot == 0) {
                break;
            }
            if ((slot & ~kIdBits) == tag && this->text((slot & kIdBits) - 1) == text) {
                return (slot & kIdBits) - 1;
            }
        }
        const std::size_t ids = size() + 1;
        const std::size_t slots = ids * 2 > slots_.size() ? slots_.size() * 2 : slots_.size();
        if (ids > most_ || arena_.size() + text.size() + (ids + 1 + slots) * 4 > budget) {
            return kFull;
        }
        if (slots != slots_.size()) {
            grow(slots);
            mask = slots_.size() - 1;
            for (s = std::size_t(hash) & mask; slots_[s] != 0; s = (s + 1) & mask) {
            }
        }
        const auto id = std::uint32_t(size());
        arena_.insert(arena_.end(), text.begin(), text.end());
        offsets_.push_back(std::uint32_t(arena_.size()));
        slots_[s] = tag | (id + 1);
        return id;
    }

    // No more texts: the table goes, and the texts become lower case.
    void lowerTexts() {
        std::vector<std::uint32_t>().swap(slots_);
        const auto& table = lowerTable();
        for (char& c : arena_) {
            c = char(table[std::uint8_t(c)]);
        }
    }

private:
    static constexpr std::uint32_t kIdBits = 0x00FFFFFF; // id + 1; the rest of a slot: a tag
    static constexpr std::size_t kMostIds = kIdBits - 1;
    static constexpr std::size_t kFirstSlots = 1024;

    void grow(std::size_t slots) {
        std::vector<std::uint32_t> old(slots, 0);
        old.swap(slots_);
        const std::size_t mask = slots - 1;
        for (std::uint32_t slot : old) {
            if (slot == 0) {
                continue;
            }
            std::size_t s = std::size_t(textHash(text((slot & kIdBits) - 1))) & mask;
            while (slots_[s] != 0) {
                s = (s + 1) & mask;
            }
            slots_[s] = slot;
        }
    }

    std::size_t most_;
    std::vector<char> arena_;
    std::vector<std::uint32_t> offsets_; // where each text starts, and where the last one ends
    std::vector<std::uint32_t> slots_;
};

// Ranks of ids 0..count-1 by (major, text(id)), equal for equal keys (the first at 0); `distinct`
// gets the number of ranks.
template <class Major, class Text>
std::vector<std::uint32_t> ranksOf(std::size_t count, Major major, Text text,
                                   std::size_t& distinct) {
    struct Entry {
        std::uint64_t major;
        std::uint32_t id;
    };
    std::vector<Entry> entries(count);
    for (std::size_t id = 0; id < count; ++id) {
        entries[id] = {major(std::uint32_t(id)), std::uint32_t(id)};
    }
    std::sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
        return a.major != b.major ? a.major < b.major : text(a.id) < text(b.id);
    });
    std::vector<std::uint32_t> ranks(count);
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

// A stable counting sort: `out` gets the numbers of the kept records in the order of the ranks
// `rankOf(key)` (each below `ranks`), ties in ascending number. Gives where each rank starts in
// `out` (and, last, its end).
template <class RankOf>
std::vector<std::uint32_t> countingSort(const Keys& keys, const Kept& kept, std::size_t ranks,
                                        RankOf rankOf, std::vector<std::uint32_t>& out) {
    std::vector<std::uint32_t> starts(ranks + 1, 0);
    Keys::Reader counted(keys);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        ++starts[rankOf(counted.next()) + 1];
    }
    for (std::size_t r = 1; r <= ranks; ++r) {
        starts[r] += starts[r - 1];
    }
    std::vector<std::uint32_t> next(starts.begin(), starts.end() - 1);
    Keys::Reader placed(keys);
    kept.forEach([&](std::uint32_t number) { out[next[rankOf(placed.next())]++] = number; });
    return starts;
}

// Numbers of the kept records ordered by `value(key)` (up to 64 bits, over a range of any width),
// reversed when descending, ties in ascending number. Nothing when cancelled.
//
// A narrow range is one counting sort. A wide one is first counted into at most about a million
// buckets by the high bits of the value, then each bucket is put in order by (value, number):
// small buckets by sorting packed pairs, the few large ones (many records within a short range of
// values) by counting sorts of their own over one more read of the keys.
template <class Value>
bool wideSort(const Keys& keys, const Kept& kept, Value value, bool descending,
              std::vector<std::uint32_t>& out, const std::atomic<bool>& cancel) {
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

    // Buckets of 2^shift values; a bucket's values then differ by less than 2^16.
    constexpr std::size_t kSmallBucket = std::size_t(1) << 16;
    const int bits = count > kSmallBucket ? kDirectBits : std::max(4, int(std::bit_width(count)));
    const int shift = std::min(int(std::bit_width(range)) - bits, 16);
    const std::size_t buckets = std::size_t(range >> shift) + 1;
    const std::vector<std::uint32_t> starts = countingSort(
        keys, kept, buckets, [&](std::uint32_t key) { return std::size_t(offset(key) >> shift); },
        out);
    if (cancel.load(std::memory_order_relaxed)) {
        return false;
    }

    const std::size_t large = std::max(kSmallBucket, count / 16);
    std::vector<std::uint64_t> pairs;
    std::vector<std::size_t> largeBuckets;
    for (std::size_t b = 0; b < buckets; ++b) {
        const std::size_t begin = starts[b];
        const std::size_t size = starts[b + 1] - begin;
        if (size <= 1) {
            continue;
        }
        if (size > large) {
            largeBuckets.push_back(b);
            continue;
        }
        if ((b & 0xFFF) == 0 && cancel.load(std::memory_order_relaxed)) {
            return false;
        }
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
    std::vector<std::uint64_t>().swap(pairs);
    if (largeBuckets.empty()) {
        return true;
    }

    // The large buckets, all at once: their values counted in one read of the keys, placed in
    // the next.
    std::vector<std::uint8_t> which(buckets, 0xFF);
    for (std::size_t l = 0; l < largeBuckets.size(); ++l) {
        which[largeBuckets[l]] = std::uint8_t(l);
    }
    const std::size_t width = std::size_t(1) << shift;
    const std::uint64_t mask = width - 1;
    std::vector<std::uint32_t> next(largeBuckets.size() * width, 0);
    Keys::Reader counted(keys);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t o = offset(counted.next());
        if (const std::uint8_t l = which[std::size_t(o >> shift)]; l != 0xFF) {
            ++next[l * width + std::size_t(o & mask)];
        }
    }
    for (std::size_t l = 0; l < largeBuckets.size(); ++l) {
        std::uint32_t at = starts[largeBuckets[l]];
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
        if (const std::uint8_t l = which[std::size_t(o >> shift)]; l != 0xFF) {
            out[next[l * width + std::size_t(o & mask)]++] = number;
        }
    });
    return true;
}

// How the sort column's keys are made in the pass.
enum class KeyKind {
    None,       // the record number: no keys
    Byte,       // a byte number or a flag: the value
    FourByte,   // the field's four bytes
    Dictionary, // a text (and a team, by its club): the id of the text
    Wide,       // beyond the dictionary's room: a text's first four letters, a team's number + 1
};

// Room for the texts of a sort, besides the keys: the dictionary with the ids kept aside.
constexpr std::size_t kTextBytes = std::size_t(32) << 20;

} // namespace

std::optional<Result<Rows>> runQuery(const ReadOnlyFile& file, RecordKind kind,
                                     std::int64_t records, std::span<const Column> columns,
                                     const Query& query, std::shared_ptr<const TeamIndex> teams,
                                     Progress& progress, std::size_t distinctTexts) {
    records = std::clamp<std::int64_t>(records, 0, std::int64_t(0xFFFFFFFFu));
    progress.total = records;
    progress.done = 0;
    Rows rows;
    const Column& sortColumn =
        columns[std::size_t(std::clamp<int>(query.sortColumn, 0, int(columns.size()) - 1))];
    const bool filtered = !query.quickText.empty() || !query.conditions.empty();
    if (!filtered && sortColumn.kind == ColumnKind::RecordNumber) {
        // Every record in the file's order, or the other way round.
        rows.numbers.resize(std::size_t(records));
        for (std::size_t i = 0; i < rows.numbers.size(); ++i) {
            rows.numbers[i] = std::uint32_t(query.descending ? rows.numbers.size() - 1 - i : i);
        }
        progress.done = records;
        return Result<Rows>(std::move(rows));
    }

    static const FieldSpec& club = fieldNamed(playerFields(), "club");
    KeyKind keyKind = KeyKind::None;
    const FieldSpec* keyField = &club; // the field the keys are made of
    switch (sortColumn.kind) {
    case ColumnKind::RecordNumber:
        break;
    case ColumnKind::Field:
        keyField = sortColumn.field;
        keyKind = keyField->kind == FieldKind::Text       ? KeyKind::Dictionary
                  : keyField->kind == FieldKind::FourByte ? KeyKind::FourByte
                                                          : KeyKind::Byte;
        break;
    case ColumnKind::TeamNumber:
    case ColumnKind::TeamName:
        keyKind = KeyKind::Dictionary;
        break;
    }
    const bool teamColumn =
        sortColumn.kind == ColumnKind::TeamNumber || sortColumn.kind == ColumnKind::TeamName;

    Pass pass{kind,         columns,
              query,        TeamLookup(teams),
              std::nullopt, kind == RecordKind::Player ? playerSearchFields() : teamSearchFields()};
    if (auto bytes = recordTextFromUtf8(query.quickText)) {
        pass.needle = charset::lowerBytes(*bytes);
    }
    const auto most = std::size_t(records);
    Kept kept(!filtered, most);
    std::optional<Keys> keys;
    std::optional<Dictionary> dictionary;
    switch (keyKind) {
    case KeyKind::None:
        rows.numbers.reserve(most);
        break;
    case KeyKind::Byte:
        keys.emplace(Keys::Width::One, most);
        break;
    case KeyKind::FourByte:
    case KeyKind::Wide:
        keys.emplace(Keys::Width::Four, most);
        break;
    case KeyKind::Dictionary:
        keys.emplace(Keys::Width::Two, most);
        dictionary.emplace(distinctTexts, kTextBytes, most * keyField->width);
        break;
    }

    // A team of a club text of the dictionary.
    auto teamOfText = [&](std::string_view text) -> std::optional<std::int32_t> {
        return teams ? teams->find(text) : std::nullopt;
    };
    // The key of a record once the dictionary is full.
    auto wideKey = [&](std::span<const std::uint8_t> record) -> std::uint32_t {
        if (sortColumn.kind == ColumnKind::TeamNumber) {
            const auto team = pass.teamOf(record);
            return team ? std::uint32_t(*team) + 1 : 0;
        }
        return lowerPrefix<std::uint32_t>(pass.text(sortColumn, record));
    };
    // The dictionary is full: its ids become wide keys, and it goes.
    auto leaveDictionary = [&] {
        std::vector<std::uint32_t> wide(dictionary->size());
        for (std::uint32_t id = 0; id < wide.size(); ++id) {
            const std::string_view text = dictionary->text(id);
            if (!teamColumn) {
                wide[id] = lowerPrefix<std::uint32_t>(text);
            } else if (const auto team = teamOfText(text)) {
                wide[id] = sortColumn.kind == ColumnKind::TeamNumber
                               ? std::uint32_t(*team) + 1
                               : lowerPrefix<std::uint32_t>(text);
            }
        }
        dictionary.reset();
        keys->widen([&](std::uint32_t id) { return wide[id]; });
        keyKind = KeyKind::Wide;
    };

    BlockPass blocks(file, kind, records);
    for (;;) {
        if (progress.cancel.load(std::memory_order_relaxed)) {
            return std::nullopt;
        }
        auto block = blocks.next();
        if (!block) {
            return Result<Rows>(block.error());
        }
        const auto [first, count] = *block;
        if (count == 0) {
            break;
        }
        for (std::size_t i = 0; i < count; ++i) {
            const std::int64_t number = first + std::int64_t(i);
            const auto record = blocks.record(i);
            if (filtered) {
                const bool match = pass.matches(number, record);
                kept.add(match);
                if (!match) {
                    continue;
                }
            } else {
                kept.add(true);
            }
            switch (keyKind) {
            case KeyKind::None:
                rows.numbers.push_back(std::uint32_t(number));
                break;
            case KeyKind::Byte:
                keys->push(std::uint32_t(numberValue(*keyField, record)));
                break;
            case KeyKind::FourByte:
                keys->push(rawFourBytes(record.data() + keyField->offset));
                break;
            case KeyKind::Dictionary: {
                const std::uint32_t id = dictionary->idOf(fieldBytes(*keyField, record),
                                                          kTextBytes - keys->asideBytes());
                if (id != Dictionary::kFull &&
                    (id < Keys::kAside ||
                     dictionary->bytes() + keys->asideBytes() + 4 <= kTextBytes)) {
                    keys->push(id);
                    break;
                }
                leaveDictionary();
                keys->push(wideKey(record));
                break;
            }
            case KeyKind::Wide:
                keys->push(wideKey(record));
                break;
            }
        }
        progress.done = first + std::int64_t(count);
    }

    if (keyKind == KeyKind::None) {
        if (query.descending) {
            std::reverse(rows.numbers.begin(), rows.numbers.end());
        }
        progress.done = records;
        return Result<Rows>(std::move(rows));
    }

    const bool descending = query.descending;
    std::vector<std::uint32_t>& out = rows.numbers;
    switch (keyKind) {
    case KeyKind::None:
        break;
    case KeyKind::Byte:
        out.resize(kept.count());
        countingSort(
            *keys, kept, 256,
            [descending](std::uint32_t key) { return descending ? 255 - key : key; }, out);
        break;
    case KeyKind::FourByte:
    case KeyKind::Wide:
        kept.finish();
        out.resize(kept.count());
        if (!wideSort(
                *keys, kept,
                [fourBytes = keyKind == KeyKind::FourByte](std::uint32_t key) {
                    return fourBytes ? composedFourBytes(key) : std::uint64_t(key);
                },
                descending, out, progress.cancel)) {
            return std::nullopt;
        }
        break;
    case KeyKind::Dictionary: {
        // The texts' ranks (or the teams' numbers + 1), equal for texts equal in lower case.
        const std::size_t ids = dictionary->size();
        std::vector<std::int32_t> teamOfId;
        if (teamColumn) {
            teamOfId.resize(ids);
            for (std::uint32_t id = 0; id < ids; ++id) {
                teamOfId[id] = teamOfText(dictionary->text(id)).value_or(-1);
            }
        }
        dictionary->lowerTexts();
        auto text = [&](std::uint32_t id) {
            return teamColumn && (sortColumn.kind == ColumnKind::TeamNumber || teamOfId[id] < 0)
                       ? std::string_view()
                       : dictionary->text(id);
        };
        auto major = [&](std::uint32_t id) {
            return sortColumn.kind == ColumnKind::TeamNumber
                       ? std::uint64_t(std::int64_t(teamOfId[id]) + 1)
                       : lowerPrefix<std::uint64_t>(text(id));
        };
        std::size_t distinct = 0;
        const std::vector<std::uint32_t> ranks = ranksOf(ids, major, text, distinct);
        dictionary.reset();
        if (progress.cancel.load(std::memory_order_relaxed)) {
            return std::nullopt;
        }
        out.resize(kept.count());
        countingSort(
            *keys, kept, distinct,
            [&](std::uint32_t id) {
                return descending ? std::uint32_t(distinct) - 1 - ranks[id] : ranks[id];
            },
            out);
        break;
    }
    }

    if (keyKind == KeyKind::Wide && sortColumn.kind != ColumnKind::TeamNumber) {
        // Records whose texts begin with the same four letters are put in order by their whole
        // texts (a text shorter than that is whole already).
        const std::size_t width = recordWidth(kind);
        std::vector<std::uint8_t> record(width);
        std::vector<std::pair<std::string, std::uint32_t>> run;
        auto keyOf = [&](std::uint32_t number) { return keys->at(kept.indexOf(number)); };
        std::size_t begin = 0;
        while (begin < out.size()) {
            if (progress.cancel.load(std::memory_order_relaxed)) {
                return std::nullopt;
            }
            const std::uint32_t prefix = keyOf(out[begin]);
            std::size_t end = begin + 1;
            while (end < out.size() && keyOf(out[end]) == prefix) {
                ++end;
            }
            if (end - begin > 1 && (prefix & 0xFF) != 0) {
                run.clear();
                for (std::size_t i = begin; i < end; ++i) {
                    std::string text;
                    if (file.readAt(recordOffset(kind, out[i]), record.data(), width) ==
                        std::int64_t(width)) {
                        text = charset::lowerBytes(pass.text(sortColumn, record));
                    }
                    run.push_back({std::move(text), out[i]});
                }
                std::stable_sort(run.begin(), run.end(), [&](const auto& a, const auto& b) {
                    return descending ? b.first < a.first : a.first < b.first;
                });
                for (std::size_t i = 0; i < run.size(); ++i) {
                    out[begin + i] = run[i].second;
                }
            }
            begin = end;
        }
    }
    progress.done = records;
    return Result<Rows>(std::move(rows));
}

// ---------------------------------------------------------------------------------------------
// CSV

namespace {

void appendCsvField(std::string& out, std::string_view field) {
    if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
        out += field;
        return;
    }
    out.push_back('"');
    for (char c : field) {
        if (c == '"') {
            out.push_back('"');
        }
        out.push_back(c);
    }
    out.push_back('"');
}

bool isDataFileName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return name == dataFileName(RecordKind::Player) || name == dataFileName(RecordKind::Team);
}

} // namespace

void appendCsvHeader(std::string& out, RecordKind kind) {
    out += "record";
    for (const FieldSpec& field : fieldsOf(kind)) {
        out.push_back(',');
        appendCsvField(out, field.name);
    }
    out += "\r\n";
}

void appendCsvRow(std::string& out, RecordKind kind, std::int64_t number,
                  std::span<const std::uint8_t> record) {
    out += std::to_string(number);
    for (const FieldSpec& field : fieldsOf(kind)) {
        out.push_back(',');
        appendCsvField(out, fieldText(field, record));
    }
    out += "\r\n";
}

std::optional<Status> exportCsv(const ReadOnlyFile& file, RecordKind kind,
                                std::span<const std::uint32_t> numbers, const std::string& outPath,
                                Progress& progress) {
    const auto target = ReadOnlyFile::identityAt(outPath);
    const auto source = ReadOnlyFile::identityAt(file.path());
    if (isDataFileName(outPath) ||
        (target.size >= 0 && target.device == source.device && target.inode == source.inode)) {
        return Status::failure(outPath + " is a data file of the game; the rows were not "
                                         "exported over it.");
    }
    const std::string partPath = outPath + ".part";
    std::FILE* out = std::fopen(partPath.c_str(), "wb");
    if (!out) {
        return Status::failure("Could not create " + partPath + ": " + systemReason(errno));
    }
    auto fail = [&](const std::string& action) {
        const int error = errno ? errno : EIO;
        std::fclose(out);
        std::remove(partPath.c_str());
        return Status::failure("Could not " + action + ": " + systemReason(error));
    };
    progress.total = std::int64_t(numbers.size());
    progress.done = 0;

    const std::size_t width = recordWidth(kind);
    constexpr std::size_t kRun = 256;
    std::vector<std::uint8_t> block(kRun * width);
    std::int64_t blockFirst = -1;
    std::size_t blockCount = 0;
    std::int64_t lastMiss = -2;
    std::string text;
    appendCsvHeader(text, kind);
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        if ((i & 1023) == 0) {
            if (progress.cancel.load(std::memory_order_relaxed)) {
                std::fclose(out);
                std::remove(partPath.c_str());
                return std::nullopt;
            }
            progress.done = std::int64_t(i);
        }
        const std::int64_t number = numbers[i];
        if (blockFirst < 0 || number < blockFirst ||
            number >= blockFirst + std::int64_t(blockCount)) {
            // Rows in the file's order are read in runs; scattered rows one record at a time.
            const std::size_t want =
                number == lastMiss + 1 || number == blockFirst + std::int64_t(blockCount) ? kRun
                                                                                          : 1;
            lastMiss = number;
            errno = 0;
            const std::int64_t got =
                file.readAt(recordOffset(kind, number), block.data(), want * width);
            if (got < std::int64_t(width)) {
                return fail("read record " + std::to_string(number) + " of " + file.path());
            }
            blockFirst = number;
            blockCount = std::size_t(got) / width;
        }
        appendCsvRow(text, kind, number,
                     {block.data() + std::size_t(number - blockFirst) * width, width});
        if (text.size() >= (std::size_t(1) << 20)) {
            if (std::fwrite(text.data(), 1, text.size(), out) != text.size()) {
                return fail("write " + partPath);
            }
            text.clear();
        }
    }
    if (std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fflush(out) != 0 ||
        ::fsync(fileno(out)) != 0) {
        return fail("write " + partPath);
    }
    if (std::fclose(out) != 0) {
        std::remove(partPath.c_str());
        return Status::failure("Could not write " + partPath + ": " + systemReason(errno));
    }
    if (std::rename(partPath.c_str(), outPath.c_str()) != 0) {
        const int error = errno;
        std::remove(partPath.c_str());
        return Status::failure("Could not write " + outPath + ": " + systemReason(error));
    }
    progress.done = std::int64_t(numbers.size());
    return Status::success();
}

} // namespace velmaro::browser
