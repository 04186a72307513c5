#include "browser/rosterdata.h"

#include "records/charset.h"
#include "records/fieldrules.h"
#include "records/numbers.h"

#include <algorithm>
#include <array>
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

void lowerInto(std::string& out, std::string_view text) {
    const auto& table = lowerTable();
    out.resize(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        out[i] = char(table[std::uint8_t(text[i])]);
    }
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
    const std::int64_t teams = wholeRecords(RecordKind::Team, index->file_.size());
    index->entries_.reserve(std::size_t(teams)); // never grown by copying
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
            index->entries_.push_back({std::uint32_t(hashOf(fieldBytes(name, pass.record(i)))),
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
    const auto hash = std::uint32_t(hashOf(club));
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

// Sort keys of the matching records: (key << 32 | number) while every key fits 32 bits, pairs
// after the first one that does not.
class SortKeys {
public:
    // Room for every record up front: the memory is only used as keys are added, and the vector
    // never grows by copying (which would hold the old and the new keys at once).
    explicit SortKeys(std::size_t most) { packed_.reserve(most); }

    void add(std::uint64_t key, std::uint32_t number) {
        if (wide_.empty() && key <= 0xFFFFFFFFu) {
            packed_.push_back(key << 32 | number);
            return;
        }
        if (wide_.empty()) {
            wide_.reserve(packed_.size() + 1);
            for (std::uint64_t p : packed_) {
                wide_.push_back({p >> 32, std::uint32_t(p)});
            }
            std::vector<std::uint64_t>().swap(packed_);
        }
        wide_.push_back({key, number});
    }

    // Replaces every key by `map[key]` (texts: dictionary ids by ranks).
    void remap(const std::vector<std::uint32_t>& map) {
        for (std::uint64_t& p : packed_) {
            p = std::uint64_t(map[p >> 32]) << 32 | std::uint32_t(p);
        }
    }

    // Sorts by key, ties by ascending number, and gives the numbers.
    std::vector<std::uint32_t> sorted(bool descending) {
        std::vector<std::uint32_t> numbers;
        if (!wide_.empty()) {
            for (auto& [key, number] : wide_) {
                key = descending ? ~key : key;
            }
            std::sort(wide_.begin(), wide_.end());
            numbers.reserve(wide_.size());
            for (const auto& entry : wide_) {
                numbers.push_back(entry.second);
            }
            std::vector<std::pair<std::uint64_t, std::uint32_t>>().swap(wide_);
            return numbers;
        }
        if (descending) {
            for (std::uint64_t& p : packed_) {
                p = (std::uint64_t(0xFFFFFFFFu - std::uint32_t(p >> 32)) << 32) | std::uint32_t(p);
            }
        }
        std::sort(packed_.begin(), packed_.end());
        numbers.reserve(packed_.size());
        for (std::uint64_t p : packed_) {
            numbers.push_back(std::uint32_t(p));
        }
        std::vector<std::uint64_t>().swap(packed_);
        return numbers;
    }

    bool empty() const { return packed_.empty() && wide_.empty(); }

private:
    std::vector<std::uint64_t> packed_;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> wide_;
};

enum class TextKeys { Dictionary, Prefix };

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

std::uint32_t prefixKey(std::string_view lower) {
    std::uint32_t key = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        key = key << 8 | (i < lower.size() ? std::uint8_t(lower[i]) : 0u);
    }
    return key;
}

} // namespace

std::optional<Result<Rows>> runQuery(const ReadOnlyFile& file, RecordKind kind,
                                     std::int64_t records, std::span<const Column> columns,
                                     const Query& query, std::shared_ptr<const TeamIndex> teams,
                                     Progress& progress, std::size_t distinctTexts) {
    records = std::clamp<std::int64_t>(records, 0, std::int64_t(0xFFFFFFFFu));
    progress.total = records;
    progress.done = 0;
    Rows rows;
    if (query.isPlain()) {
        rows.numbers.resize(std::size_t(records));
        for (std::size_t i = 0; i < rows.numbers.size(); ++i) {
            rows.numbers[i] = std::uint32_t(i);
        }
        progress.done = records;
        return Result<Rows>(std::move(rows));
    }

    const Column& sortColumn =
        columns[std::size_t(std::clamp<int>(query.sortColumn, 0, int(columns.size()) - 1))];
    const bool sortsText = sortColumn.isText();

    for (TextKeys textKeys : {TextKeys::Dictionary, TextKeys::Prefix}) {
        Pass pass{
            kind,         columns,
            query,        TeamLookup(teams),
            std::nullopt, kind == RecordKind::Player ? playerSearchFields() : teamSearchFields()};
        if (auto bytes = recordTextFromUtf8(query.quickText)) {
            pass.needle = charset::lowerBytes(*bytes);
        }
        SortKeys keys{std::size_t(records)};
        std::unordered_map<std::string, std::uint32_t> dictionary;
        std::string lower;
        bool dictionaryFull = false;

        BlockPass blocks(file, kind, records);
        progress.done = 0;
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
                if (!pass.matches(number, record)) {
                    continue;
                }
                std::uint64_t key = 0;
                if (!sortsText) {
                    const auto value = pass.number(sortColumn, number, record);
                    key = value ? std::uint64_t(*value) + 1 : 0; // no team sorts first
                } else {
                    lowerInto(lower, pass.text(sortColumn, record));
                    if (textKeys == TextKeys::Prefix) {
                        key = prefixKey(lower);
                    } else {
                        auto it = dictionary.find(lower);
                        if (it == dictionary.end()) {
                            if (dictionary.size() >= distinctTexts) {
                                dictionaryFull = true;
                                break;
                            }
                            it = dictionary.emplace(lower, std::uint32_t(dictionary.size())).first;
                        }
                        key = it->second;
                    }
                }
                keys.add(key, std::uint32_t(number));
            }
            if (dictionaryFull) {
                break;
            }
            progress.done = first + std::int64_t(count);
        }
        if (dictionaryFull) {
            continue; // again, with prefixes
        }

        if (sortsText && textKeys == TextKeys::Dictionary) {
            // Dictionary ids become the ranks of their texts.
            std::vector<const std::pair<const std::string, std::uint32_t>*> entries;
            entries.reserve(dictionary.size());
            for (const auto& entry : dictionary) {
                entries.push_back(&entry);
            }
            std::sort(entries.begin(), entries.end(),
                      [](auto* a, auto* b) { return a->first < b->first; });
            std::vector<std::uint32_t> rank(entries.size());
            for (std::size_t r = 0; r < entries.size(); ++r) {
                rank[entries[r]->second] = std::uint32_t(r);
            }
            decltype(dictionary)().swap(dictionary);
            keys.remap(rank);
        }
        rows.numbers = keys.sorted(query.descending);

        if (sortsText && textKeys == TextKeys::Prefix) {
            // Records whose first four letters are the same are put in order by their whole text.
            const std::size_t width = recordWidth(kind);
            std::vector<std::uint8_t> record(width);
            std::vector<std::pair<std::string, std::uint32_t>> run;
            auto keyOf = [&](std::uint32_t number) {
                std::string text;
                if (file.readAt(recordOffset(kind, number), record.data(), width) ==
                    std::int64_t(width)) {
                    lowerInto(text, pass.text(sortColumn, record));
                }
                return text;
            };
            std::size_t begin = 0;
            while (begin < rows.numbers.size()) {
                if (progress.cancel.load(std::memory_order_relaxed)) {
                    return std::nullopt;
                }
                const std::string head = keyOf(rows.numbers[begin]);
                const std::uint32_t prefix = prefixKey(head);
                std::size_t end = begin + 1;
                run.assign(1, {head, rows.numbers[begin]});
                while (end < rows.numbers.size()) {
                    std::string next = keyOf(rows.numbers[end]);
                    if (prefixKey(next) != prefix) {
                        break;
                    }
                    run.push_back({std::move(next), rows.numbers[end]});
                    ++end;
                }
                std::stable_sort(run.begin(), run.end(), [&](const auto& a, const auto& b) {
                    return query.descending ? b.first < a.first : a.first < b.first;
                });
                for (std::size_t i = 0; i < run.size(); ++i) {
                    rows.numbers[begin + i] = run[i].second;
                }
                begin = end;
            }
        }
        progress.done = records;
        return Result<Rows>(std::move(rows));
    }
    return Result<Rows>(Status::failure("The sort could not be made."));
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
