// velmaro-cli show: one record, every field a screen shows.

#include "cli/command.h"
#include "exchange/transfer.h"
#include "records/numbers.h"

#include <algorithm>
#include <cstdio>

namespace velmaro::cli {

using exchange::appendJsonRecord;

namespace {

constexpr const char* kShowHelp =
    R"(Usage: velmaro-cli [--dir DIR] show players|teams N [--format text|json]

Shows record N (a whole record of the file): every field the screen shows, one
per line as `name value` (text), or as one JSON object with the export's keys.
)";

constexpr std::string_view kValued[] = {"--format"};

int runShow(const Arguments& a, const std::optional<std::string>& dir) {
    if (a.words.size() != 2) {
        return usage("show needs players or teams and a record number.", "show");
    }
    const auto kind = kindArgument(a, 0, "show");
    if (!kind) {
        return kUsage;
    }
    const std::string format = a.option("--format").value_or("text");
    if (format != "text" && format != "json") {
        return usage("the format \"" + format + "\" is neither text nor json.", "show");
    }
    const auto number = recordNumberArgument(a.words[1], *kind);
    if (!number) {
        return refuse(notARecordNumber(a.words[1], *kind));
    }
    Result<std::unique_ptr<DataFile>> data = openDataFile(dir, *kind, Use::Read);
    if (!data) {
        return refuse(data.error().message());
    }
    RecordFile& file = (*data)->reader();
    std::vector<std::uint8_t> record;
    bool added = false;
    if (Status status = readRecordBytes(file, *kind, *number, false, record, added); !status) {
        return refuse(status.message());
    }
    std::string out;
    if (format == "json") {
        appendJsonRecord(out, *kind, *number, record);
        out.push_back('\n');
    } else {
        out = "record         " + decimal(std::uint64_t(*number)) + "\n";
        for (const FieldSpec& field : fieldsOf(*kind)) {
            std::string name(field.name);
            name.resize(std::max<std::size_t>(name.size() + 1, 15), ' ');
            out += name + fieldText(field, record) + "\n";
        }
    }
    std::fputs(out.c_str(), stdout);
    return kDone;
}

} // namespace

const Command kShowCommand{"show", kShowHelp, kValued, {}, runShow};

} // namespace velmaro::cli
