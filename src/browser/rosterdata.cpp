#include "browser/rosterdata.h"

#include "browser/needle.h"
#include "browser/sortkernels.h"
#include "browser/sortkeys.h"
#include "browser/textdictionary.h"
#include "browser/wordbits.h"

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

using namespace detail;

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

namespace {

// The teams' columns in the team screen's order (its tab order), the names first and the id
// after them; the field table itself keeps the order in which a save converts the boxes.
constexpr std::string_view kTeamColumnOrder[] = {
    "lteamname",  "steamname",   "teamid",    "stadium", "nation",  "region",    "city",
    "xcoord",     "ycoord",      "capacity",  "seating", "cash",    "following", "formation",
    "Reputation", "style",       "Blend",     "currdiv", "lastdiv", "position",  "lstd",
    "developed",  "transfersys", "essential", "eec",     "u21",     "bteam",     "homeT",
    "awayt",      "homeb",       "awayb"};

std::string columnCaption(const FieldSpec& field) {
    // The screen says "x 1000" beside the box.
    if (field.name == "cash") {
        return std::string(field.caption) + " (x 1000)";
    }
    return std::string(field.caption);
}

} // namespace

std::vector<Column> columnsOf(RecordKind kind) {
    std::vector<Column> columns;
    columns.push_back({ColumnKind::RecordNumber, nullptr, "No."});
    if (kind == RecordKind::Team) {
        for (std::string_view name : kTeamColumnOrder) {
            const FieldSpec& field = fieldNamed(teamFields(), name);
            columns.push_back({ColumnKind::Field, &field, columnCaption(field)});
        }
        return columns;
    }
    for (const FieldSpec& field : fieldsOf(kind)) {
        columns.push_back({ColumnKind::Field, &field, columnCaption(field)});
        if (kind == RecordKind::Player && field.name == "club") {
            columns.push_back({ColumnKind::TeamNumber, nullptr, "Team No."});
            columns.push_back({ColumnKind::TeamName, nullptr, "Team"});
        }
    }
    return columns;
}

int frozenColumnsOf(RecordKind kind) {
    const std::string_view lastName = kind == RecordKind::Player ? "lastname" : "steamname";
    const std::vector<Column> columns = columnsOf(kind);
    for (std::size_t c = 0; c < columns.size(); ++c) {
        if (columns[c].field && columns[c].field->name == lastName) {
            return int(c) + 1;
        }
    }
    return 1;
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

// What a query asks of a record: whether it matches the quick text and the conditions, and the
// values of its columns.
struct Matcher {
    RecordKind kind;
    std::span<const Column> columns;
    const Query& query;
    TeamLookup teams;
    std::optional<Needle> needle; // nothing: no record can match
    std::span<const FieldSpec> nameFields;

    // For `query` over records of `kind` (`teams`: for the team columns).
    static Matcher of(RecordKind kind, std::span<const Column> columns, const Query& query,
                      std::shared_ptr<const TeamIndex> teams) {
        Matcher matcher{
            kind,         columns,
            query,        TeamLookup(std::move(teams)),
            std::nullopt, kind == RecordKind::Player ? playerSearchFields() : teamSearchFields()};
        if (auto bytes = recordTextFromUtf8(query.quickText)) {
            matcher.needle.emplace(charset::lowerBytes(*bytes));
        }
        return matcher;
    }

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
        case ColumnKind::Finding:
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

// Every record in the file's order, or the other way round.
Rows everyRecord(std::int64_t records, bool descending) {
    Rows rows;
    rows.numbers = RowNumbers(std::size_t(records), std::size_t(records));
    for (std::size_t i = 0; i < rows.numbers.size(); ++i) {
        rows.numbers[i] = std::uint32_t(descending ? rows.numbers.size() - 1 - i : i);
    }
    return rows;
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

// The sort column and what its keys are made of.
struct SortKey {
    const Column& column;
    KeyKind kind = KeyKind::None;     // how the pass starts (texts may end Wide)
    const FieldSpec* field = nullptr; // the field the keys are made of
    bool team = false;                // a team's column: its keys are made of the club

    bool teamNumber() const { return column.kind == ColumnKind::TeamNumber; }
};

// The key of a sort by `column`: texts by the id of the text while the field fits the words the
// dictionary reads, team columns by their club.
SortKey sortKeyOf(const Column& column) {
    static const FieldSpec& club = fieldNamed(playerFields(), "club");
    SortKey key{column};
    key.field = &club;
    switch (column.kind) {
    case ColumnKind::RecordNumber:
    case ColumnKind::Finding: // never sorted: a query ends the check first
        break;
    case ColumnKind::Field:
        key.field = column.field;
        key.kind = key.field->kind == FieldKind::Text
                       ? (key.field->width <= kTextWords * 8 ? KeyKind::Dictionary : KeyKind::Wide)
                   : key.field->kind == FieldKind::FourByte ? KeyKind::FourByte
                                                            : KeyKind::Byte;
        break;
    case ColumnKind::TeamNumber:
    case ColumnKind::TeamName:
        key.kind = KeyKind::Dictionary;
        break;
    }
    key.team = column.kind == ColumnKind::TeamNumber || column.kind == ColumnKind::TeamName;
    return key;
}

// A team of a club text of the dictionary.
std::optional<std::int32_t> teamOfText(const TeamIndex* teams, std::string_view text) {
    return teams ? teams->find(text) : std::nullopt;
}

// The pass over the file, one block at a time: notes which records the query keeps and makes the
// sort key of each kept record, in the file's order (without keys, keeps the kept records'
// numbers). A text's key is its id in a dictionary of the texts seen, until the dictionary is
// full; from there on the keys are wide.
class KeyPass {
public:
    KeyPass(const ReadOnlyFile& file, RecordKind kind, std::int64_t records, const SortKey& key,
            Matcher& matcher, bool filtered, std::size_t distinctTexts, const TeamIndex* teams)
        : key_(key), kind_(key.kind), matcher_(matcher), filtered_(filtered), teams_(teams),
          kept_(!filtered, std::size_t(records)), blocks_(file, kind, records),
          keptHere_(blocks_.perBlock()),
          hashes_(kind_ == KeyKind::Dictionary ? blocks_.perBlock() : 0) {
        const auto most = std::size_t(records);
        switch (kind_) {
        case KeyKind::None:
            numbers_ = RowNumbers(most); // the memory of the numbers not found is never touched
            break;
        case KeyKind::Byte:
            keys_.emplace(Keys::Width::One, most);
            break;
        case KeyKind::FourByte:
        case KeyKind::Wide:
            keys_.emplace(Keys::Width::Four, most);
            break;
        case KeyKind::Dictionary:
            keys_.emplace(Keys::Width::Two, most, kTextBytes / sizeof(std::uint32_t));
            dictionary_.emplace(distinctTexts, kTextBytes, most, key_.field->width);
            break;
        }
    }

    // Reads every block. Nothing when cancelled; otherwise success, or the failure of a read.
    std::optional<Status> run(Progress& progress) {
        for (;;) {
            if (progress.cancel.load(std::memory_order_relaxed)) {
                return std::nullopt;
            }
            auto block = blocks_.next();
            if (!block) {
                return block.error();
            }
            const auto [first, count] = *block;
            if (count == 0) {
                return Status::success();
            }
            keepMatches(first, count);
            makeKeys(first);
            progress.done = first + std::int64_t(count);
        }
    }

    // The kind of the keys made (Wide once the dictionary was full).
    KeyKind kind() const { return kind_; }
    Kept& kept() { return kept_; }
    Keys& keys() { return *keys_; }
    // With Dictionary keys: the texts their ids stand for.
    std::optional<Dictionary>& dictionary() { return dictionary_; }
    // Without keys: the kept records' numbers.
    RowNumbers& numbers() { return numbers_; }

private:
    std::span<const std::uint8_t> record(std::size_t k) const {
        return blocks_.record(keptHere_[k]);
    }

    // Notes which records of the block the query keeps, and where in the block they are.
    void keepMatches(std::int64_t first, std::size_t count) {
        keptHere_.resize(0);
        for (std::size_t i = 0; i < count; ++i) {
            const bool match =
                !filtered_ || matcher_.matches(first + std::int64_t(i), blocks_.record(i));
            kept_.add(match);
            if (match) {
                keptHere_.push_back(std::uint32_t(i));
            }
        }
    }

    // The keys of the block's kept records (or their numbers; `first`: the block's first record).
    void makeKeys(std::int64_t first) {
        std::size_t k = 0;
        switch (kind_) {
        case KeyKind::None:
            for (; k < keptHere_.size(); ++k) {
                numbers_.push_back(std::uint32_t(first + std::int64_t(keptHere_[k])));
            }
            break;
        case KeyKind::Byte:
            for (; k < keptHere_.size(); ++k) {
                keys_->push(std::uint32_t(numberValue(*key_.field, record(k))));
            }
            break;
        case KeyKind::FourByte:
            for (; k < keptHere_.size(); ++k) {
                keys_->push(rawFourBytes(record(k).data() + key_.field->offset));
            }
            break;
        case KeyKind::Dictionary:
            k = dictionaryKeys();
            if (kind_ != KeyKind::Wide) {
                break;
            }
            [[fallthrough]]; // the rest of the block
        case KeyKind::Wide:
            for (; k < keptHere_.size(); ++k) {
                keys_->push(wideKey(record(k)));
            }
            break;
        }
    }

    // The ids of the texts of the block's kept records in the dictionary, new texts added: gives
    // the end of the block, or where the dictionary became full (and the keys wide).
    std::size_t dictionaryKeys() {
        const FieldSpec& field = *key_.field;
        Keys& keys = *keys_;
        Dictionary& dictionary = *dictionary_;
        auto textOf = [&](std::size_t k) {
            return textWords(record(k).data() + field.offset, field.width);
        };
        hashes_.resize(keptHere_.size());
        for (std::size_t k = 0; k < keptHere_.size(); ++k) {
            hashes_[k] = Dictionary::hashOf(textOf(k));
        }
        constexpr std::size_t kSlotAhead = 16;
        constexpr std::size_t kWordsAhead = 8;
        for (std::size_t k = 0; k < keptHere_.size(); ++k) {
            if (k + kSlotAhead < hashes_.size()) {
                dictionary.prefetchSlot(hashes_[k + kSlotAhead]);
            }
            if (k + kWordsAhead < hashes_.size()) {
                dictionary.prefetchWords(hashes_[k + kWordsAhead]);
            }
            const std::uint32_t id =
                dictionary.idOf(textOf(k), hashes_[k], kTextBytes - keys.asideBytes());
            if (id == Dictionary::kFull ||
                (id >= Keys::kAside && dictionary.bytes() + keys.asideBytes() + 4 > kTextBytes)) {
                leaveDictionary();
                return k;
            }
            keys.push(id);
        }
        return keptHere_.size();
    }

    // The dictionary is full: its ids become wide keys, and it goes.
    void leaveDictionary() {
        Pages<std::uint32_t> wide(dictionary_->size(), dictionary_->size());
        for (std::uint32_t id = 0; id < wide.size(); ++id) {
            const std::string_view text = dictionary_->text(id);
            if (!key_.team) {
                wide[id] = letterPrefix<std::uint32_t>(text);
            } else if (const auto team = teamOfText(teams_, text)) {
                wide[id] = key_.teamNumber() ? std::uint32_t(*team) + 1
                                             : letterPrefix<std::uint32_t>(text);
            }
        }
        dictionary_.reset();
        keys_->widen([&](std::uint32_t id) { return wide[id]; });
        kind_ = KeyKind::Wide;
    }

    // The key of a record once the dictionary is full.
    std::uint32_t wideKey(std::span<const std::uint8_t> record) {
        if (key_.teamNumber()) {
            const auto team = matcher_.teamOf(record);
            return team ? std::uint32_t(*team) + 1 : 0;
        }
        return letterPrefix<std::uint32_t>(matcher_.text(key_.column, record));
    }

    const SortKey key_;
    KeyKind kind_;
    Matcher& matcher_;
    bool filtered_;
    const TeamIndex* teams_;
    Kept kept_;
    std::optional<Keys> keys_;
    std::optional<Dictionary> dictionary_;
    RowNumbers numbers_;
    BlockPass blocks_;
    Pages<std::uint32_t> keptHere_; // of a block: the kept records
    Pages<std::uint64_t> hashes_;   // of a block: the hashes of the kept records' texts
};

// Room for the rows of every kept record, made by a sort when nothing that is not needed any more
// is left.
void makeRows(const Kept& kept, RowNumbers& out) {
    out = RowNumbers(kept.count(), kept.count());
}

// Byte keys: one counting sort over their values.
void sortByteKeys(const Keys& keys, const Kept& kept, bool descending, RowNumbers& out) {
    makeRows(kept, out);
    countingSort(
        keys, kept, 256, [descending](std::uint32_t key) { return descending ? 255 - key : key; },
        out);
}

// Four-byte keys (the numbers they make) and wide ones, over a range of any width. False when
// cancelled.
bool sortWideKeys(const Keys& keys, Kept& kept, bool fourBytes, bool descending, RowNumbers& out,
                  const std::atomic<bool>& cancel) {
    kept.finish();
    makeRows(kept, out);
    return wideSort(
        keys, kept,
        [fourBytes](std::uint32_t key) {
            return fourBytes ? composedFourBytes(key) : std::uint64_t(key);
        },
        descending, out, cancel);
}

// Ids of the dictionary: by the ranks of their texts (or of their teams), the dictionary going
// before the rows are made. False when cancelled.
bool sortByRanks(std::optional<Dictionary>& dictionary, const Keys& keys, const Kept& kept,
                 const SortKey& key, const TeamIndex* teams, bool descending, RowNumbers& out,
                 const std::atomic<bool>& cancel) {
    // The texts' ranks (or the teams' numbers + 1), equal for equal texts.
    const std::size_t ids = dictionary->size();
    Pages<std::int32_t> teamOfId(key.team ? ids : 0, key.team ? ids : 0);
    if (key.team) {
        for (std::uint32_t id = 0; id < ids; ++id) {
            teamOfId[id] = teamOfText(teams, dictionary->text(id)).value_or(-1);
        }
    }
    dictionary->finish();
    auto text = [&](std::uint32_t id) {
        return key.team && (key.teamNumber() || teamOfId[id] < 0) ? std::string_view()
                                                                  : dictionary->text(id);
    };
    auto major = [&](std::uint32_t id) {
        return key.teamNumber() ? std::uint64_t(std::int64_t(teamOfId[id]) + 1)
                                : letterPrefix<std::uint64_t>(text(id));
    };
    std::size_t distinct = 0;
    const Pages<std::uint32_t> ranks = ranksOf(ids, major, text, distinct);
    dictionary.reset();
    if (cancel.load(std::memory_order_relaxed)) {
        return false;
    }
    makeRows(kept, out);
    countingSort(
        keys, kept, distinct,
        [&](std::uint32_t id) {
            return descending ? std::uint32_t(distinct) - 1 - ranks[id] : ranks[id];
        },
        out);
    return true;
}

// The kept records' numbers in the order of their keys, ties in ascending number. False when
// cancelled.
bool sortByKeys(KeyPass& pass, const SortKey& key, const TeamIndex* teams, bool descending,
                RowNumbers& out, const std::atomic<bool>& cancel) {
    switch (pass.kind()) {
    case KeyKind::None:
        break;
    case KeyKind::Byte:
        sortByteKeys(pass.keys(), pass.kept(), descending, out);
        break;
    case KeyKind::FourByte:
    case KeyKind::Wide:
        return sortWideKeys(pass.keys(), pass.kept(), pass.kind() == KeyKind::FourByte, descending,
                            out, cancel);
    case KeyKind::Dictionary:
        return sortByRanks(pass.dictionary(), pass.keys(), pass.kept(), key, teams, descending, out,
                           cancel);
    }
    return true;
}

// Records whose texts begin with the same four letters are put in order by their whole texts
// (also shorter ones, which accents and case may still tell apart; empty ones are alike): `out`
// sorted by the wide keys of `column`, a text column. False when cancelled.
bool orderRunsByText(const ReadOnlyFile& file, RecordKind kind, const Column& column,
                     Matcher& matcher, const Keys& keys, const Kept& kept, bool descending,
                     RowNumbers& out, const std::atomic<bool>& cancel) {
    const std::size_t width = recordWidth(kind);
    std::vector<std::uint8_t> record(width);
    std::vector<std::pair<std::string, std::uint32_t>> run;
    auto keyOf = [&](std::uint32_t number) { return keys.at(kept.indexOf(number)); };
    std::size_t begin = 0;
    while (begin < out.size()) {
        if (cancel.load(std::memory_order_relaxed)) {
            return false;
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
                    text = matcher.text(column, record);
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
    return true;
}

} // namespace

std::optional<Result<Rows>> runQuery(const ReadOnlyFile& file, RecordKind kind,
                                     std::int64_t records, std::span<const Column> columns,
                                     const Query& query, std::shared_ptr<const TeamIndex> teams,
                                     Progress& progress, std::size_t distinctTexts) {
    records = std::clamp<std::int64_t>(records, 0, std::int64_t(0xFFFFFFFFu));
    progress.total = records;
    progress.done = 0;
    const Column& sortColumn =
        columns[std::size_t(std::clamp<int>(query.sortColumn, 0, int(columns.size()) - 1))];
    const bool filtered = !query.quickText.empty() || !query.conditions.empty();
    if (!filtered && sortColumn.kind == ColumnKind::RecordNumber) {
        Rows rows = everyRecord(records, query.descending);
        progress.done = records;
        return Result<Rows>(std::move(rows));
    }

    const SortKey key = sortKeyOf(sortColumn);
    Matcher matcher = Matcher::of(kind, columns, query, teams);
    KeyPass pass(file, kind, records, key, matcher, filtered, distinctTexts, teams.get());
    const std::optional<Status> read = pass.run(progress);
    if (!read) {
        return std::nullopt;
    }
    if (!*read) {
        return Result<Rows>(*read);
    }

    Rows rows;
    if (pass.kind() == KeyKind::None) {
        // The kept records in the file's order, or the other way round.
        rows.numbers = std::move(pass.numbers());
        if (query.descending) {
            std::reverse(rows.numbers.begin(), rows.numbers.end());
        }
        progress.done = records;
        return Result<Rows>(std::move(rows));
    }
    if (!sortByKeys(pass, key, teams.get(), query.descending, rows.numbers, progress.cancel)) {
        return std::nullopt;
    }
    if (pass.kind() == KeyKind::Wide && !key.teamNumber() &&
        !orderRunsByText(file, kind, sortColumn, matcher, pass.keys(), pass.kept(),
                         query.descending, rows.numbers, progress.cancel)) {
        return std::nullopt;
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
    const auto slash = platform::lastSeparator(source);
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
