/*
 * Plans and applies one change to many records of a data file. Conditions and assignments are
 * parsed from text, then planBulkChange walks the selected records, tests the conditions, works
 * out the new bytes in memory and counts what would change, stay the same or be refused. Nothing
 * is written until applyBulkChange hands the plan's change to the data file, and it turns down a
 * plan that was cancelled, has refusals or was made without its change. A small change carries its
 * bytes with it; a larger one keeps record numbers and hashes, and runs the same workOut step
 * again while it is written, so planning and writing follow one set of rules.
 */
#include "exchange/bulkchange.h"

#include "platform/platform.h"
#include "records/charset.h"
#include "records/collation.h"
#include "records/fieldrules.h"
#include "records/numbers.h"
#include "records/recordblocks.h"
#include "records/spill.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>

namespace velmaro::exchange {

namespace {

// Decides how a condition compares: numbers by value, texts by their bytes or by collation.
bool isNumberField(const FieldSpec& field) {
    return field.kind != FieldKind::Text;
}

// The value a number field shows, as a number.
std::int64_t shownNumber(const FieldSpec& field, const std::uint8_t* record) {
    // The field's offset counts from the start of the record, so `record` must point to a whole
    // record and not to the field itself.
    const std::uint8_t* bytes = record + field.offset;
    switch (field.kind) {
    case FieldKind::ByteNumber:
        return bytes[0];
    case FieldKind::FourByte:
        return std::int64_t(composeFourBytes(FourBytes{bytes[0], bytes[1], bytes[2], bytes[3]}));
    case FieldKind::PositionFlag:
        // The stored byte 2 reads as 1 and any other byte as 0, so a condition compares with 0 or
        // 1 here and not with the stored byte.
        return bytes[0] == 2 ? 1 : 0;
    case FieldKind::FlagByte:
        // Bytes from 2 up all read as 2: a stored 2 and a stored 200 meet the same conditions.
        return bytes[0] < 2 ? bytes[0] : 2;
    case FieldKind::Text:
        break;
    }
    return 0;
}

// Plain decimal digits with an optional sign, as a number; nothing for anything else.
std::optional<std::int64_t> wholeNumber(std::string_view text) {
    bool negative = false;
    // One sign at most is taken off. "-10" leaves "10" and gives -10; "+-5" leaves "-5", which the
    // digit test below refuses, and a lone "+" leaves nothing and is refused too.
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    // With 15 digits at most the value stays below 10^15, so neither the loop below nor the later
    // addition to a shown value comes near the limit of 64 bits.
    if (text.empty() || text.size() > 15 ||
        text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    for (const char c : text) {
        value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// Takes blanks off the front and leaves those at the end, so a text condition's value keeps its
// trailing blanks and compares with them.
std::string_view trimmedFront(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) {
        text.remove_prefix(1);
    }
    return text;
}

// What `stored` becomes under `assignments`, into `result` (through the field rules; every byte
// no assignment touches stays as stored), and the refusals. `changes` is room for one change per
// assignment; `origins`, when given, is told how each relative value came about ("255 + 10").
std::vector<FieldRefusal>
workOut(std::span<const FieldSpec> fields, std::span<const Assignment> assignments,
        std::span<const std::uint8_t> stored, std::vector<FieldChange>& changes,
        std::vector<std::string>* origins, std::vector<std::uint8_t>& result) {
    // `changes` is reused from record to record, so its field and text are set anew for each
    // assignment. It must have as many entries as `assignments`, as must `origins` when given.
    for (std::size_t a = 0; a < assignments.size(); ++a) {
        const Assignment& assignment = assignments[a];
        changes[a].field = assignment.field;
        if (assignment.mode == Assignment::Mode::Set) {
            changes[a].text = assignment.text;
            continue;
        }
        if (assignment.mode == Assignment::Mode::Computed) {
            changes[a].text = assignment.compute(stored);
            continue;
        }
        // The base is the stored record, not the outcome of an earlier assignment in the list: two
        // assignments that add to one field both start from the same stored number. No range is
        // checked here; 255 with +10 becomes the text "265", and the field rules decide whether
        // the field can hold it.
        const std::int64_t before = shownNumber(*assignment.field, stored.data());
        changes[a].text = std::to_string(before + assignment.amount);
        if (origins) {
            (*origins)[a] =
                std::to_string(before) + (assignment.amount < 0 ? " - " : " + ") +
                std::to_string(assignment.amount < 0 ? -assignment.amount : assignment.amount);
        }
    }
    // The copy does not grow `result`, which must already be as long as the stored record. An
    // empty list returned from here means that no value was refused.
    std::copy(stored.begin(), stored.end(), result.begin());
    return applyFieldTexts(fields, stored, changes, result, LongText::Refuse);
}

// The records of a change of many records, worked out again as they are written instead of
// kept: in memory stay each record's number and a hash of the bytes it was planned from (12 bytes
// a record). As the change is written, each record is read from the data file; while it still
// holds the bytes it was planned from, its new bytes are worked out again by the same rules. A
// record changed since the plan comes with expected bytes unlike what it holds (every bit
// turned), so that the write route counts it as a conflict and nothing is written.
class RecomputedRecords final : public WriteSource {
public:
    // The assignments are copied because this object goes into the plan's change and is read after
    // planBulkChange has returned, when the caller's span may be gone. A computed assignment is
    // called again at that time, so it must give the same text for the same stored bytes, or what
    // is written differs from what the plan counted and previewed.
    RecomputedRecords(RecordKind kind, std::span<const Assignment> assignments)
        : kind_(kind), assignments_(assignments.begin(), assignments.end()) {}

    // Numbers and hashes are parallel: entry i of one belongs to entry i of the other. The plan
    // adds records in ascending order without duplicates, and the reader hands them out in that
    // order.
    void add(std::int32_t number, std::span<const std::uint8_t> stored) {
        numbers_.push_back(number);
        hashes_.push_back(recordHash(stored));
    }
    std::size_t size() const override { return numbers_.size(); }
    bool hasExpected() const override { return true; }

    // Walks the planned records once from the front. It refers to the RecomputedRecords it came
    // from, which must outlive it, and has its own buffers, so several readers can run over one
    // source without sharing a position.
    class Reader final : public Cursor {
    public:
        Reader(const RecomputedRecords& records, const RecordFile& file)
            : records_(records), stored_(file, records.kind_),
              changes_(records.assignments_.size()), result_(recordWidth(records.kind_)),
              unlike_(recordWidth(records.kind_)) {}

        // Returns false at the end and leaves the outputs as they were. The pointers handed out
        // lead into buffers that the next call fills again, so the caller has to be done with one
        // record before it asks for another. A failed read returns its error without moving on.
        Result<bool> next(std::int32_t& number, const std::uint8_t*& bytes,
                          const std::uint8_t*& expected) override {
            if (at_ == records_.numbers_.size()) {
                return false;
            }
            number = records_.numbers_[at_];
            const Result<std::span<const std::uint8_t>> stored = stored_.record(number);
            if (!stored) {
                return stored.error();
            }
            // The hash is compared first, so the new bytes are not worked out for a record that
            // has changed. A refusal at this point also counts as not as planned, since `result_`
            // then holds no bytes fit to write.
            const bool asPlanned = recordHash(*stored) == records_.hashes_[at_] &&
                                   workOut(fieldsOf(records_.kind_), records_.assignments_, *stored,
                                           changes_, nullptr, result_)
                                       .empty();
            if (asPlanned) {
                bytes = result_.data();
                expected = stored->data();
            } else {
                // Both pointers get the turned bytes: a stored 0x0F is given as 0xF0, which can
                // not match the file. The new bytes are placeholders that matter only as something
                // to point to, because the mismatch stops the write.
                unlikeBytes(*stored, unlike_.data());
                bytes = unlike_.data();
                expected = unlike_.data();
            }
            ++at_;
            return true;
        }

    private:
        const RecomputedRecords& records_;
        RecordBlocks stored_;
        std::vector<FieldChange> changes_;
        std::vector<std::uint8_t> result_;
        std::vector<std::uint8_t> unlike_;
        std::size_t at_ = 0;
    };

    Result<std::unique_ptr<Cursor>> cursor(const RecordFile& file) const override {
        return std::unique_ptr<Cursor>(new Reader(*this, file));
    }

private:
    RecordKind kind_;
    std::vector<Assignment> assignments_;
    std::vector<std::int32_t> numbers_;
    std::vector<std::uint64_t> hashes_;
};

} // namespace

// Tests one record against a condition that parseCondition has filled: `field` must be set, and
// for a text field `loweredBytes` must already be in lower case, since only the record's side is
// lowered here.
bool Condition::holdsFor(const std::uint8_t* record) const {
    if (isNumberField(*field)) {
        const std::int64_t value = shownNumber(*field, record);
        // With a fractional value v, number is floor(v): x < v and x <= v mean x <= number,
        // x > v and x >= v mean x > number, and no whole x equals v.
        switch (op) {
        // As an example, a condition value of 2.5 is held as number 2 with `fractional` set.
        // "Less" then asks value <= 2, which takes 2 and leaves out 3; "greater or equal" asks
        // value > 2, which takes 3 and leaves out 2. With -0.5 the number is -1, so 0 is rightly
        // not less than it.
        case CompareOp::Equal:
            return !fractional && value == number;
        case CompareOp::NotEqual:
            return fractional || value != number;
        case CompareOp::Less:
            return fractional ? value <= number : value < number;
        case CompareOp::LessOrEqual:
            return value <= number;
        case CompareOp::Greater:
            return value > number;
        case CompareOp::GreaterOrEqual:
            return fractional ? value > number : value >= number;
        // parseCondition refuses this operator for number fields; a condition put together in
        // another way simply holds for no record.
        case CompareOp::Contains:
            return false;
        }
        return false;
    }
    const std::uint8_t* bytes = record + field->offset;
    // A text ends at its first zero byte, or at the field's width when it fills the field and has
    // none. Bytes behind the zero take no part in any comparison.
    const void* nul = std::memchr(bytes, 0, field->width);
    const std::size_t length =
        nul ? std::size_t(static_cast<const std::uint8_t*>(nul) - bytes) : field->width;
    const std::array<std::uint8_t, 256>& lower = charset::lowerTable();
    if (op == CompareOp::Equal || op == CompareOp::NotEqual) {
        // Lengths are compared first, which also keeps the index inside `loweredBytes`; the loop
        // stops at the first byte that differs.
        bool equal = length == loweredBytes.size();
        for (std::size_t i = 0; equal && i < length; ++i) {
            equal = lower[bytes[i]] == std::uint8_t(loweredBytes[i]);
        }
        // One return serves both operators: for NotEqual the right side is false, so the result is
        // true exactly when the texts differ.
        return equal == (op == CompareOp::Equal);
    }
    std::string text(length, '\0');
    for (std::size_t i = 0; i < length; ++i) {
        text[i] = char(lower[bytes[i]]);
    }
    // An empty value is found at position 0 of any text, so it matches every record, even one
    // whose field is empty.
    if (op == CompareOp::Contains) {
        return text.find(loweredBytes) != std::string::npos;
    }
    // Order follows the collation, while equality above goes byte by byte after lowering.
    const int order = collation::compare(text, loweredBytes);
    switch (op) {
    case CompareOp::Less:
        return order < 0;
    case CompareOp::LessOrEqual:
        return order <= 0;
    case CompareOp::Greater:
        return order > 0;
    case CompareOp::GreaterOrEqual:
        return order >= 0;
    default:
        return false;
    }
}

// Splits the text into name, operator and value, then prepares the value once for the field's kind
// so that holdsFor has little to do per record. `whole` keeps the untouched input for the
// messages. Blanks may stand before the name and on both sides of the operator.
Result<Condition> parseCondition(RecordKind kind, std::string_view text) {
    const std::string_view whole = text;
    text = trimmedFront(text);
    // The name ends at the first operator character or blank. When there is neither, the whole
    // text is the name and `rest` is empty, so no operator is found and the text is refused below.
    const std::size_t nameEnd = text.find_first_of("=!<>~ \t");
    const std::string_view name = text.substr(0, nameEnd);
    std::string_view rest =
        trimmedFront(nameEnd == std::string_view::npos ? std::string_view() : text.substr(nameEnd));
    Condition condition;
    // Symbols of two characters must come before those of one: were "<" tried first, "<=5" would
    // be read as "less" with the value "=5".
    static constexpr std::pair<std::string_view, CompareOp> kOps[] = {
        {"!=", CompareOp::NotEqual},
        {"<=", CompareOp::LessOrEqual},
        {">=", CompareOp::GreaterOrEqual},
        {"=", CompareOp::Equal},
        {"<", CompareOp::Less},
        {">", CompareOp::Greater},
        {"~", CompareOp::Contains}};
    bool found = false;
    for (const auto& [symbol, op] : kOps) {
        if (rest.starts_with(symbol)) {
            condition.op = op;
            rest = trimmedFront(rest.substr(symbol.size()));
            found = true;
            break;
        }
    }
    if (name.empty() || !found) {
        return Status::failure("\"" + readableText(whole) +
                               "\" is not a condition COLUMN OP VALUE (OP one of =, !=, <, <=, >, "
                               ">=, ~).");
    }
    condition.field = findField(kind, name);
    if (!condition.field) {
        return Status::failure("\"" + readableText(whole) + "\": " + noFieldMessage(kind, name));
    }
    condition.value = std::string(rest);
    if (isNumberField(*condition.field)) {
        if (condition.op == CompareOp::Contains) {
            return Status::failure("\"" + readableText(whole) +
                                   "\": " + std::string(condition.field->name) +
                                   " is a number; ~ (contains) is for texts.");
        }
        // The rule of a number box, as the values of set and import are read ("2.0" is 2), but
        // compared by value, not rounded.
        const SearchNumber number = readSearchNumber(rest);
        if (!number.isNumber || !number.floorValue) {
            return Status::failure("\"" + readableText(whole) +
                                   "\": " + std::string(condition.field->name) +
                                   " is a number, and \"" + readableText(rest) + "\" is not one.");
        }
        // The value is split into its floor and a flag, the form holdsFor compares with: "2.0"
        // gives 2 and not fractional, "2.5" gives 2 and fractional.
        condition.number = *number.floorValue;
        condition.fractional = number.fractional;
        return condition;
    }
    TextRefusal why;
    // The value is turned into the same byte form that the record holds, so the two can be
    // compared byte by byte. A character without such a form is an error here rather than a
    // condition that quietly matches nothing.
    const std::optional<std::string> bytes = recordTextFromUtf8(rest, &why);
    if (!bytes) {
        return Status::failure("\"" + readableText(whole) + "\": " +
                               (why.invalidUtf8 ? std::string("the value is not valid UTF-8 text.")
                                                : "the value holds the character " + why.character +
                                                      ", which the game's files can not store."));
    }
    // Lowering once here, with the record's bytes lowered during the test, makes text conditions
    // ignore case.
    condition.loweredBytes = charset::lowerBytes(*bytes);
    return condition;
}

Result<Assignment> parseAssignment(RecordKind kind, std::string_view text, bool relative) {
    // The split is at the first "=", so a value may hold more of them: "A=B=C" sets A to "B=C".
    // Blanks are not taken off, neither from the name nor from the value.
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) {
        return Status::failure("\"" + readableText(text) + "\" is not FIELD=VALUE.");
    }
    const std::string_view name = text.substr(0, equals);
    const std::string_view value = text.substr(equals + 1);
    Assignment assignment;
    assignment.field = findField(kind, name);
    if (!assignment.field) {
        return Status::failure(noFieldMessage(kind, name));
    }
    assignment.text = std::string(value);
    const bool number = assignment.field->kind == FieldKind::ByteNumber ||
                        assignment.field->kind == FieldKind::FourByte;
    // A sign means "add" only when the caller asks for relative values and the field is one of
    // these two number kinds. Elsewhere "+5" stays the text to set, and flags and texts have no
    // sum to work out.
    if (relative && number && !value.empty() && (value[0] == '+' || value[0] == '-')) {
        const std::optional<std::int64_t> amount = wholeNumber(value);
        if (!amount) {
            return Status::failure("\"" + readableText(text) + "\": " + std::string(name) +
                                   " takes +N or -N (a whole number N) to add or take away.");
        }
        assignment.mode = Assignment::Mode::Add;
        assignment.amount = *amount;
    }
    return assignment;
}

// Builds one line from the parts that are present, such as: source, record 12, field F: "265" (255
// + 10) reason. The field and the bracketed origin are left out when there is none. The number is
// shown unsigned, which suits the plan, whose record numbers are never negative.
std::string BulkRefusal::message(std::string_view source) const {
    std::string out(source);
    out += ", record " + decimal(std::uint64_t(number));
    if (field) {
        out += ", field " + std::string(field->name);
    }
    out += ": \"" + value + "\" ";
    if (!origin.empty()) {
        out += "(" + origin + ") ";
    }
    return out + reason;
}

namespace {

// A record's id as its box shows it.
std::uint64_t idOf(const FieldSpec& field, std::span<const std::uint8_t> record) {
    FourBytes digits{};
    std::copy_n(record.begin() + field.offset, digits.size(), digits.begin());
    return composeFourBytes(digits);
}

// How many records of the file would share their id with another record once the records marked
// in `replaced` have the ids in `ids`: every other record keeps its own, read from the file in
// blocks. -1 when cancelled.
Result<std::int64_t> sharedIdsAfter(const RecordSource& file, RecordKind kind,
                                    const FieldSpec& field, const std::vector<bool>& replaced,
                                    std::vector<std::uint64_t> ids,
                                    const CompareProgress& progress) {
    // `replaced` has one entry per whole record of the file, and `ids` comes in with one id per
    // marked record. It is taken by value because the other records' ids are added to it and the
    // list is then sorted.
    const std::int64_t whole = std::int64_t(replaced.size());
    ids.reserve(std::size_t(whole));
    RecordReader reader(file, kind);
    for (std::int64_t n = 0; n < whole; ++n) {
        // The caller can cancel at record 0 and then once every 65536 records.
        if ((n & 65535) == 0 && progress && !progress(n, whole)) {
            return std::int64_t(-1);
        }
        // The new id of a marked record is already in `ids`; adding the stored one as well would
        // count the record twice.
        if (replaced[std::size_t(n)]) {
            continue;
        }
        const Result<std::span<const std::uint8_t>> read = reader.record(std::int32_t(n));
        if (!read) {
            return read.error();
        }
        ids.push_back(idOf(field, *read));
    }
    std::sort(ids.begin(), ids.end());
    std::int64_t shared = 0;
    // Equal ids lie side by side after the sort, so each run is measured once. It is records that
    // are counted, not ids: 5, 5, 7, 7, 7, 9 gives 2 + 3 = 5. Records that shared an id before the
    // change are included.
    for (std::size_t i = 0; i < ids.size();) {
        std::size_t j = i + 1;
        while (j < ids.size() && ids[j] == ids[i]) {
            ++j;
        }
        if (j - i > 1) {
            shared += std::int64_t(j - i);
        }
        i = j;
    }
    return shared;
}

} // namespace

// Reads the file and writes nothing. When the walk runs to its end, `selected` is the sum of
// `refused`, `unchanged` and `changing`, since a selected record ends in exactly one of them.
// Refused values are part of a successful result; a failure is returned for an unreadable file, a
// record number outside it or too little memory.
Result<BulkPlan> planBulkChange(const RecordSource& file, RecordKind kind,
                                const Selection& selection, std::span<const Assignment> assignments,
                                const BulkOptions& options) {
    BulkPlan plan;
    plan.change.kind = kind;
    plan.change.action = options.action;
    const Result<std::int64_t> sized = file.size();
    if (!sized) {
        return sized.error();
    }
    const std::int64_t whole = wholeRecords(kind, *sized);
    std::vector<std::int32_t> numbers;
    // A given but empty list selects no record, while no list at all selects the whole file.
    // Sorting and removing duplicates turns 7, 3, 3 into 3, 7, so no record is planned twice, and
    // checking the two ends is enough to prove the whole list in range.
    if (selection.numbers) {
        numbers = *selection.numbers;
        std::sort(numbers.begin(), numbers.end());
        numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
        if (!numbers.empty() && (numbers.front() < 0 || numbers.back() >= whole)) {
            const std::int32_t bad = numbers.front() < 0 ? numbers.front() : numbers.back();
            return Status::failure(FailureKind::Refused,
                                   file.path() + " holds " + decimal(std::uint64_t(whole)) +
                                       " whole records; record " + std::to_string(bad) +
                                       " is not one of them.");
        }
    }
    const std::int64_t total = selection.numbers ? std::int64_t(numbers.size()) : whole;
    const std::span<const FieldSpec> fields = fieldsOf(kind);
    const std::size_t width = recordWidth(kind);

    // The records that change: held whole while they are few, else worked out again as they are
    // written.
    ChangeBuilder builder(kind, options.action, std::numeric_limits<std::size_t>::max());
    auto recomputed = std::make_shared<RecomputedRecords>(kind, assignments);
    RecordReader reader(file, kind);
    std::vector<FieldChange> changes(assignments.size());
    std::vector<std::string> origins(assignments.size());
    std::vector<std::uint8_t> result(width);
    bool building = options.buildChange;
    // The most records whose change fits in memory (checked only when the selection could hold
    // more).
    std::int64_t roomFor = total;
    std::uint64_t limit = options.memoryLimit;
    if (building && changeMemory(kind, total) > limit) {
        // A limit of 0 leaves the choice to the platform; when that can not tell, there is in
        // effect no limit.
        if (limit == 0) {
            limit = platform::availableMemory().value_or(std::numeric_limits<std::uint64_t>::max());
        }
        // The most records whose change takes no more than the limit.
        std::int64_t low = 0;
        std::int64_t high = total;
        while (low < high) {
            // The middle is rounded up so that the search ends: with low 0 and high 1 it tries 1,
            // whereas rounding down would try 0 and set low to 0 for ever.
            const std::int64_t middle = low + (high - low + 1) / 2;
            if (changeMemory(kind, middle) <= limit) {
                low = middle;
            } else {
                high = middle - 1;
            }
        }
        roomFor = low;
    }
    // When the change sets a record's id: which records get a new one, and what it is, for the
    // count of the ids that would then be shared.
    const FieldSpec* idField = nullptr;
    for (const Assignment& assignment : assignments) {
        if (isRecordId(*assignment.field)) {
            idField = assignment.field;
        }
    }
    std::vector<bool> newIdOf;
    std::vector<std::uint64_t> newIds;
    if (idField) {
        // Indexed by record number, not by position in the selection, because sharedIdsAfter walks
        // the whole file with it.
        newIdOf.assign(std::size_t(whole), false);
    }
    for (std::int64_t i = 0; i < total; ++i) {
        // A cancelled plan is returned with the counts reached so far, and applyBulkChange refuses
        // it. The question is asked once every 4096 records.
        if ((i & 4095) == 0 && options.progress && !options.progress(i, total)) {
            plan.cancelled = true;
            return plan;
        }
        const std::int32_t number = selection.numbers ? numbers[std::size_t(i)] : std::int32_t(i);
        const Result<std::span<const std::uint8_t>> read = reader.record(number);
        if (!read) {
            return read.error();
        }
        const std::span<const std::uint8_t> stored = *read;
        // All conditions must hold, and an empty list of them holds for any record. The `where`
        // test runs only for records that have passed them.
        if (!std::all_of(selection.conditions.begin(), selection.conditions.end(),
                         [&](const Condition& c) { return c.holdsFor(stored.data()); }) ||
            (selection.where && !selection.where(stored))) {
            continue;
        }
        ++plan.selected;
        const std::vector<FieldRefusal> refused =
            workOut(fields, assignments, stored, changes, &origins, result);
        // One refusal means that nothing will be written, so the records gathered so far are
        // dropped to free their memory. The walk goes on to count and list further refusals.
        // `recomputed` is null from here on, and `building` being false keeps the code below away
        // from it.
        if (!refused.empty()) {
            ++plan.refused;
            building = false;
            builder.clear();
            recomputed.reset();
            for (const FieldRefusal& refusal : refused) {
                // The limit shortens the list of refusals, not the count of refused records.
                if (plan.refusals.size() >= options.refusalLimit) {
                    break;
                }
                std::string origin;
                // `origins` was just filled for this record. Only added values have an entry
                // there, so a refused value that was set or computed gets no origin.
                for (std::size_t a = 0; a < assignments.size(); ++a) {
                    if (assignments[a].field == refusal.field &&
                        assignments[a].mode == Assignment::Mode::Add) {
                        origin = origins[a];
                    }
                }
                plan.refusals.push_back(
                    {number, refusal.field, refusal.value, std::move(origin), refusal.reason});
            }
            continue;
        }
        // A record that already holds the wanted bytes, such as a field set to 5 that is 5, stays
        // out of the change.
        if (std::equal(result.begin(), result.end(), stored.begin())) {
            ++plan.unchanged;
            continue;
        }
        ++plan.changing;
        // A record is marked exactly when its new id is pushed, and each record is visited once,
        // so the marks and `newIds` agree in number. sharedIdsAfter relies on that to count every
        // record once.
        if (idField && idOf(*idField, result) != idOf(*idField, stored)) {
            newIdOf[std::size_t(number)] = true;
            newIds.push_back(idOf(*idField, result));
        }
        if (plan.preview.size() < options.previewLimit) {
            PlannedRecord planned{number, {}};
            // The preview compares what the fields show before and after, not their bytes, and
            // lists just the fields whose shown text differs.
            for (const FieldSpec& field : fields) {
                std::string before = fieldText(field, stored);
                std::string after = fieldText(field, result);
                if (before != after) {
                    planned.fields.push_back({&field, std::move(before), std::move(after)});
                }
            }
            plan.preview.push_back(std::move(planned));
        }
        // Checked against the records that really change, not the size of the selection: a million
        // selected records of which ten change pass easily. A plan that only counts, or one with
        // refusals, never stops here.
        if (building && plan.changing > roomFor) {
            return Status::failure(
                FailureKind::Refused,
                "Changing more than " + decimal(std::uint64_t(roomFor)) + " records of " +
                    file.path() + " at once needs more memory than the system has available (" +
                    decimal(limit >> 20) + " MiB; a change of " +
                    decimal(std::uint64_t(roomFor) + 1) + " records takes about " +
                    decimal(changeMemory(kind, roomFor + 1) >> 20) +
                    " MiB while it is written). Nothing was written. Change fewer records at a "
                    "time: a condition that keeps fewer of them.");
        }
        if (building) {
            // Both forms are gathered side by side because the final count is not known yet. With
            // `keptWhole` at 2, the first two records go into both; the third goes into
            // `recomputed` alone, which already knows the first two, and the builder is emptied.
            recomputed->add(number, stored);
            if (std::size_t(plan.changing) <= options.keptWhole) {
                if (Status status = builder.add(number, result, stored); !status) {
                    return status;
                }
            } else if (builder.size() != 0) {
                builder.clear();
            }
        }
    }
    // Must use the same comparison as in the loop, since the builder was emptied as soon as the
    // count passed `keptWhole`. When not building, the plan's change keeps just its kind and
    // action.
    if (building && std::size_t(plan.changing) <= options.keptWhole) {
        Result<Change> change = builder.finish();
        if (!change) {
            return change.error();
        }
        plan.change = std::move(*change);
    } else if (building) {
        plan.change.source = std::move(recomputed);
    }
    // Shared ids are counted for a plan that could be written and gives at least one record a new
    // id. This takes a second walk over the file, so the progress callback starts again from 0,
    // now with the file's record count as its total.
    if (!newIds.empty() && plan.refused == 0) {
        Result<std::int64_t> shared =
            sharedIdsAfter(file, kind, *idField, newIdOf, std::move(newIds), options.progress);
        if (!shared) {
            return shared.error();
        }
        if (*shared < 0) {
            plan.cancelled = true;
            return plan;
        }
        plan.sharedIds = *shared;
    }
    if (options.progress) {
        // Reports the end; the answer is not looked at, so the plan can no longer be cancelled
        // here.
        options.progress(total, total);
    }
    return plan;
}

std::uint64_t changeMemory(RecordKind kind, std::int64_t records) {
    // A change of a few records is held in memory: its new and expected bytes, the write
    // route's old and new bytes, what each vector costs. A larger one keeps in memory only each
    // record's number and a hash of its bytes (RecomputedRecords), beside the buffers through
    // which it is written.
    const std::uint64_t inMemory = 7 * std::uint64_t(recordWidth(kind)) + 96;
    // A negative count is taken as 0.
    const std::uint64_t count = std::uint64_t(std::max<std::int64_t>(records, 0));
    if (count <= ChangeBuilder::defaultInMemory) {
        return inMemory * count;
    }
    // The 12 bytes are a 4-byte number and an 8-byte hash; the fixed part is 32 MiB. If 1,000,000
    // records are above the in-memory bound, they come to 12,000,000 + 33,554,432 = 45,554,432
    // bytes, shown as 43 MiB after the shift in the message above.
    return 12 * count + (std::uint64_t(32) << 20);
}

Status applyBulkChange(DataFile& data, const BulkPlan& plan,
                       const DataFile::ApplyOptions& options) {
    if (plan.refused != 0 || plan.cancelled) {
        return Status::failure(FailureKind::Refused,
                               plan.cancelled ? "The plan was cancelled; nothing was written."
                                              : "Some values can not be stored; nothing was "
                                                "written.");
    }
    // A plan made without building its change has a count above 0 but no records to write. This
    // test has to come before the one for an empty change, which would otherwise report success
    // although nothing was written.
    if (std::int64_t(plan.change.size()) != plan.changing) {
        return Status::failure(FailureKind::Refused,
                               "The plan was made without its change; nothing was written.");
    }
    // Nothing differs from what is stored, so the data file is not asked to apply anything.
    if (plan.change.size() == 0) {
        return Status::success();
    }
    return data.apply(plan.change, options);
}

} // namespace velmaro::exchange
