/*
 * Parses by recursive descent: parseJson() sets a Reader on the text, value() chooses the branch
 * from the next character and calls itself for items and members, and document() accepts the
 * result only if nothing but blanks follows. The methods share one position, at_, which only moves
 * forward. A failure at any depth comes back as an empty optional and ends the whole parse, so the
 * position is not restored. The Reader merely views the text, while the finished tree owns copies
 * of its strings.
 */
#pragma once

// A reader of JSON text (RFC 8259) for the tests of what the tools write: the values as a tree,
// the members of an object in their order. Plain C++, header only.

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace testsupport {

// Only the fields that belong to `kind` are filled; the others keep their defaults, so check
// `kind` before reading one.
struct Json {
    enum class Kind { Null, Boolean, Number, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    std::string number; // as written
    std::string text;   // a string, UTF-8
    std::vector<Json> items;
    // Repeated names are all kept, and member() returns the first of them.
    std::vector<std::pair<std::string, Json>> members;

    // The member named `name` of an object; null when there is none.
    const Json* member(std::string_view name) const {
        for (const auto& [key, value] : members) {
            if (key == name) {
                return &value;
            }
        }
        return nullptr;
    }
    // A number's whole value; nothing for a fraction or another kind of value.
    std::optional<std::int64_t> integer() const {
        std::int64_t value = 0;
        const char* end = number.data() + number.size();
        const auto [stop, error] = std::from_chars(number.data(), end, value);
        // The conversion must use up every character: 12 gives 12, but 1.5 stops at the point and
        // 1e3 at the e, so both give nothing. A value beyond 64 bits gives an error, and so does
        // the empty `number` of other kinds.
        if (kind != Kind::Number || error != std::errc() || stop != end) {
            return std::nullopt;
        }
        return value;
    }
};

namespace jsondetail {

class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    std::optional<Json> document() {
        // The new variable already hides the method of the same name in its own initializer, hence
        // this->.
        std::optional<Json> value = this->value();
        skipBlanks();
        // Text left after the value makes the whole input invalid, as in "1 2".
        if (!value || at_ != text_.size()) {
            return std::nullopt;
        }
        return value;
    }

private:
    std::optional<Json> value() {
        skipBlanks();
        if (at_ == text_.size()) {
            return std::nullopt;
        }
        Json json;
        const char c = text_[at_];
        if (c == '{') {
            json.kind = Json::Kind::Object;
            ++at_;
            // The empty object is settled here because the loop below demands a member after the
            // brace and after each comma; that is also why {"a":1,} is refused.
            if (next('}')) {
                return json;
            }
            do {
                // string() expects its quote at once, so blanks before a key must be skipped here;
                // value() skips its own.
                skipBlanks();
                std::optional<std::string> key = string();
                if (!key || !next(':')) {
                    return std::nullopt;
                }
                std::optional<Json> member = value();
                if (!member) {
                    return std::nullopt;
                }
                json.members.emplace_back(std::move(*key), std::move(*member));
            } while (next(','));
            return next('}') ? std::optional<Json>(std::move(json)) : std::nullopt;
        }
        if (c == '[') {
            json.kind = Json::Kind::Array;
            ++at_;
            if (next(']')) {
                return json;
            }
            // After a comma value() must find an item, so [1,] fails: the bracket falls through to
            // number(), which sees no digit.
            do {
                std::optional<Json> item = value();
                if (!item) {
                    return std::nullopt;
                }
                json.items.push_back(std::move(*item));
            } while (next(','));
            return next(']') ? std::optional<Json>(std::move(json)) : std::nullopt;
        }
        if (c == '"') {
            std::optional<std::string> text = string();
            if (!text) {
                return std::nullopt;
            }
            json.kind = Json::Kind::String;
            json.text = std::move(*text);
            return json;
        }
        for (const auto& [word, kind, truth] : {std::tuple{"true", Json::Kind::Boolean, true},
                                                std::tuple{"false", Json::Kind::Boolean, false},
                                                std::tuple{"null", Json::Kind::Null, false}}) {
            // The word's end is not checked here. In "truex" the word is taken, and the x then
            // fails the caller, which expects a comma, a closing bracket or the end.
            if (text_.substr(at_).starts_with(word)) {
                at_ += std::string_view(word).size();
                json.kind = kind;
                json.boolean = truth;
                return json;
            }
        }
        // Whatever starts none of the above must be a number, so an unknown character is refused
        // there.
        return number();
    }

    // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
    std::optional<Json> number() {
        const std::size_t start = at_;
        // Blanks are not skipped inside a number, so "- 1" is refused.
        next('-', false);
        const std::size_t first = at_;
        const std::size_t whole = digits();
        // A zero may stand alone but not lead: "0" has one digit and passes, "012" has three and
        // fails, and a lone minus has none.
        if (whole == 0 || (whole > 1 && text_[first] == '0')) {
            return std::nullopt;
        }
        if (next('.', false) && digits() == 0) {
            return std::nullopt;
        }
        if (next('e', false) || next('E', false)) {
            // At most one sign is taken, so 1e+5 passes and 1e+-5 fails for want of digits.
            if (!next('+', false)) {
                next('-', false);
            }
            if (digits() == 0) {
                return std::nullopt;
            }
        }
        Json json;
        json.kind = Json::Kind::Number;
        json.number = std::string(text_.substr(start, at_ - start));
        return json;
    }

    // Takes the digits that come next and returns how many; zero is a valid answer that the
    // callers judge.
    std::size_t digits() {
        const std::size_t start = at_;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
            ++at_;
        }
        return at_ - start;
    }

    // Copies plain characters and decodes escapes until the closing quote; reaching the end of the
    // text without one gives nothing.
    std::optional<std::string> string() {
        if (!next('"', false)) {
            return std::nullopt;
        }
        std::string text;
        while (at_ < text_.size()) {
            const char c = text_[at_++];
            if (c == '"') {
                return text;
            }
            // Control characters must be escaped. Without the cast, a signed char would make the
            // bytes of non-ASCII UTF-8 negative, and they would be refused as well.
            if (static_cast<unsigned char>(c) < 0x20) {
                return std::nullopt;
            }
            if (c != '\\') {
                text.push_back(c);
                continue;
            }
            if (at_ == text_.size()) {
                return std::nullopt;
            }
            const char escaped = text_[at_++];
            if (const std::optional<char> plain = unescaped(escaped)) {
                text.push_back(*plain);
                continue;
            }
            if (escaped != 'u') {
                return std::nullopt;
            }
            std::optional<char32_t> unit = hex4();
            if (!unit) {
                return std::nullopt;
            }
            char32_t code = *unit;
            if (code >= 0xD800 && code < 0xDC00) { // a pair of surrogates
                if (!text_.substr(at_).starts_with("\\u")) {
                    return std::nullopt;
                }
                at_ += 2;
                const std::optional<char32_t> low = hex4();
                if (!low || *low < 0xDC00 || *low >= 0xE000) {
                    return std::nullopt;
                }
                code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
            } else if (code >= 0xDC00 && code < 0xE000) {
                // A low surrogate with no high one before it stands for no character.
                return std::nullopt;
            }
            appendUtf8(text, code);
        }
        return std::nullopt;
    }

    // The character of a two-character escape (\n); nothing for another.
    static std::optional<char> unescaped(char c) {
        switch (c) {
        case '"':
        case '\\':
        case '/':
            return c;
        case 'b':
            return '\b';
        case 'f':
            return '\f';
        case 'n':
            return '\n';
        case 'r':
            return '\r';
        case 't':
            return '\t';
        default:
            return std::nullopt;
        }
    }

    std::optional<char32_t> hex4() {
        // Checked first, so that begin + 4 stays within the text; at_ never passes the size, so
        // the subtraction can not wrap.
        if (text_.size() - at_ < 4) {
            return std::nullopt;
        }
        std::uint32_t value = 0;
        const char* begin = text_.data() + at_;
        const auto [stop, error] = std::from_chars(begin, begin + 4, value, 16);
        // from_chars stops at the first character that is no hex digit, so "12G4" ends after two
        // and is refused. It takes no sign or 0x prefix either.
        if (error != std::errc() || stop != begin + 4) {
            return std::nullopt;
        }
        at_ += 4;
        return char32_t(value);
    }

    // Expects a code up to 0x10FFFF that is no surrogate, which string() ensures. The first byte
    // tells the length and each later one carries six bits: 0x20AC becomes E2 82 AC.
    static void appendUtf8(std::string& text, char32_t code) {
        if (code < 0x80) {
            text.push_back(char(code));
        } else if (code < 0x800) {
            text.push_back(char(0xC0 | (code >> 6)));
            text.push_back(char(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            text.push_back(char(0xE0 | (code >> 12)));
            text.push_back(char(0x80 | ((code >> 6) & 0x3F)));
            text.push_back(char(0x80 | (code & 0x3F)));
        } else {
            text.push_back(char(0xF0 | (code >> 18)));
            text.push_back(char(0x80 | ((code >> 12) & 0x3F)));
            text.push_back(char(0x80 | ((code >> 6) & 0x3F)));
            text.push_back(char(0x80 | (code & 0x3F)));
        }
    }

    // These four are the only blanks JSON allows, so a locale's wider idea of space must not be
    // used here.
    void skipBlanks() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' ||
                                      text_[at_] == '\n' || text_[at_] == '\r')) {
            ++at_;
        }
    }

    // Takes `c` when it comes next (after blanks, unless `blanksFirst` is false).
    bool next(char c, bool blanksFirst = true) {
        // Inside strings and numbers a blank is significant, so string() and number() pass false.
        if (blanksFirst) {
            skipBlanks();
        }
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

} // namespace jsondetail

// The value that `text` holds; nothing when it is not JSON.
inline std::optional<Json> parseJson(std::string_view text) {
    // The Reader lives only for this call; the tree it returns does not refer to it or to `text`.
    return jsondetail::Reader(text).document();
}

} // namespace testsupport
