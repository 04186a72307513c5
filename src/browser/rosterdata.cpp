#include "browser/rosterdata.h"

#include "exchange/transfer.h"

#include "records/charset.h"
#include "records/collation.h"
#include "records/fieldrules.h"
#include "records/numbers.h"

#include "platform/platform.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace velmaro::browser {

std::size_t liveBuffers() {
    return detail::livePages.load(std::memory_order_relaxed);
}

void giveBackFreeMemory() {
    platform::giveBackFreeMemory();
}

namespace {

using platform::preferLargePages;

// About 1 MiB of whole records per read in a pass over the file.
constexpr std::size_t kPassBytes = std::size_t(1) << 20;

// The words of the widest text field (35 bytes), which the sort reads a word at a time.
constexpr std::size_t kTextWords = 5;

// Asks for the memory at `data` to be brought into the cache, ahead of its use.
void prefetch(const void* data) {
#if defined(__GNUC__)
    __builtin_prefetch(data);
#else
    (void)data;
#endif
}

// The NUL bytes of a word, each marked by its high bit (exactly: no carry between bytes).
std::uint64_t nulBytes(std::uint64_t word) {
    constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
    return ~(((word & low7) + low7) | word | low7);
}

// Where the first marked byte of a word lies, in memory order.
std::size_t firstMarked(std::uint64_t marks) {
    return std::size_t(std::endian::native == std::endian::little ? std::countr_zero(marks)
                                                                  : std::countl_zero(marks)) /
           8;
}

// The first `n` bytes (1 to 7, in memory order) of a word, the rest NUL.
std::uint64_t firstBytes(std::uint64_t word, std::size_t n) {
    return std::endian::native == std::endian::little ? word & ((std::uint64_t(1) << (8 * n)) - 1)
                                                      : word & ~(~std::uint64_t(0) >> (8 * n));
}

// A word's marks without the first one in memory order.
std::uint64_t withoutFirst(std::uint64_t marks) {
    return std::endian::native == std::endian::little
               ? marks & (marks - 1)
               : marks & ~(std::uint64_t(1) << (63 - std::countl_zero(marks)));
}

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

std::uint32_t teamHash(std::string_view text) {
    std::uint64_t h = 14695981039346656037ull; // FNV-1a
    for (char c : text) {
        h = (h ^ std::uint8_t(c)) * 1099511628211ull;
    }
    return std::uint32_t(h ^ (h >> 32));
}

std::string systemReason(platform::Error error) {
    return platform::reason(error);
}

// Whole records of a pass, read about 1 MiB at a time.
class BlockPass {
public:
    BlockPass(const ReadOnlyFile& file, RecordKind kind, std::int64_t records)
        : file_(file), kind_(kind), width_(recordWidth(kind)), records_(records),
          perBlock_(std::max<std::size_t>(1, kPassBytes / width_)),
          buffer_(perBlock_ * width_ + kTextWords * 8 + 8) {}

    // Reads the next block (the words that hold a text field can be read whole, and the first
    // kTextWords words from where one starts and one word more, at the end of the last record
    // too): gives the number of its first record and how many whole records it holds (0 at the
    // end), or a failure.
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
            return Status::failure("Could not read " + file_.path() + ": " +
                                   systemReason(platform::lastError()));
        }
        // A file cut shorter since the count was taken: what is there is all there is.
        const std::size_t whole = std::size_t(got) / width_;
        next_ = whole < want ? records_ : first + std::int64_t(whole);
        return std::pair<std::int64_t, std::size_t>{first, whole};
    }

    // The most records a block holds.
    std::size_t perBlock() const { return perBlock_; }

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
    fd_ = platform::openFile(path, platform::OpenRead);
    if (fd_ == platform::noFile) {
        return Status::failure("Could not open " + path + ": " +
                               systemReason(platform::lastError()));
    }
    return Status::success();
}

void ReadOnlyFile::close() {
    if (fd_ != platform::noFile) {
        platform::closeFile(fd_);
        fd_ = platform::noFile;
    }
}

ReadOnlyFile::Identity ReadOnlyFile::identityAt(const std::string& path) {
    const std::optional<platform::FileInfo> info = platform::pathInfo(path);
    if (!info) {
        return {};
    }
    return {info->id, info->size, info->modifiedNs};
}

std::int64_t ReadOnlyFile::size() const {
    const std::optional<platform::FileInfo> info =
        fd_ != platform::noFile ? platform::fileInfo(fd_) : std::nullopt;
    return info ? info->size : 0;
}

std::int64_t ReadOnlyFile::readAt(std::int64_t offset, std::uint8_t* data,
                                  std::size_t length) const {
    if (fd_ == platform::noFile) {
        platform::setLastError(platform::Error::badHandle());
        return -1;
    }
    return platform::readFull(fd_, data, length, offset);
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
    const std::int64_t teams = wholeRecords(RecordKind::Team, index->file_.size());
    // Room for every team up front: the index never grows by copying.
    index->entries_ = Pages<Entry>(std::size_t(std::clamp<std::int64_t>(teams, 0, 0x7FFFFFFF)));
    BlockPass pass(index->file_, RecordKind::Team, teams);
    for (;;) {
        if (cancel && cancel->load(std::memory_order_relaxed)) {
            break;
        }
        auto block = pass.next();
        if (!block || block->second == 0) {
            break;
        }
        for (std::size_t i = 0; i < block->second; ++i) {
            index->entries_.push_back({teamHash(fieldBytes(name, pass.record(i))),
                                       std::int32_t(block->first + std::int64_t(i))});
        }
    }
    std::sort(index->entries_.begin(), index->entries_.end(), [](const Entry& a, const Entry& b) {
        return a.hash != b.hash ? a.hash < b.hash : a.number < b.number;
    });
    return index;
}

std::optional<std::int32_t> TeamIndex::find(std::string_view club) const {
    if (club.empty()) {
        return std::nullopt; // no club is no team, whatever a nameless team there may be
    }
    const std::uint32_t hash = teamHash(club);
    auto it = std::lower_bound(entries_.begin(), entries_.end(), hash,
                               [](const Entry& e, std::uint32_t h) { return e.hash < h; });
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

// A quick text to look for in the name fields, in lower-case record bytes. The places where it
// may start (a byte that lower-cases to its first, followed by one that lower-cases to its second)
// are found a word at a time.
class Needle {
public:
    explicit Needle(std::string lower) : lower_(std::move(lower)), table_(lowerTable()) {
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

struct Pass {
    RecordKind kind;
    std::span<const Column> columns;
    const Query& query;
    TeamLookup teams;
    std::optional<Needle> needle; // nothing: no record can match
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
                if (needle->in(record.data() + field.offset, field.width)) {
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

// A text field's bytes before its first NUL, padded with NUL to whole 8-byte words (in the
// record's byte order): what the dictionary hashes and compares, a word at a time.
struct TextWords {
    std::array<std::uint64_t, kTextWords> words;
    std::uint32_t size;  // bytes
    std::uint32_t count; // words holding them
};

// The text of a field of `width` bytes (at most 8 * kTextWords) at `bytes`, from which
// 8 * kTextWords bytes can be read.
TextWords textWords(const std::uint8_t* bytes, std::size_t width) {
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

std::uint64_t wordsHash(const std::uint64_t* words, std::size_t count, std::size_t size) {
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
        rows.numbers = RowNumbers(std::size_t(records), std::size_t(records));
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
        keyKind = keyField->kind == FieldKind::Text
                      ? (keyField->width <= kTextWords * 8 ? KeyKind::Dictionary : KeyKind::Wide)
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
        pass.needle.emplace(charset::lowerBytes(*bytes));
    }
    const auto most = std::size_t(records);
    Kept kept(!filtered, most);
    std::optional<Keys> keys;
    std::optional<Dictionary> dictionary;
    switch (keyKind) {
    case KeyKind::None:
        rows.numbers = RowNumbers(most); // the memory of the numbers not found is never touched
        break;
    case KeyKind::Byte:
        keys.emplace(Keys::Width::One, most);
        break;
    case KeyKind::FourByte:
    case KeyKind::Wide:
        keys.emplace(Keys::Width::Four, most);
        break;
    case KeyKind::Dictionary:
        keys.emplace(Keys::Width::Two, most, kTextBytes / sizeof(std::uint32_t));
        dictionary.emplace(distinctTexts, kTextBytes, most, keyField->width);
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
        return letterPrefix<std::uint32_t>(pass.text(sortColumn, record));
    };
    // The dictionary is full: its ids become wide keys, and it goes.
    auto leaveDictionary = [&] {
        Pages<std::uint32_t> wide(dictionary->size(), dictionary->size());
        for (std::uint32_t id = 0; id < wide.size(); ++id) {
            const std::string_view text = dictionary->text(id);
            if (!teamColumn) {
                wide[id] = letterPrefix<std::uint32_t>(text);
            } else if (const auto team = teamOfText(text)) {
                wide[id] = sortColumn.kind == ColumnKind::TeamNumber
                               ? std::uint32_t(*team) + 1
                               : letterPrefix<std::uint32_t>(text);
            }
        }
        dictionary.reset();
        keys->widen([&](std::uint32_t id) { return wide[id]; });
        keyKind = KeyKind::Wide;
    };

    BlockPass blocks(file, kind, records);
    Pages<std::uint32_t> keptHere(blocks.perBlock()); // of a block: the kept records
    Pages<std::uint64_t> hashes(keyKind == KeyKind::Dictionary ? blocks.perBlock() : 0);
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
        keptHere.resize(0);
        for (std::size_t i = 0; i < count; ++i) {
            const bool match = !filtered || pass.matches(first + std::int64_t(i), blocks.record(i));
            kept.add(match);
            if (match) {
                keptHere.push_back(std::uint32_t(i));
            }
        }
        auto record = [&](std::size_t k) { return blocks.record(keptHere[k]); };
        std::size_t k = 0;
        switch (keyKind) {
        case KeyKind::None:
            for (; k < keptHere.size(); ++k) {
                rows.numbers.push_back(std::uint32_t(first + std::int64_t(keptHere[k])));
            }
            break;
        case KeyKind::Byte:
            for (; k < keptHere.size(); ++k) {
                keys->push(std::uint32_t(numberValue(*keyField, record(k))));
            }
            break;
        case KeyKind::FourByte:
            for (; k < keptHere.size(); ++k) {
                keys->push(rawFourBytes(record(k).data() + keyField->offset));
            }
            break;
        case KeyKind::Dictionary: {
            auto textOf = [&](std::size_t k) {
                return textWords(record(k).data() + keyField->offset, keyField->width);
            };
            hashes.resize(keptHere.size());
            for (; k < keptHere.size(); ++k) {
                hashes[k] = Dictionary::hashOf(textOf(k));
            }
            constexpr std::size_t kSlotAhead = 16;
            constexpr std::size_t kWordsAhead = 8;
            for (k = 0; k < keptHere.size(); ++k) {
                if (k + kSlotAhead < hashes.size()) {
                    dictionary->prefetchSlot(hashes[k + kSlotAhead]);
                }
                if (k + kWordsAhead < hashes.size()) {
                    dictionary->prefetchWords(hashes[k + kWordsAhead]);
                }
                const std::uint32_t id =
                    dictionary->idOf(textOf(k), hashes[k], kTextBytes - keys->asideBytes());
                if (id == Dictionary::kFull ||
                    (id >= Keys::kAside &&
                     dictionary->bytes() + keys->asideBytes() + 4 > kTextBytes)) {
                    leaveDictionary();
                    break;
                }
                keys->push(id);
            }
            if (keyKind != KeyKind::Wide) {
                break;
            }
            [[fallthrough]]; // the rest of the block
        }
        case KeyKind::Wide:
            for (; k < keptHere.size(); ++k) {
                keys->push(wideKey(record(k)));
            }
            break;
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
    RowNumbers& out = rows.numbers;
    // The rows, made when nothing that is not needed any more is left.
    auto makeRows = [&] { out = RowNumbers(kept.count(), kept.count()); };
    switch (keyKind) {
    case KeyKind::None:
        break;
    case KeyKind::Byte:
        makeRows();
        countingSort(
            *keys, kept, 256,
            [descending](std::uint32_t key) { return descending ? 255 - key : key; }, out);
        break;
    case KeyKind::FourByte:
    case KeyKind::Wide:
        kept.finish();
        makeRows();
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
        // The texts' ranks (or the teams' numbers + 1), equal for equal texts.
        const std::size_t ids = dictionary->size();
        Pages<std::int32_t> teamOfId(teamColumn ? ids : 0, teamColumn ? ids : 0);
        if (teamColumn) {
            for (std::uint32_t id = 0; id < ids; ++id) {
                teamOfId[id] = teamOfText(dictionary->text(id)).value_or(-1);
            }
        }
        dictionary->finish();
        auto text = [&](std::uint32_t id) {
            return teamColumn && (sortColumn.kind == ColumnKind::TeamNumber || teamOfId[id] < 0)
                       ? std::string_view()
                       : dictionary->text(id);
        };
        auto major = [&](std::uint32_t id) {
            return sortColumn.kind == ColumnKind::TeamNumber
                       ? std::uint64_t(std::int64_t(teamOfId[id]) + 1)
                       : letterPrefix<std::uint64_t>(text(id));
        };
        std::size_t distinct = 0;
        const Pages<std::uint32_t> ranks = ranksOf(ids, major, text, distinct);
        dictionary.reset();
        if (progress.cancel.load(std::memory_order_relaxed)) {
            return std::nullopt;
        }
        makeRows();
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
        // texts (also shorter ones, which accents and case may still tell apart; empty ones are
        // alike).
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
            if (end - begin > 1 && prefix != 0) {
                run.clear();
                for (std::size_t i = begin; i < end; ++i) {
                    std::string text;
                    if (file.readAt(recordOffset(kind, out[i]), record.data(), width) ==
                        std::int64_t(width)) {
                        text = pass.text(sortColumn, record);
                    }
                    run.push_back({std::move(text), out[i]});
                }
                std::stable_sort(run.begin(), run.end(), [&](const auto& a, const auto& b) {
                    return descending ? collation::less(b.first, a.first)
                                      : collation::less(a.first, b.first);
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

std::optional<Status> exportCsv(const ReadOnlyFile& file, RecordKind kind,
                                std::span<const std::uint32_t> numbers, const std::string& outPath,
                                Progress& progress) {
    // Never over a data file: the one shown, the other one beside it, or any file of their names
    // (exchange::writeToFile refuses all of them, also through links).
    const std::string& source = file.path();
    const auto slash = source.find_last_of('/');
    const std::string directory = slash == std::string::npos ? "" : source.substr(0, slash + 1);
    const std::string keep[] = {source, directory + dataFileName(RecordKind::Player),
                                directory + dataFileName(RecordKind::Team)};
    progress.total = std::int64_t(numbers.size());
    progress.done = 0;

    const std::size_t width = recordWidth(kind);
    bool cancelled = false;
    const Status written = exchange::writeToFile(
        outPath, keep,
        [&](exchange::Output& out, bool& stopped) -> Status {
            constexpr std::size_t kRun = 256;
            std::vector<std::uint8_t> block(kRun * width);
            std::int64_t blockFirst = -1;
            std::size_t blockCount = 0;
            std::int64_t lastMiss = -2;
            std::string text;
            exchange::appendCsvHeader(text, kind);
            for (std::size_t i = 0; i < numbers.size(); ++i) {
                if ((i & 1023) == 0) {
                    if (progress.cancel.load(std::memory_order_relaxed)) {
                        stopped = true;
                        return Status::success();
                    }
                    progress.done = std::int64_t(i);
                }
                const std::int64_t number = numbers[i];
                if (blockFirst < 0 || number < blockFirst ||
                    number >= blockFirst + std::int64_t(blockCount)) {
                    // Rows in the file's order are read in runs; scattered rows one record at a
                    // time.
                    const std::size_t want =
                        number == lastMiss + 1 || number == blockFirst + std::int64_t(blockCount)
                            ? kRun
                            : 1;
                    lastMiss = number;
                    platform::setLastError({});
                    const std::int64_t got =
                        file.readAt(recordOffset(kind, number), block.data(), want * width);
                    if (got < std::int64_t(width)) {
                        return Status::failure(
                            "Could not read record " + std::to_string(number) + " of " +
                            file.path() + ": " +
                            systemReason(platform::lastErrorOr(platform::Error::io())));
                    }
                    blockFirst = number;
                    blockCount = std::size_t(got) / width;
                }
                exchange::appendCsvRecord(
                    text, kind, number,
                    {block.data() + std::size_t(number - blockFirst) * width, width});
                if (text.size() >= (std::size_t(1) << 20)) {
                    if (Status status = out.write(text); !status) {
                        return status;
                    }
                    text.clear();
                }
            }
            return out.write(text);
        },
        &cancelled);
    if (cancelled) {
        return std::nullopt;
    }
    if (!written) {
        return written;
    }
    progress.done = std::int64_t(numbers.size());
    return Status::success();
}

} // namespace velmaro::browser
