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
