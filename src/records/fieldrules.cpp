/*
 * Turns the bytes of a record's fields into UTF-8 texts and edited texts back into bytes. On the
 * way out, fieldText picks a conversion by the field's kind; on the way in, applyFieldTexts
 * compares each change with what fieldText gives for the shown record and hands only real
 * differences to convert. Results gather in a working copy that reaches the caller's record only
 * when no field was refused. The UTF-8 helpers at the top serve both directions and also make
 * values readable inside messages. The last part looks fields up by name and, when a name is
 * unknown, words a suggestion from edit distances.
 */
#include "records/fieldrules.h"

#include "records/charset.h"
#include "records/layout.h"
#include "records/numbers.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

namespace velmaro {

namespace {

// Picks the sequence length by the size of `ch` and spreads its bits, six to each continuation
// byte: U+20AC gives E2 82 AC. Surrogates and values above U+10FFFF are not checked for here;
// decodeUtf8 keeps them out of what it hands on.
void appendUtf8(std::string& out, char32_t ch) {
    if (ch < 0x80) {
        out.push_back(char(ch));
    } else if (ch < 0x800) {
        out.push_back(char(0xC0 | (ch >> 6)));
        out.push_back(char(0x80 | (ch & 0x3F)));
    } else if (ch < 0x10000) {
        out.push_back(char(0xE0 | (ch >> 12)));
        out.push_back(char(0x80 | ((ch >> 6) & 0x3F)));
        out.push_back(char(0x80 | (ch & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (ch >> 18)));
        out.push_back(char(0x80 | ((ch >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((ch >> 6) & 0x3F)));
        out.push_back(char(0x80 | (ch & 0x3F)));
    }
}

// The code points of UTF-8 text, or nothing when it is not valid UTF-8.
std::optional<std::u32string> decodeUtf8(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    // `i` stands on a lead byte at the start of each round. It moves on by the whole sequence at
    // the end, so a stray continuation byte lands in the last branch below and fails the text.
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = std::uint8_t(text[i]);
        int extra = 0;
        char32_t ch = 0;
        if (lead < 0x80) {
            // The ranges below leave out C0 and C1, which could only begin an overlong two-byte
            // form, and F5 upwards, which would lie beyond U+10FFFF.
            ch = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1;
            ch = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2;
            ch = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3;
            ch = lead & 0x07;
        } else {
            return std::nullopt;
        }
        // Checked before the continuation bytes are read, so the loop below stays inside the text.
        // With a lead of E2 at index 0 and two bytes in all, 0 + 2 >= 2 refuses it.
        if (i + std::size_t(extra) >= text.size()) {
            return std::nullopt; // cut off inside a character
        }
        for (int k = 1; k <= extra; ++k) {
            const auto next = std::uint8_t(text[i + std::size_t(k)]);
            if ((next & 0xC0) != 0x80) {
                return std::nullopt;
            }
            ch = (ch << 6) | (next & 0x3F);
        }
        // Two-byte forms need no test, as their lead starts at C2. E0 80 80 would decode to 0,
        // which is below 0x800 and so overlong; ED A0 80 gives the surrogate U+D800 and is refused
        // by the next line.
        const bool overlong = (extra == 2 && ch < 0x800) || (extra == 3 && ch < 0x10000);
        if (overlong || ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF)) {
            return std::nullopt;
        }
        out.push_back(ch);
        i += std::size_t(extra) + 1;
    }
    return out;
}

// Characters nobody types into a box: controls, and formatting characters that are not seen but
// change how the text around them is shown.
bool isInvisible(char32_t ch) {
    return ch < 0x20 || (ch >= 0x7F && ch <= 0x9F) || ch == 0x061C || ch == 0x180E ||
           (ch >= 0x200B && ch <= 0x200F) || (ch >= 0x2028 && ch <= 0x202E) ||
           (ch >= 0x2060 && ch <= 0x206F) || ch == 0xFEFF || (ch >= 0xFFF9 && ch <= 0xFFFB);
}

// At least four hex digits, more when needed: U+000A gives <U+000A>. The longest code point makes
// <U+10FFFF>, ten characters and the NUL, which fits the buffer.
std::string codeOf(char32_t ch) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "<U+%04X>", unsigned(ch));
    return buffer;
}

std::string quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    out += text;
    out += '"';
    return out;
}

// Copies the bytes out instead of casting the pointer, so `offset` needs no alignment. The record
// must reach at least four-byte size past `offset`; that is the caller's duty.
FourBytes fourBytesAt(std::span<const std::uint8_t> record, const FieldSpec& field) {
    FourBytes digits;
    std::memcpy(digits.data(), record.data() + field.offset, digits.size());
    return digits;
}

} // namespace

// Nothing is filtered in this direction: a character that recordTextFromUtf8 would refuse as
// invisible is still passed on here, so that a text shows what the record holds.
std::string utf8FromRecordText(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char byte : bytes) {
        appendUtf8(out, charset::toChar(std::uint8_t(byte)));
    }
    return out;
}

std::optional<std::string> recordTextFromUtf8(std::string_view text, TextRefusal* refusal) {
    const auto chars = decodeUtf8(text);
    if (!chars) {
        // `refusal` is optional and is written only on failure; on success the caller's object
        // stays as it was.
        if (refusal) {
            *refusal = TextRefusal{{}, true};
        }
        return std::nullopt;
    }
    std::string bytes;
    bytes.reserve(chars->size());
    for (const char32_t ch : *chars) {
        // The invisible test comes before the character set, so a control character is refused
        // even where the set has a byte for it.
        const auto byte = isInvisible(ch) ? std::nullopt : charset::toByte(ch);
        if (!byte) {
            if (refusal) {
                // An invisible character is reported by its code, since quoting it would show
                // nothing; others appear as themselves in quotes. Only the first offending
                // character is reported.
                std::string shown;
                appendUtf8(shown, ch);
                *refusal = TextRefusal{isInvisible(ch) ? codeOf(ch) : quoted(shown), false};
            }
            return std::nullopt;
        }
        bytes.push_back(char(*byte));
    }
    return bytes;
}

// Undoes one wrong reading by turning each character back into its byte. "Ã¡" is U+00C3 U+00A1,
// which gives the bytes C3 A1, and these read as UTF-8 are "á". The result is UTF-8 text, not
// record bytes.
std::optional<std::string> misreadUtf8Original(std::string_view text) {
    const auto chars = decodeUtf8(text);
    if (!chars) {
        return std::nullopt;
    }
    std::string bytes;
    bytes.reserve(chars->size());
    bool beyondAscii = false;
    for (const char32_t ch : *chars) {
        std::optional<std::uint8_t> byte;
        if (ch <= 0xFF) {
            byte = std::uint8_t(ch); // Latin-1, and Windows-1252 from 0xA0 on
        } else {
            byte = charset::toByte(ch); // Windows-1252's letters and signs from 0x80 to 0x9F
        }
        if (!byte) {
            // One character without a byte is enough to rule out a misreading, as the wrong
            // reading made every character from a single byte.
            return std::nullopt;
        }
        beyondAscii = beyondAscii || *byte >= 0x80;
        bytes.push_back(char(*byte));
    }
    // Plain ASCII reads the same either way, so there would be nothing to restore. The last test
    // also turns down a result holding a control or invisible character.
    if (!beyondAscii || !decodeUtf8(bytes) || !recordTextFromUtf8(bytes)) {
        return std::nullopt;
    }
    return bytes;
}

// Valid UTF-8 keeps its visible characters. Text that is not valid is shown byte by byte instead,
// with everything outside printable ASCII escaped, so a lone byte E9 becomes \xE9 and a message
// stays valid UTF-8.
std::string readableText(std::string_view text) {
    const auto chars = decodeUtf8(text);
    if (!chars) {
        std::string out;
        for (char c : text) {
            const auto b = std::uint8_t(c);
            if (b >= 0x20 && b < 0x7F) {
                out.push_back(c);
            } else {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\x%02X", unsigned(b));
                out += buffer;
            }
        }
        return out;
    }
    std::string out;
    for (const char32_t ch : *chars) {
        if (isInvisible(ch)) {
            out += codeOf(ch);
        } else {
            appendUtf8(out, ch);
        }
    }
    return out;
}

std::string readableExcerpt(std::string_view text) {
    constexpr std::size_t kShownCharacters = 40;
    // The first kShownCharacters characters end where the next one begins (a byte that does not
    // continue a UTF-8 sequence); the rest of the text is not looked at.
    std::size_t characters = 0;
    std::size_t end = 0;
    for (; end < text.size(); ++end) {
        // Continuation bytes are skipped by the first test and do not raise the count. The 41st
        // starting byte finds the count at 40 and stops there, so the cut never falls inside a
        // valid sequence.
        if ((std::uint8_t(text[end]) & 0xC0) != 0x80 && characters++ == kShownCharacters) {
            break;
        }
    }
    // Reached for 40 characters or fewer, exactly 40 included: the text is whole and gets no
    // ellipsis.
    if (end == text.size()) {
        return readableText(text);
    }
    return readableText(text.substr(0, end)) + "\xE2\x80\xA6"; // …
}

// The texts given here are also what applyFieldTexts compares changes with, so altering a format
// changes which fields count as edited. The record must cover `offset` and the field's width;
// neither is checked.
std::string fieldText(const FieldSpec& field, std::span<const std::uint8_t> record) {
    const std::uint8_t* bytes = record.data() + field.offset;
    switch (field.kind) {
    case FieldKind::Text:
        return utf8FromRecordText(textOf(std::span<const std::uint8_t>(bytes, field.width)));
    case FieldKind::ByteNumber:
        return decimal(bytes[0]);
    case FieldKind::FourByte:
        return decimal(composeFourBytes(fourBytesAt(record, field)));
    case FieldKind::PositionFlag:
        // Only byte 2 counts as ticked, so a stored 1 shows "0" just as a stored 0 does.
        return bytes[0] == 2 ? "1" : "0";
    case FieldKind::FlagByte:
        return bytes[0] == 0 ? "0" : bytes[0] == 1 ? "1" : "2";
    }
    return {};
}

std::string FieldRefusal::message() const {
    return std::string(field ? field->caption : std::string_view("?")) + ": " + quoted(value) +
           " " + reason;
}

namespace {

// The characters of UTF-8 text (the bytes that do not continue a sequence).
std::size_t characterCount(std::string_view text) {
    return std::size_t(std::count_if(text.begin(), text.end(),
                                     [](char c) { return (std::uint8_t(c) & 0xC0) != 0x80; }));
}

// Converts one changed field into `bytes` (the field's own bytes), or says why it can not.
std::optional<std::string> convert(const FieldSpec& field, const std::string& text,
                                   std::uint8_t* bytes, LongText longText) {
    // Each case checks the text fully before it writes, so a refused field leaves `bytes`
    // untouched. The reasons are worded to follow the quoted value in FieldRefusal::message.
    switch (field.kind) {
    case FieldKind::Text: {
        // Each character becomes one byte of the field.
        if (longText == LongText::Refuse) {
            // Counts characters, not UTF-8 bytes, because "á" takes two bytes in the text but one
            // in the field. A text exactly as long as the field is accepted.
            if (const std::size_t characters = characterCount(text); characters > field.width) {
                return "is longer than " + std::to_string(field.width) + " characters (it has " +
                       std::to_string(characters) + ").";
            }
        }
        TextRefusal why;
        // The whole text is converted before it is cut to the width, so a character that can not
        // be stored is refused even when it lies beyond the cut.
        const auto encoded = recordTextFromUtf8(text, &why);
        if (!encoded) {
            if (why.invalidUtf8) {
                return "is not valid UTF-8 text.";
            }
            return "holds the character " + why.character +
                   ", which the game's files can not store.";
        }
        setText(std::span<std::uint8_t>(bytes, field.width), *encoded);
        return std::nullopt;
    }
    case FieldKind::ByteNumber: {
        const auto value = readNumberText(text);
        if (!value || *value < 0 || *value > 255) {
            return "is not a whole number from 0 to 255.";
        }
        bytes[0] = std::uint8_t(*value);
        return std::nullopt;
    }
    case FieldKind::FourByte: {
        const auto value = readNumberText(text);
        // A text that is no number and a number that does not split both end as an empty `digits`,
        // and so share the one message below.
        const auto digits = value ? splitFourBytes(*value) : std::nullopt;
        if (!digits) {
            return "can not be stored: it must be a whole number from 0 to 2147483647 whose "
                   "remainder after division by 268435456 is below 4194304.";
        }
        std::memcpy(bytes, digits->data(), digits->size());
        return std::nullopt;
    }
    case FieldKind::PositionFlag:
        if (text != "0" && text != "1") {
            return "is not 1 (ticked) or 0 (clear).";
        }
        // Ticked is stored as 2 here, matching what fieldText reads, while a FlagByte stores 1.
        bytes[0] = text == "1" ? 2 : 0;
        return std::nullopt;
    case FieldKind::FlagByte:
        // The greyed "2" is never accepted as new text. A field already showing "2" can still be
        // handed back unchanged, since applyFieldTexts finds the texts equal and does not call
        // this function.
        if (text != "0" && text != "1") {
            return "is not 1 (ticked) or 0 (clear).";
        }
        bytes[0] = text == "1" ? 1 : 0;
        return std::nullopt;
    }
    return "has an unknown kind.";
}

} // namespace

std::vector<FieldRefusal> applyFieldTexts(std::span<const FieldSpec> fields,
                                          std::span<const std::uint8_t> shown,
                                          std::span<const FieldChange> changes,
                                          std::span<std::uint8_t> record, LongText longText) {
    // The record is made in a copy (on the stack for the game's records) and copied back only
    // when nothing was refused.
    std::array<std::uint8_t, 1024> small;
    std::vector<std::uint8_t> large;
    std::uint8_t* out = small.data();
    // The stack buffer holds records up to 1024 bytes; a larger one goes to the heap. `out` points
    // to whichever is used.
    if (record.size() > small.size()) {
        large.resize(record.size());
        out = large.data();
    }
    // Starting from the stored bytes keeps everything that no shown field covers.
    std::copy(record.begin(), record.end(), out);
    // The field each change is for, in the order of the fields; the last change of a field
    // counts.
    using Changed = std::pair<std::size_t, const FieldChange*>;
    std::array<Changed, 16> fewChanged;
    std::vector<Changed> manyChanged;
    Changed* changed = fewChanged.data();
    // Sized by the number of changes, which is the most that can be entered, because changes to
    // the same field share an entry.
    if (changes.size() > fewChanged.size()) {
        manyChanged.resize(changes.size());
        changed = manyChanged.data();
    }
    std::size_t changedCount = 0;
    // A change may point to a FieldSpec outside `fields`. The plain < leaves the order of
    // unrelated pointers unspecified, whereas std::less gives a consistent one.
    const std::less<const FieldSpec*> before;
    for (const FieldChange& c : changes) {
        if (!c.field) {
            continue;
        }
        std::size_t index = 0;
        if (!before(c.field, fields.data()) && before(c.field, fields.data() + fields.size())) {
            index = std::size_t(c.field - fields.data());
        } else {
            // For a spec that is not an element of `fields`, such as a copy, the same offset and
            // name identify the field.
            index = std::size_t(std::find_if(fields.begin(), fields.end(),
                                             [&](const FieldSpec& f) {
                                                 return f.offset == c.field->offset &&
                                                        f.name == c.field->name;
                                             }) -
                                fields.begin());
            if (index == fields.size()) {
                // A change whose field is not among `fields` is passed over without a refusal,
                // like one with a null field.
                continue;
            }
        }
        Changed* const end = changed + changedCount;
        Changed* const same =
            std::find_if(changed, end, [&](const Changed& entry) { return entry.first == index; });
        if (same != end) {
            // The entry points into `changes` rather than copying the text, so the span must stay
            // unchanged until the function returns.
            same->second = &c;
        } else {
            *end = {index, &c};
            ++changedCount;
        }
    }
    // The loop below walks the fields and these entries side by side, which works only with
    // indexes in ascending order, each present once.
    std::sort(changed, changed + changedCount,
              [](const Changed& a, const Changed& b) { return a.first < b.first; });
    // Every field without a change (or with a change to what it shows already) gets the shown
    // bytes; none needs a copy when the record holds them already (as when a caller starts from
    // the stored record).
    const bool holdsShown = shown.size() == record.size() &&
                            std::memcmp(shown.data(), record.data(), record.size()) == 0;
    std::vector<FieldRefusal> refusals;
    const Changed* next = changed;
    const Changed* const changedEnd = changed + changedCount;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const FieldSpec& field = fields[i];
        const FieldChange* change = nullptr;
        if (next != changedEnd && next->first == i) {
            change = next->second;
            ++next;
        } else if (holdsShown) {
            if (next == changedEnd) {
                break;
            }
            // Jumps to the next changed field; the loop's ++i makes up for the - 1. With changes
            // at 3 and 7, i goes from 0 to 3, then from 4 to 7, and at 8 the loop ends. The index
            // is greater than i here, so it is at least 1 and the subtraction can not wrap.
            i = next->first - 1; // the fields between hold what they show
            continue;
        }
        std::uint8_t* bytes = out + field.offset;
        // Compared as text, not as bytes: a position byte of 1 shows "0", so a change to "0" keeps
        // the 1 instead of writing 0.
        if (!change || change->text == fieldText(field, shown)) {
            if (!holdsShown) {
                std::memcpy(bytes, shown.data() + field.offset, field.width);
            }
            continue;
        }
        // A refusal does not end the loop, so the caller learns of all of them at once. Each one
        // keeps a pointer into `fields`, which must outlive the returned list.
        if (auto why = convert(field, change->text, bytes, longText)) {
            refusals.push_back({&field, readableExcerpt(change->text), std::move(*why)});
        }
    }
    // The only write to the caller's record. Coming after the last read of `shown`, it allows both
    // spans to be the same bytes.
    if (refusals.empty()) {
        std::copy(out, out + record.size(), record.begin());
    }
    return refusals;
}

std::span<const FieldSpec> fieldsOf(RecordKind kind) {
    switch (kind) {
    case RecordKind::Player:
        return playerFields();
    case RecordKind::Team:
        return teamFields();
    case RecordKind::Settings:
        // Falls through to the empty span, so findField gives null and nearestFieldNames gives
        // nothing for this kind.
        break;
    }
    return {};
}

namespace {

// Compares against the letters directly, so the locale plays no part and bytes of multi-byte UTF-8
// characters pass unchanged.
char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    // The sizes must be compared first: this form of std::equal reads as many characters from `b`
    // as `a` has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return lowerAscii(x) == lowerAscii(y);
           });
}

// The edits (a character put in, left out, changed, or two side by side swapped) that make `a`
// into `b`, letter case aside.
std::size_t editDistance(std::string_view a, std::string_view b) {
    const std::size_t n = b.size();
    // Three rows of the distance table are enough: the current one, the one above, and `before`,
    // two above, which only a swap needs.
    std::vector<std::size_t> before(n + 1), previous(n + 1), current(n + 1);
    for (std::size_t j = 0; j <= n; ++j) {
        // Turning an empty text into the first j characters of `b` takes j insertions.
        previous[j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (std::size_t j = 1; j <= n; ++j) {
            const bool same = lowerAscii(a[i - 1]) == lowerAscii(b[j - 1]);
            current[j] =
                std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (same ? 0 : 1)});
            // Two neighbours in reverse order cost one edit instead of two changes, so "paec" is
            // one away from "pace". The guards keep the indexes i - 2 and j - 2 in range.
            if (i > 1 && j > 1 && lowerAscii(a[i - 1]) == lowerAscii(b[j - 2]) &&
                lowerAscii(a[i - 2]) == lowerAscii(b[j - 1])) {
                current[j] = std::min(current[j], before[j - 2] + 1);
            }
        }
        // Moves the rows down without copying: the finished row becomes `previous`, the old
        // `previous` becomes `before`, and the oldest is reused as `current`, where it is
        // overwritten.
        std::swap(before, previous);
        std::swap(previous, current);
    }
    // The finished row was swapped into `previous`, so the answer is there; for an empty `a` it is
    // still the first row and gives n.
    return previous[n];
}

} // namespace

std::string lowerAsciiText(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = lowerAscii(c);
    }
    return out;
}

const FieldSpec* findField(RecordKind kind, std::string_view name) {
    for (const FieldSpec& field : fieldsOf(kind)) {
        if (equalIgnoringCase(field.name, name)) {
            return &field;
        }
    }
    return nullptr;
}

// The views returned refer to the text behind `candidates`, which must outlive them.
std::vector<std::string_view> nearestNames(std::string_view name,
                                           std::span<const std::string_view> candidates) {
    // A name longer than any candidate by far is no slip of the keyboard: nothing is looked up.
    if (name.empty() || name.size() > 64) {
        return {};
    }
    // One edit in a short name, two from five characters on, three from nine.
    const std::size_t allowed = name.size() < 5 ? 1 : name.size() < 9 ? 2 : 3;
    std::vector<std::pair<std::size_t, std::string_view>> near;
    for (const std::string_view candidate : candidates) {
        const std::size_t distance = editDistance(name, candidate);
        if (distance <= allowed) {
            near.emplace_back(distance, candidate);
        }
    }
    // A stable sort keeps equally near names in the order of `candidates`, so the same slip gives
    // the same suggestions.
    std::stable_sort(near.begin(), near.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // Only the nearest: a name one slip away from the typed one hides those two slips away.
    std::vector<std::string_view> names;
    for (const auto& [distance, candidate] : near) {
        // Distances 1, 1 and 2 give two names. near.front() exists here because the loop body runs
        // only when `near` has an entry.
        if (names.size() == 3 || distance > near.front().first) {
            break;
        }
        names.push_back(candidate);
    }
    return names;
}

std::vector<std::string_view> nearestFieldNames(RecordKind kind, std::string_view name) {
    std::vector<std::string_view> names;
    for (const FieldSpec& field : fieldsOf(kind)) {
        names.push_back(field.name);
    }
    // The result refers to the names in the field specs, not to the local vector, so it stays
    // valid after the return.
    return nearestNames(name, names);
}

std::string didYouMean(std::span<const std::string_view> names) {
    if (names.empty()) {
        return {};
    }
    std::string out = "; did you mean ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) {
            // The last name is joined by "or" and earlier ones by commas: "a", "b" or "c".
            out += i + 1 == names.size() ? " or " : ", ";
        }
        out += '"';
        out += names[i];
        out += '"';
    }
    out += '?';
    return out;
}

std::string noFieldMessage(RecordKind kind, std::string_view name) {
    // The typed name can be long or hold control characters, so the message quotes an excerpt; the
    // search below still uses the full name.
    const std::string start =
        "there is no field named \"" + readableExcerpt(name) + "\" in " + dataFileName(kind);
    const std::vector<std::string_view> near = nearestFieldNames(kind, name);
    if (near.empty()) {
        return start + " (the column names of export: caps, firstname, ...).";
    }
    return start + didYouMean(near);
}

} // namespace velmaro
