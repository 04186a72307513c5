// The field rules without a window: the text each field shows for stored bytes, and the bytes a
// text becomes (or why it can not be stored), for the screens, the command line and the import.

#include "records/fieldrules.h"
#include "records/layout.h"

#include <doctest/doctest.h>

#include <algorithm>
#include <string>

#include <vector>

using namespace velmaro;

namespace {

using Record = std::vector<std::uint8_t>;

// A record of `kind` whose field `name` holds `bytes` (the rest of the field zero, the rest of the
// record 0x5A so that a write into the wrong place shows).
Record recordWith(RecordKind kind, const char* name, const std::string& bytes) {
    // `name` must be a field of `kind`, as the result of findField is used unchecked, and `bytes`
    // must not be longer than the field, or the copy would run into the bytes behind it. Zeroing
    // the field first makes a short value such as "Ann" end in NUL bytes.
    Record record(recordWidth(kind), 0x5A);
    const FieldSpec* field = findField(kind, name);
    std::fill_n(record.begin() + field->offset, field->width, std::uint8_t{0});
    std::copy(bytes.begin(), bytes.end(), record.begin() + field->offset);
    return record;
}

// Returns the full width of the field, NUL bytes included, so an expected value shorter than the
// field has to go through padded() first.
std::string fieldBytes(RecordKind kind, const char* name, const Record& record) {
    const FieldSpec* field = findField(kind, name);
    return std::string(reinterpret_cast<const char*>(record.data()) + field->offset, field->width);
}

// `bytes` must not be longer than `width`: the subtraction is unsigned and would wrap round to a
// huge count.
std::string padded(const std::string& bytes, std::size_t width) {
    return bytes + std::string(width - bytes.size(), '\0');
}

std::string repeated(const std::string& text, int times) {
    std::string all;
    for (int i = 0; i < times; ++i) {
        all += text;
    }
    return all;
}

} // namespace

TEST_CASE("shownText") {
    struct Row {
        std::string name;
        RecordKind kind;
        std::string field;
        // Bytes with a NUL inside need the std::string constructor that takes a length; from a
        // plain literal the string would end at the first NUL.
        std::string bytes;
        std::string text;
    };
    std::vector<Row> rows;

    const auto P = RecordKind::Player;
    const auto T = RecordKind::Team;
    rows.push_back({"text up to the first NUL", P, "firstname", std::string("Ann\0xyz", 7), "Ann"});
    rows.push_back(
        {"text filling its field", P, "dob", std::string(13, 'x'), std::string(13, 'x')});
    // One stored byte can become several in UTF-8: 0xFC is shown as "ü" and 0x80 as "€".
    rows.push_back({"record characters as UTF-8", P, "lastname", std::string("M\xfcller \x80", 8),
                    std::string("Müller €")});
    rows.push_back({"byte number", P, "caps", std::string("\xff", 1), "255"});
    // The bytes weigh 268435456, 16384, 128 and 1. So 1, 2, 3, 4 gives 268435456 + 32768 + 384 + 4
    // = 268468612.
    rows.push_back({"four-byte number composed", P, "Playerid", std::string("\x01\x02\x03\x04", 4),
                    "268468612"});
    // For a position only the byte 2 counts as ticked; the rows below show 1 and 255 as clear.
    rows.push_back({"position byte 2 ticked", P, "goaltick", std::string("\x02", 1), "1"});
    rows.push_back({"position byte 1 clear", P, "goaltick", std::string("\x01", 1), "0"});
    rows.push_back({"position byte 255 clear", P, "lefttick", std::string("\xff", 1), "0"});
    rows.push_back({"flag 0 clear", T, "eec", std::string("\x00", 1), "0"});
    rows.push_back({"flag 1 ticked", T, "bteam", std::string("\x01", 1), "1"});
    // A flag has a third state: a byte that is neither 0 nor 1 is shown as "2", whatever its
    // value, so 255 gives the same text.
    rows.push_back({"flag 2 grey", T, "u21", std::string("\x02", 1), "2"});
    rows.push_back({"flag 255 grey", T, "essential", std::string("\xff", 1), "2"});
    // 255 * 16384 + 127 * 128 + 127 = 4194303, the largest number that can be stored with a first
    // byte of 0.
    rows.push_back({"cash composed", T, "cash", std::string("\x00\xff\x7f\x7f", 4), "4194303"});

    for (const Row& row : rows) {
        // doctest runs the whole test case again for each subcase and tells subcases on the same
        // line apart by name. Two rows with the same name would therefore count as one, and the
        // second would be skipped.
        SUBCASE(row.name.c_str()) {

            const RecordKind kind = row.kind;
            const std::string field = row.field;
            const std::string bytes = row.bytes;
            const std::string text = row.text;
            const std::string name = field;
            const Record record = recordWith(kind, name.c_str(), bytes);
            REQUIRE_EQ(fieldText(*findField(kind, name.c_str()), record), text);
        }
    }
}

TEST_CASE("untouchedFieldsKeepTheirBytes") {
    struct Row {
        std::string name;
        RecordKind kind;
        std::string field;
        std::string bytes;
    };
    std::vector<Row> rows;

    const auto P = RecordKind::Player;
    const auto T = RecordKind::Team;
    // The field shows as "Rovers". Converting that text again would fill the rest with NUL bytes
    // and lose "old", so an unchanged text has to keep the stored bytes.
    rows.push_back({"bytes after a text's NUL", P, "club", std::string("Rovers\0old", 10)});
    rows.push_back({"control byte in a stored text", P, "nation", std::string("A\x01\x1f", 3)});
    // Shows as "0", which would be stored as 0 if it were converted; the byte has to stay 1.
    rows.push_back({"position byte 1", P, "midtick", std::string("\x01", 1)});
    rows.push_back({"position byte 255", P, "atttick", std::string("\xff", 1)});
    // Shows as "2", a text that is refused as a new value. It passes here only because it equals
    // what is already shown.
    rows.push_back({"flag byte 2", T, "eec", std::string("\x02", 1)});
    rows.push_back({"flag byte 255", T, "bteam", std::string("\xff", 1)});
    // Composes to 255 * 16384 + 255 * 128 + 255 = 4210815, which is above 4194303 and so has no
    // way back to four bytes.
    rows.push_back({"four-byte number that does not split", T, "capacity",
                    std::string("\x00\xff\xff\xff", 4)});

    for (const Row& row : rows) {
        SUBCASE(row.name.c_str()) {

            const RecordKind kind = row.kind;
            const std::string field = row.field;
            const std::string bytes = row.bytes;
            const std::string name = field;
            const Record shown = recordWith(kind, name.c_str(), bytes);
            // Every shown field handed over as it shows, as an import of an unchanged export does.
            std::vector<FieldChange> changes;
            // `f` has to be a reference: the change keeps its address, and a copy would be gone
            // after each pass of the loop.
            for (const FieldSpec& f : fieldsOf(kind)) {
                changes.push_back({&f, fieldText(f, shown)});
            }
            // The filler differs from the 0x5A in `shown`, so each byte of the result tells which
            // of the two records it came from.
            Record record(recordWidth(kind), 0x11); // the stored record
            REQUIRE(applyFieldTexts(fieldsOf(kind), shown, changes, record).empty());
            REQUIRE_EQ(fieldBytes(kind, name.c_str(), record),
                       fieldBytes(kind, name.c_str(), shown));
            // Bytes of no shown field are those of the stored record.
            REQUIRE_EQ(record[recordWidth(kind) - 1],
                       kind == RecordKind::Team ? 0x11 : shown.back());
        }
    }
}

TEST_CASE("changedFieldsAreConverted") {
    struct Row {
        std::string name;
        RecordKind kind;
        std::string field;
        std::string text;
        std::string bytes;
    };
    std::vector<Row> rows;

    const auto P = RecordKind::Player;
    const auto T = RecordKind::Team;
    rows.push_back({"text NUL-filled", P, "club", "Ann", padded("Ann", 35)});
    // The field is 10 bytes wide, so the last two of the 12 characters are dropped. The call below
    // names no LongText, and a text that is too long is then cut, not refused.
    rows.push_back(
        {"text cut to the width", P, "datejoined", "01.01.2000xx", std::string("01.01.2000")});
    rows.push_back({"text in record characters", P, "lastname", std::string("Müller €"),
                    padded("M\xfcller \x80", 35)});
    rows.push_back(
        {"byte number with blanks and a fraction", P, "caps", " 7.4 ", std::string("\x07")});
    // The reverse of the composing above: 268468612 - 268435456 leaves 33156, which is 2 * 16384 +
    // 3 * 128 + 4.
    rows.push_back(
        {"four-byte number split", P, "Playerid", "268468612", std::string("\x01\x02\x03\x04")});
    rows.push_back({"position ticked", P, "goaltick", "1", std::string("\x02")});
    rows.push_back({"flag ticked", T, "eec", "1", std::string("\x01")});
    // The length is needed here too: a plain "\x00" would give an empty string instead of one zero
    // byte.
    rows.push_back({"flag cleared", T, "essential", "0", std::string("\x00", 1)});

    for (const Row& row : rows) {
        SUBCASE(row.name.c_str()) {

            const RecordKind kind = row.kind;
            const std::string field = row.field;
            const std::string text = row.text;
            const std::string bytes = row.bytes;
            const std::string name = field;
            // The field starts with the byte 5 so that the text it shows differs from the new one
            // in every row. With a flag that was already 0, the text "0" would be no change and
            // the row would prove nothing.
            const Record shown = recordWith(kind, name.c_str(), std::string("\x05", 1));
            Record record = shown;
            const FieldChange change{findField(kind, name.c_str()), text};
            REQUIRE(applyFieldTexts(fieldsOf(kind), shown, {&change, 1}, record).empty());
            REQUIRE_EQ(fieldBytes(kind, name.c_str(), record), bytes);
            // Nothing else changed.
            Record rest = record;
            const FieldSpec* converted = findField(kind, name.c_str());
            // Puts the old bytes back into the converted field. After that the two records may not
            // differ anywhere, which covers all the bytes outside the field in one comparison.
            std::copy_n(shown.begin() + converted->offset, converted->width,
                        rest.begin() + converted->offset);
            REQUIRE(rest == shown);
        }
    }
}

TEST_CASE("refusals") {
    struct Row {
        std::string name;
        RecordKind kind;
        std::string field;
        std::string text;
        std::string message;
    };
    std::vector<Row> rows;

    const auto P = RecordKind::Player;
    const auto T = RecordKind::Team;
    rows.push_back({"byte number too large", P, "caps", std::string("256"),
                    "Caps: \"256\" is not a whole number from 0 to 255."});
    // The second character is the letter O, not a zero: the number in front of it must not be
    // accepted on its own.
    rows.push_back({"byte number with letters", P, "Ability", std::string("1O"),
                    "Ability: \"1O\" is not a whole number from 0 to 255."});
    rows.push_back({"negative", P, "age", std::string("-1"),
                    "Age: \"-1\" is not a whole number from 0 to 255."});
    // One more than the largest number that fits with a first byte of 0. It would need 4194304 /
    // 16384 = 256 in the second byte, which holds at most 255.
    rows.push_back(
        {"four-byte number without digits", T, "cash", std::string("4194304"),
         "Cash: \"4194304\" can not be stored: it must be a whole number from 0 to 2147483647 "
         "whose remainder after division by 268435456 is below 4194304."});
    rows.push_back(
        {"character outside the set", P, "firstname", std::string("\xc4\x80na"),
         std::string("First Name: \"Āna\" holds the character \"Ā\", which the game's files "
                     "can not store.")});
    // The literal is split because a hex escape takes in as many hex digits as follow, so "\xae"
    // directly before "cd" would be read as one long escape. The character itself changes the
    // direction of the text around it, so the message gives its code.
    rows.push_back(
        {"direction mark named by its code", P, "lastname",
         std::string("ab\xe2\x80\xae"
                     "cd"),
         "Last Name: \"ab<U+202E>cd\" holds the character <U+202E>, which the game's files can "
         "not "
         "store."});
    rows.push_back(
        {"control character named by its code", T, "city", std::string("a\tb"),
         "City or Area: \"a<U+0009>b\" holds the character <U+0009>, which the game's files can "
         "not "
         "store."});
    // The bytes C2 81 are the UTF-8 form of U+0081, which is valid text but has no visible shape.
    rows.push_back(
        {"C1 control named by its code", T, "stadium", std::string("x\xc2\x81"),
         "Stadium Name: \"x<U+0081>\" holds the character <U+0081>, which the game's files can "
         "not "
         "store."});
    // FF and FE occur nowhere in UTF-8. The message writes them as escapes, so it stays readable
    // text itself.
    rows.push_back({"not UTF-8", P, "club", std::string("\xff\xfe"),
                    "Club: \"\\xFF\\xFE\" is not valid UTF-8 text."});
    // The flag is stored as 0 here, so "2" is a change. As a new value only "1" and "0" are
    // accepted; grey can be kept but not set.
    rows.push_back({"grey given to a clear flag", T, "u21", std::string("2"),
                    "Under 21 Team: \"2\" is not 1 (ticked) or 0 (clear)."});
    rows.push_back({"position other than 0 or 1", P, "deftick", std::string("yes"),
                    "Defender: \"yes\" is not 1 (ticked) or 0 (clear)."});

    for (const Row& row : rows) {
        SUBCASE(row.name.c_str()) {

            const RecordKind kind = row.kind;
            const std::string field = row.field;
            const std::string text = row.text;
            const std::string message = row.message;
            const std::string name = field;
            const Record shown = recordWith(kind, name.c_str(), std::string());
            Record record = shown;
            const FieldChange change{findField(kind, name.c_str()), text};
            const auto refused = applyFieldTexts(fieldsOf(kind), shown, {&change, 1}, record);
            REQUIRE_EQ(refused.size(), std::size_t(1));
            REQUIRE_EQ(refused.front().message(), message);
            // A refused text must leave the whole record as it was, not just its own field.
            REQUIRE(record == shown);
        }
    }
}

TEST_CASE("everyRefusalIsReportedAndNothingApplied") {
    const Record shown(recordWidth(RecordKind::Player), 0);
    Record record = shown;
    // Pace is named before Caps on purpose, so that the order of the refusals below can not come
    // from the order of the changes.
    const std::vector<FieldChange> changes = {
        {findField(RecordKind::Player, "firstname"), "Fine"},
        {findField(RecordKind::Player, "pace"), "300"},
        {findField(RecordKind::Player, "caps"), "x"},
    };
    const auto refused = applyFieldTexts(playerFields(), shown, changes, record);
    // Only the two bad values are reported, yet the good first name must not be stored either, as
    // the comparison with `shown` checks.
    REQUIRE_EQ(refused.size(), std::size_t(2));
    // In the order a save converts the boxes: Caps before Pace.
    REQUIRE_EQ(std::string(refused[0].field->name), std::string("caps"));
    REQUIRE_EQ(std::string(refused[1].field->name), std::string("pace"));
    REQUIRE(record == shown);

    // Of two changes of one field the last counts, also when it is named by a copy of the field.
    const FieldSpec copy = *findField(RecordKind::Player, "caps");
    // "300" alone would be refused, so an empty result shows that the earlier change was dropped
    // before it was converted. `copy` has another address than the entry in the list, so fields
    // can not be matched by pointer alone.
    const std::vector<FieldChange> twice = {{findField(RecordKind::Player, "caps"), "300"},
                                            {&copy, "7"}};
    REQUIRE(applyFieldTexts(playerFields(), shown, twice, record).empty());
    REQUIRE_EQ(fieldText(copy, record), std::string("7"));
}

TEST_CASE("longTexts") {
    struct Row {
        std::string name;
        RecordKind kind;
        std::string field;
        std::string text;
        LongText longText;
        std::string stored;
        // An empty message marks a row that has to succeed; `stored` is compared only then.
        std::string message;
    };
    std::vector<Row> rows;

    const auto P = RecordKind::Player;
    const auto T = RecordKind::Team;
    const std::string name35 = std::string("Annabel-Marie-Christina-Josephine-X");
    rows.push_back({"35 characters in a field of 30, refused", P, "firstname", name35,
                    LongText::Refuse, std::string(),
                    "First Name: \"" + name35 + "\" is longer than 30 characters (it has 35)."});
    rows.push_back({"35 characters in a field of 30, cut for a box", P, "firstname", name35,
                    LongText::Cut, name35.substr(0, 30), std::string()});
    // Exactly 30 characters in a field of 30: the limit itself is still allowed, and no closing
    // NUL is needed.
    rows.push_back({"as long as the field", P, "firstname", name35.substr(0, 30), LongText::Refuse,
                    name35.substr(0, 30), std::string()});
    // Characters are counted, not UTF-8 bytes: each becomes one byte of the field.
    rows.push_back({"35 accented letters in 70 bytes", T, "lteamname", repeated("é", 35),
                    LongText::Refuse, std::string(35, '\xe9'), std::string()});
    // The message quotes only the first 40 characters and an ellipsis but still gives the true
    // length, so a huge cell does not make a huge message.
    rows.push_back({"a huge cell, shortened in the message", P, "club", std::string(2'000'000, 'x'),
                    LongText::Refuse, std::string(),
                    "Club: \"" + std::string(40, 'x') + "…" +
                        "\" is longer than 35 characters (it has 2000000)."});
    // The 40 characters are counted before control characters are written out: six times "4-4-2"
    // with its line break makes 36, and "4-4-" the other four. The length is what is reported,
    // although the line breaks could not be stored either.
    rows.push_back({"a control character marked off in the shortened value", T, "formation",
                    repeated("4-4-2\n", 10), LongText::Refuse, std::string(),
                    "Formation: \"" + repeated("4-4-2<U+000A>", 6) + "4-4-" + "…" +
                        "\" is longer than 10 characters (it has 60)."});

    for (const Row& row : rows) {
        SUBCASE(row.name.c_str()) {

            const RecordKind kind = row.kind;
            const std::string field = row.field;
            const std::string text = row.text;
            const LongText longText = row.longText;
            const std::string stored = row.stored;
            const std::string message = row.message;
            const std::string name = field;
            const Record shown = recordWith(kind, name.c_str(), std::string());
            Record record = shown;
            const FieldChange change{findField(kind, name.c_str()), text};
            const auto refused =
                applyFieldTexts(fieldsOf(kind), shown, {&change, 1}, record, longText);
            if (message.empty()) {
                REQUIRE(refused.empty());
                // The stored text is given without its NUL bytes, so it is filled up to the width
                // of the field before the comparison.
                REQUIRE_EQ(fieldBytes(kind, name.c_str(), record),
                           padded(stored, findField(kind, name.c_str())->width));
            } else {
                REQUIRE_EQ(refused.size(), std::size_t(1));
                REQUIRE_EQ(refused.front().message(), message);
                REQUIRE(record == shown);
            }
        }
    }
}

// Field names are found in any letter case, no two names of a kind differ in case alone, and a
// mistyped name gets the names it may be a slip for.
TEST_CASE("fieldNamesAsUsersTypeThem") {
    const auto P = RecordKind::Player;
    const auto T = RecordKind::Team;
    for (const RecordKind kind : {P, T}) {
        for (const FieldSpec& field : fieldsOf(kind)) {
            CAPTURE(field.name);
            // Compares addresses: findField has to return the very entry of the list, not an equal
            // copy.
            CHECK_EQ(findField(kind, lowerAsciiText(field.name)), &field);
            std::string upper(field.name);
            // Changes only a to z, whose capitals lie 32 lower ('a' is 97, 'A' is 65), so the
            // result does not depend on the locale.
            std::transform(upper.begin(), upper.end(), upper.begin(),
                           [](char c) { return char(c >= 'a' && c <= 'z' ? c - 32 : c); });
            CHECK_EQ(findField(kind, upper), &field);
        }
    }
    CHECK_EQ(findField(P, "abilty"), nullptr);
    CHECK_EQ(findField(P, ""), nullptr);

    struct Row {
        RecordKind kind;
        std::string typed;
        // The complete list of suggestions in its order; an empty one means that no name is close
        // enough.
        std::vector<std::string_view> near;
    };
    const std::vector<Row> rows = {
        {P, "abilty", {"Ability"}},      // a letter left out
        {P, "ABILITY ", {"Ability"}},    // a blank typed after it, in capitals
        {P, "potentail", {"potential"}}, // two letters swapped
        {P, "fristname", {"firstname"}}, // swapped near the start
        {P, "pase", {"pace"}},           // one wrong letter ("age" is two slips away)
        {P, "goal", {"goals"}},          // the nearest only
        {P, "capz", {"caps"}},
        {T, "lteam", {"bteam"}}, // one slip from bteam, far from lteamname
        {T, "homet", {"homeT"}}, // only the case differs: not a slip (found)
        {P, "height", {}},
        {P, std::string(200, 'x'), {}},
    };
    for (const Row& row : rows) {
        CAPTURE(row.typed);
        // A name that differs in case alone, such as "homet", is found directly and needs no
        // suggestion. Its row then holds the one name it must lead to.
        if (findField(row.kind, row.typed)) {
            CHECK(row.near.size() == 1);
            CHECK_EQ(findField(row.kind, row.typed)->name, row.near.front());
            continue;
        }
        CHECK(nearestFieldNames(row.kind, row.typed) == row.near);
    }
    CHECK_EQ(noFieldMessage(P, "abilty"),
             "there is no field named \"abilty\" in players.db1; did you mean \"Ability\"?");
    // With no similar name the message points to the column names of the export instead of making
    // a suggestion.
    CHECK_EQ(noFieldMessage(P, "height"), "there is no field named \"height\" in players.db1 (the "
                                          "column names of export: caps, firstname, ...).");
    const std::vector<std::string_view> two = {"pace", "passing"};
    CHECK_EQ(didYouMean(two), "; did you mean \"pace\" or \"passing\"?");
}
