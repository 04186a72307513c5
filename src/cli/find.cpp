// velmaro-cli find: every record the screen's search finds, in one pass.

#include "cli/command.h"
#include "records/numbers.h"
#include "records/scanner.h"

#include <charconv>
#include <cstdio>

namespace velmaro::cli {

namespace {

// Prints the numbers of the records that match a text prefix or a given number. With --number,
// runFind works the answer out from the file's size and reads no record for it. A TEXT is
// converted to the files' own bytes and tested by scanAllRecords, whose matches collect in a
// buffer that needs one last write after the scan.
constexpr const char* kFindHelp = R"(Usage: velmaro-cli [--dir DIR] find players|teams TEXT
       velmaro-cli [--dir DIR] find players|teams --number N

Prints, one per line, every record number that the screen's search finds when
it is used again and again from record 0 to the end of the file.

TEXT: a record is found when one of the fields the text search compares begins
with TEXT, letters compared without regard to case (players: club, first name,
last name, nationality; teams: long and short name). The stored bytes after a
name take part, so a text longer than the name never finds it; an empty TEXT
finds every record. Use -- before a TEXT that begins with a dash.

--number N: the record numbered N (05 finds 5), also the first number after the
last whole record, as the screen's number search finds it; a number with a
fraction or below 0 finds nothing; a text that is no number is refused.

Finding nothing is no failure: nothing is printed and the exit status is 0.
)";

constexpr std::string_view kValued[] = {"--number"};

int runFind(const Arguments& a, const std::optional<std::string>& dir) {
    const auto numberText = a.option("--number");
    // --number takes the place of TEXT, so the kind then stands alone: "find players" and "find
    // players Smith --number 5" are both usage errors. An empty TEXT still counts as a word.
    if (a.words.empty() || a.words.size() != (numberText ? 1u : 2u)) {
        return usage("find needs players or teams, and either TEXT or --number N.", "find");
    }
    const auto kind = kindArgument(a, 0, "find");
    if (!kind) {
        return kUsage;
    }
    std::optional<SearchNumber> target;
    if (numberText) {
        // An empty value is read as 0 and so looks for record 0.
        target = readSearchNumber(numberText->empty() ? "0" : *numberText);
        if (!target->isNumber) {
            return refuse(quotedText(*numberText) + " is not a record number. Nothing was "
                                                    "searched.");
        }
    }
    Result<std::unique_ptr<DataFile>> data = openDataFile(dir, *kind, Use::Read);
    if (!data) {
        return refuse(data.error().message());
    }
    RecordFile& file = (*data)->reader();
    if (target) {
        const Result<std::int64_t> sized = file.size();
        if (!sized) {
            return refuse(sized.error().message());
        }
        const ScanOutcome outcome = numberSearchOutcome(*kind, *sized, target->wholeValue);
        if (outcome.matched) {
            std::printf("%d\n", outcome.number);
        }
        // Reached with or without a match, since finding nothing is a success.
        return kDone;
    }

    // The text search again and again, each going on one record after the one it found: one
    // pass over the file.
    const auto searchBytes = recordTextFromUtf8(a.words[1]);
    const std::span<const FieldSpec> searchFields =
        *kind == RecordKind::Player ? playerSearchFields() : teamSearchFields();
    // A text with a character the files can not hold matches no record.
    const TextPrefixTest test(searchBytes ? searchFields : std::span<const FieldSpec>(),
                              searchBytes.value_or(std::string()));
    // Every record may match: the numbers are written straight into one buffer.
    std::vector<char> out(std::size_t(1) << 16);
    std::size_t used = 0;
    const Result<ScanOutcome> outcome =
        scanAllRecords(file, *kind, 0, test, [&out, &used](std::int32_t number) {
            // Sixteen bytes are enough for the longest 32-bit number, "-2147483648" with 11
            // characters, and its line break, so to_chars can not run out of room. With 65536
            // bytes, the buffer is emptied once more than 65520 are used.
            if (used + 16 > out.size()) {
                std::fwrite(out.data(), 1, used, stdout);
                used = 0;
            }
            // to_chars adds no terminating NUL; its end pointer is where the line break goes.
            char* end = std::to_chars(out.data() + used, out.data() + out.size(), number).ptr;
            *end++ = '\n';
            used = std::size_t(end - out.data());
        });
    // Writes what the last full buffer left over. It comes before the error check, so that numbers
    // found before a failed read are still printed.
    std::fwrite(out.data(), 1, used, stdout);
    if (!outcome) {
        return refuse(outcome.error().message());
    }
    return std::fflush(stdout) == 0 ? kDone : refuse("Could not write standard output.");
}

} // namespace

const Command kFindCommand{"find", kFindHelp, kValued, {}, runFind};

} // namespace velmaro::cli
