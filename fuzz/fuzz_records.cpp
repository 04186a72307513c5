// Player, team and settings records: decoding any bytes and encoding the record again gives the
// same bytes; every field of the field tables lies inside its record; a text without NUL that
// fits its field comes back from setText/textOf unchanged, a longer one cut to the width, and
// setText touches no byte outside its field.
//
// Input: one byte choosing the record kind, the record's bytes (missing ones are zero), then
// texts for the text fields, separated by NUL bytes.

#include "fuzzcheck.h"
#include "records/records.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

using namespace velmaro;

namespace {

struct Input {
    const std::uint8_t* data;
    std::size_t size;

    // The next text up to a NUL byte (the NUL is used up); empty at the end.
    std::string_view nextText() {
        const auto* end = std::find(data, data + size, std::uint8_t{0});
        const std::string_view text(reinterpret_cast<const char*>(data), std::size_t(end - data));
        const std::size_t used = std::min(size, text.size() + 1);
        data += used;
        size -= used;
        return text;
    }
};

template <class Record>
void checkRecord(Input& in, std::span<const FieldSpec> fields,
                 std::span<const FieldSpec> searchFields) {
    typename Record::Raw raw{};
    const std::size_t n = std::min(in.size, raw.size());
    std::copy_n(in.data, n, raw.begin());
    in.data += n;
    in.size -= n;

    FUZZ_CHECK(Record::fromBytes(raw).toBytes() == raw);

    for (std::span<const FieldSpec> table : {fields, searchFields}) {
        for (const FieldSpec& field : table) {
            FUZZ_CHECK(field.width > 0 && field.offset + field.width <= Record::width);
            FUZZ_CHECK(&fieldNamed(table, field.name) == &field);
        }
    }

    for (const FieldSpec& field : fields) {
        if (field.kind != FieldKind::Text) {
            continue;
        }
        const std::span<const std::uint8_t> stored(raw.data() + field.offset, field.width);
        const auto firstNul = std::find(stored.begin(), stored.end(), std::uint8_t{0});
        const std::string shown = textOf(stored);
        FUZZ_CHECK(shown == std::string(stored.begin(), firstNul));

        // Writing the shown text back changes the field only where bytes followed the first NUL.
        {
            typename Record::Raw copy = raw;
            setText(std::span<std::uint8_t>(copy.data() + field.offset, field.width), shown);
            const bool onlyNulsAfter =
                std::all_of(firstNul, stored.end(), [](std::uint8_t b) { return b == 0; });
            FUZZ_CHECK((copy == raw) == onlyNulsAfter);
        }

        const std::string_view text = in.nextText();
        typename Record::Raw edited = raw;
        const std::span<std::uint8_t> target(edited.data() + field.offset, field.width);
        setText(target, text);
        const std::size_t kept = std::min<std::size_t>(text.size(), field.width);
        FUZZ_CHECK(textOf(std::span<const std::uint8_t>(target)) == text.substr(0, kept));
        FUZZ_CHECK(std::all_of(target.begin() + std::ptrdiff_t(kept), target.end(),
                               [](std::uint8_t b) { return b == 0; }));
        FUZZ_CHECK(std::equal(raw.begin(), raw.begin() + field.offset, edited.begin()));
        FUZZ_CHECK(std::equal(raw.begin() + field.offset + field.width, raw.end(),
                              edited.begin() + field.offset + field.width));
        FUZZ_CHECK(Record::fromBytes(edited).toBytes() == edited);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    Input in{data + 1, size - 1};
    switch (data[0] % 3) {
    case 0:
        checkRecord<PlayerRecord>(in, playerFields(), playerSearchFields());
        break;
    case 1:
        checkRecord<TeamRecord>(in, teamFields(), teamSearchFields());
        break;
    default: {
        const FieldSpec directory{"directory", 0, 50, FieldKind::Text, "Directory"};
        checkRecord<SettingsRecord>(in, std::span<const FieldSpec>(&directory, 1), {});
        break;
    }
    }
    return 0;
}
