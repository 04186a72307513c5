#pragma once

#include "records/records.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The rules by which the shown fields of a record become texts and texts become a record's bytes.
// The screens move texts between their controls and these functions; the command-line tool and
// the import use the same functions, so the same values always give the same bytes.
//
// Field texts are UTF-8:
//   Text          the record characters before the first NUL byte
//   ByteNumber    decimal, 0..255
//   FourByte      decimal, the four digits composed
//   PositionFlag  "1" when ticked (byte 2), else "0"
//   FlagByte      "0" clear, "1" ticked, "2" greyed (any byte other than 0 and 1)
namespace velmaro {

// Record text bytes as UTF-8, one character per byte.
std::string utf8FromRecordText(std::string_view bytes);

// Why a UTF-8 text can not be stored as record text.
struct TextRefusal {
    std::string character; // the first such character, readable: "€" or <U+202E>
    bool invalidUtf8 = false;
};

// UTF-8 text as record text bytes, or the first character that a text box could not hold: one
// the record character set has no byte for, and also control characters and invisible formatting
// characters (direction marks and the like) that nobody could type into a box.
std::optional<std::string> recordTextFromUtf8(std::string_view text,
                                              TextRefusal* refusal = nullptr);

// When `text` (UTF-8) looks like UTF-8 text whose bytes were read as Windows-1252 or Latin-1 by
// some program and saved again ("SekulÃ¡s" for "Sekulás", "â€™" for "’"): the text it was. Its
// characters, each as its byte in those character sets, must make UTF-8 text with a character
// beyond ASCII that the game's files can store; real names never do.
std::optional<std::string> misreadUtf8Original(std::string_view text);

// `text` with every control or invisible formatting character written as its code, marked off
// from the letters around it ("Ann<U+000A>Marie"), so that it can be shown inside a message.
std::string readableText(std::string_view text);

// readableText of at most the first 40 characters of `text`, with "…" after them when there are
// more: how a message quotes a value that may be of any length (a cell of a CSV file).
std::string readableExcerpt(std::string_view text);

// The text a field shows for a record (`record` is one whole record of the field's kind).
std::string fieldText(const FieldSpec& field, std::span<const std::uint8_t> record);

// A field's new text.
struct FieldChange {
    const FieldSpec* field = nullptr;
    std::string text;
};

// Why a field's text can not be stored.
struct FieldRefusal {
    const FieldSpec* field = nullptr;
    std::string value;  // the text, readable and shortened (see readableExcerpt)
    std::string reason; // e.g. "is not a whole number from 0 to 255."

    // `Caps: "256" is not a whole number from 0 to 255.`
    std::string message() const;
};

// Writes the shown fields into `record`, which holds the record as stored (the bytes of no shown
// field keep their value). A field with a change whose text differs from the text it shows for
// `shown` (the record from which the screen or the caller took its texts) is converted from that
// text; every other shown field is written back with the bytes it has in `shown`, so a value
// nobody changed keeps its bytes exactly (what follows a text's first NUL, a position byte of 1,
// a four-byte number whose digits do not split back).
//
// Every change is checked, in the order of `fields`; on any refusal `record` is left as it was
// and all refusals are returned (the first is the one a screen reports). `shown` and `record`
// are one whole record each and may be the same bytes.
//
// A text longer than its field is cut to the field's width with LongText::Cut (a screen's save,
// as it always has), and refused with LongText::Refuse (a CSV cell or a command-line value, whose
// cut nobody would see).
enum class LongText { Cut, Refuse };
std::vector<FieldRefusal> applyFieldTexts(std::span<const FieldSpec> fields,
                                          std::span<const std::uint8_t> shown,
                                          std::span<const FieldChange> changes,
                                          std::span<std::uint8_t> record,
                                          LongText longText = LongText::Cut);

// The shown fields of a record kind; empty for the settings record.
std::span<const FieldSpec> fieldsOf(RecordKind kind);

// The field of `kind` named `name` (a control name) without regard to letter case ("ability" is
// `Ability`; no two names of a kind differ in case alone), or null.
const FieldSpec* findField(RecordKind kind, std::string_view name);

// `text` with the letters A to Z in lower case (field names are ASCII).
std::string lowerAsciiText(std::string_view text);

// Of `candidates`, up to three that `name` may be a slip of the keyboard for (a letter missed,
// doubled, swapped or wrong, in any letter case), nearest first; none when no candidate is near.
std::vector<std::string_view> nearestNames(std::string_view name,
                                           std::span<const std::string_view> candidates);
// The field names of `kind` nearest to `name`, as nearestNames gives them.
std::vector<std::string_view> nearestFieldNames(RecordKind kind, std::string_view name);
// `; did you mean "Ability"?` (or `"pace" or "passing"`) for a message; "" when `names` is empty.
std::string didYouMean(std::span<const std::string_view> names);
// What to tell a user who named a field that `kind` does not have: `there is no field named
// "abilty" in players.db1; did you mean "Ability"?`, or without a near name `... in players.db1
// (the column names of export: caps, firstname, ...).`
std::string noFieldMessage(RecordKind kind, std::string_view name);

} // namespace velmaro
