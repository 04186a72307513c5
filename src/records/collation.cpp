#include "records/collation.h"

#include <algorithm>
#include <array>

namespace velmaro::collation {

namespace {

// The weights of one byte's character: up to three at each level, 0 after the last.
struct Row {
    std::array<std::uint8_t, 3> primary;
    std::array<std::uint8_t, 3> secondary;
    std::array<std::uint8_t, 3> tertiary;
};

// Every byte's weights, made by tools/collationtable.cpp from the root collation of the Unicode
// Collation Algorithm (each level's weights renumbered from 1 in their order; the order of the
// texts is the same). Secondary 1 and tertiary 1 are those of a plain lower-case letter.
// clang-format off
constexpr std::array<Row, 256> kRows = {{
    {{}, {}, {}}, // 00 U+0000
    {{}, {}, {}}, // 01 U+0001
    {{}, {}, {}}, // 02 U+0002
    {{}, {}, {}}, // 03 U+0003
    {{}, {}, {}}, // 04 U+0004
    {{}, {}, {}}, // 05 U+0005
    {{}, {}, {}}, // 06 U+0006
    {{}, {}, {}}, // 07 U+0007
    {{}, {}, {}}, // 08 U+0008
    {{1}, {1}, {1}}, // 09 U+0009
    {{2}, {1}, {1}}, // 0A U+000A
    {{3}, {1}, {1}}, // 0B U+000B
    {{4}, {1}, {1}}, // 0C U+000C
    {{5}, {1}, {1}}, // 0D U+000D
    {{}, {}, {}}, // 0E U+000E
    {{}, {}, {}}, // 0F U+000F
    {{}, {}, {}}, // 10 U+0010
    {{}, {}, {}}, // 11 U+0011
    {{}, {}, {}}, // 12 U+0012
    {{}, {}, {}}, // 13 U+0013
    {{}, {}, {}}, // 14 U+0014
    {{}, {}, {}}, // 15 U+0015
    {{}, {}, {}}, // 16 U+0016
    {{}, {}, {}}, // 17 U+0017
    {{}, {}, {}}, // 18 U+0018
    {{}, {}, {}}, // 19 U+0019
    {{}, {}, {}}, // 1A U+001A
    {{}, {}, {}}, // 1B U+001B
    {{}, {}, {}}, // 1C U+001C
    {{}, {}, {}}, // 1D U+001D
    {{}, {}, {}}, // 1E U+001E
    {{}, {}, {}}, // 1F U+001F
    {{6}, {1}, {1}}, // 20 U+0020
    {{14}, {1}, {1}}, // 21 !
    {{26}, {1}, {1}}, // 22 "
    {{45}, {1}, {1}}, // 23 #
    {{76}, {1}, {1}}, // 24 $
    {{46}, {1}, {1}}, // 25 %
    {{44}, {1}, {1}}, // 26 &
    {{20}, {1}, {1}}, // 27 '
    {{32}, {1}, {1}}, // 28 (
    {{33}, {1}, {1}}, // 29 )
    {{41}, {1}, {1}}, // 2A *
    {{62}, {1}, {1}}, // 2B +
    {{11}, {1}, {1}}, // 2C ,
    {{8}, {1}, {1}}, // 2D -
    {{18}, {1}, {1}}, // 2E .
    {{42}, {1}, {1}}, // 2F /
    {{80}, {1}, {1}}, // 30 0
    {{81}, {1}, {1}}, // 31 1
    {{82}, {1}, {1}}, // 32 2
    {{83}, {1}, {1}}, // 33 3
    {{84}, {1}, {1}}, // 34 4
    {{85}, {1}, {1}}, // 35 5
    {{86}, {1}, {1}}, // 36 6
    {{87}, {1}, {1}}, // 37 7
    {{88}, {1}, {1}}, // 38 8
    {{89}, {1}, {1}}, // 39 9
    {{13}, {1}, {1}}, // 3A :
    {{12}, {1}, {1}}, // 3B ;
    {{66}, {1}, {1}}, // 3C <
    {{67}, {1}, {1}}, // 3D =
    {{68}, {1}, {1}}, // 3E >
    {{16}, {1}, {1}}, // 3F ?
    {{40}, {1}, {1}}, // 40 @
    {{90}, {1}, {5}}, // 41 A
    {{91}, {1}, {5}}, // 42 B
    {{92}, {1}, {5}}, // 43 C
    {{93}, {1}, {5}}, // 44 D
    {{94}, {1}, {5}}, // 45 E
    {{95}, {1}, {5}}, // 46 F
    {{97}, {1}, {5}}, // 47 G
    {{98}, {1}, {5}}, // 48 H
    {{99}, {1}, {5}}, // 49 I
    {{100}, {1}, {5}}, // 4A J
    {{101}, {1}, {5}}, // 4B K
    {{102}, {1}, {5}}, // 4C L
    {{103}, {1}, {5}}, // 4D M
    {{104}, {1}, {5}}, // 4E N
    {{105}, {1}, {5}}, // 4F O
    {{106}, {1}, {5}}, // 50 P
    {{107}, {1}, {5}}, // 51 Q
    {{108}, {1}, {5}}, // 52 R
    {{109}, {1}, {5}}, // 53 S
    {{110}, {1}, {5}}, // 54 T
    {{111}, {1}, {5}}, // 55 U
    {{112}, {1}, {5}}, // 56 V
    {{113}, {1}, {6}}, // 57 W
    {{114}, {1}, {5}}, // 58 X
    {{115}, {1}, {5}}, // 59 Y
    {{116}, {1}, {5}}, // 5A Z
    {{34}, {1}, {1}}, // 5B [
    {{43}, {1}, {1}}, // 5C U+005C
    {{35}, {1}, {1}}, // 5D ]
    {{54}, {1}, {1}}, // 5E ^
    {{7}, {1}, {1}}, // 5F _
    {{51}, {1}, {1}}, // 60 `
    {{90}, {1}, {1}}, // 61 a
    {{91}, {1}, {1}}, // 62 b
    {{92}, {1}, {1}}, // 63 c
    {{93}, {1}, {1}}, // 64 d
    {{94}, {1}, {1}}, // 65 e
    {{95}, {1}, {1}}, // 66 f
    {{97}, {1}, {1}}, // 67 g
    {{98}, {1}, {1}}, // 68 h
    {{99}, {1}, {1}}, // 69 i
    {{100}, {1}, {1}}, // 6A j
    {{101}, {1}, {1}}, // 6B k
    {{102}, {1}, {1}}, // 6C l
    {{103}, {1}, {1}}, // 6D m
    {{104}, {1}, {1}}, // 6E n
    {{105}, {1}, {1}}, // 6F o
    {{106}, {1}, {1}}, // 70 p
    {{107}, {1}, {1}}, // 71 q
    {{108}, {1}, {1}}, // 72 r
    {{109}, {1}, {1}}, // 73 s
    {{110}, {1}, {1}}, // 74 t
    {{111}, {1}, {1}}, // 75 u
    {{112}, {1}, {1}}, // 76 v
    {{113}, {1}, {1}}, // 77 w
    {{114}, {1}, {1}}, // 78 x
    {{115}, {1}, {1}}, // 79 y
    {{116}, {1}, {1}}, // 7A z
    {{36}, {1}, {1}}, // 7B {
    {{70}, {1}, {1}}, // 7C |
    {{37}, {1}, {1}}, // 7D }
    {{72}, {1}, {1}}, // 7E ~
    {{}, {}, {}}, // 7F U+007F
    {{79}, {1}, {1}}, // 80 €
    {{}, {}, {}}, // 81 U+0081
    {{23}, {1}, {1}}, // 82 ‚
    {{96}, {1}, {1}}, // 83 ƒ
    {{29}, {1}, {1}}, // 84 „
    {{18, 18, 18}, {1, 1, 1}, {4, 4, 4}}, // 85 …
    {{48}, {1}, {1}}, // 86 †
    {{49}, {1}, {1}}, // 87 ‡
    {{58}, {1}, {1}}, // 88 ˆ
    {{47}, {1}, {1}}, // 89 ‰
    {{109}, {1, 6}, {5, 1}}, // 8A Š
    {{24}, {1}, {1}}, // 8B ‹
    {{105, 94}, {2, 1}, {6, 7}}, // 8C Œ
    {{}, {}, {}}, // 8D U+008D
    {{116}, {1, 6}, {5, 1}}, // 8E Ž
    {{}, {}, {}}, // 8F U+008F
    {{}, {}, {}}, // 90 U+0090
    {{21}, {1}, {1}}, // 91 ‘
    {{22}, {1}, {1}}, // 92 ’
    {{27}, {1}, {1}}, // 93 “
    {{28}, {1}, {1}}, // 94 ”
    {{50}, {1}, {1}}, // 95 •
    {{9}, {1}, {1}}, // 96 –
    {{10}, {1}, {1}}, // 97 —
    {{53}, {1}, {1}}, // 98 ˜
    {{110, 103}, {1, 1}, {10, 10}}, // 99 ™
    {{109}, {1, 6}, {1, 1}}, // 9A š
    {{25}, {1}, {1}}, // 9B ›
    {{105, 94}, {2, 1}, {1, 3}}, // 9C œ
    {{}, {}, {}}, // 9D U+009D
    {{116}, {1, 6}, {1, 1}}, // 9E ž
    {{115}, {1, 8}, {5, 1}}, // 9F Ÿ
    {{6}, {1}, {9}}, // A0 U+00A0
    {{15}, {1}, {1}}, // A1 ¡
    {{75}, {1}, {1}}, // A2 ¢
    {{77}, {1}, {1}}, // A3 £
    {{74}, {1}, {1}}, // A4 ¤
    {{78}, {1}, {1}}, // A5 ¥
    {{71}, {1}, {1}}, // A6 ¦
    {{38}, {1}, {1}}, // A7 §
    {{56}, {1}, {1}}, // A8 ¨
    {{60}, {1}, {1}}, // A9 ©
    {{90}, {1}, {10}}, // AA ª
    {{30}, {1}, {1}}, // AB «
    {{69}, {1}, {1}}, // AC ¬
    {{}, {}, {}}, // AD U+00AD
    {{61}, {1}, {1}}, // AE ®
    {{55}, {1}, {1}}, // AF ¯
    {{59}, {1}, {1}}, // B0 °
    {{63}, {1}, {1}}, // B1 ±
    {{82}, {1}, {8}}, // B2 ²
    {{83}, {1}, {8}}, // B3 ³
    {{52}, {1}, {1}}, // B4 ´
    {{118}, {1}, {2}}, // B5 µ
    {{39}, {1}, {1}}, // B6 ¶
    {{19}, {1}, {1}}, // B7 ·
    {{57}, {1}, {1}}, // B8 ¸
    {{81}, {1}, {8}}, // B9 ¹
    {{105}, {1}, {10}}, // BA º
    {{31}, {1}, {1}}, // BB »
    {{81, 73, 84}, {1, 1, 1}, {11, 6, 11}}, // BC ¼
    {{81, 73, 82}, {1, 1, 1}, {11, 6, 11}}, // BD ½
    {{83, 73, 84}, {1, 1, 1}, {11, 6, 11}}, // BE ¾
    {{17}, {1}, {1}}, // BF ¿
    {{90}, {1, 4}, {5, 1}}, // C0 À
    {{90}, {1, 3}, {5, 1}}, // C1 Á
    {{90}, {1, 5}, {5, 1}}, // C2 Â
    {{90}, {1, 9}, {5, 1}}, // C3 Ã
    {{90}, {1, 8}, {5, 1}}, // C4 Ä
    {{90}, {1, 7}, {5, 1}}, // C5 Å
    {{90, 94}, {2, 1}, {6, 7}}, // C6 Æ
    {{92}, {1, 11}, {5, 1}}, // C7 Ç
    {{94}, {1, 4}, {5, 1}}, // C8 È
    {{94}, {1, 3}, {5, 1}}, // C9 É
    {{94}, {1, 5}, {5, 1}}, // CA Ê
    {{94}, {1, 8}, {5, 1}}, // CB Ë
    {{99}, {1, 4}, {5, 1}}, // CC Ì
    {{99}, {1, 3}, {5, 1}}, // CD Í
    {{99}, {1, 5}, {5, 1}}, // CE Î
    {{99}, {1, 8}, {5, 1}}, // CF Ï
    {{93}, {2}, {6}}, // D0 Ð
    {{104}, {1, 9}, {5, 1}}, // D1 Ñ
    {{105}, {1, 4}, {5, 1}}, // D2 Ò
    {{105}, {1, 3}, {5, 1}}, // D3 Ó
    {{105}, {1, 5}, {5, 1}}, // D4 Ô
    {{105}, {1, 9}, {5, 1}}, // D5 Õ
    {{105}, {1, 8}, {5, 1}}, // D6 Ö
    {{65}, {1}, {1}}, // D7 ×
    {{105}, {1, 10}, {5, 1}}, // D8 Ø
    {{111}, {1, 4}, {5, 1}}, // D9 Ù
    {{111}, {1, 3}, {5, 1}}, // DA Ú
    {{111}, {1, 5}, {5, 1}}, // DB Û
    {{111}, {1, 8}, {5, 1}}, // DC Ü
    {{115}, {1, 3}, {5, 1}}, // DD Ý
    {{117}, {1}, {6}}, // DE Þ
    {{109, 109}, {2, 1}, {1, 3}}, // DF ß
    {{90}, {1, 4}, {1, 1}}, // E0 à
    {{90}, {1, 3}, {1, 1}}, // E1 á
    {{90}, {1, 5}, {1, 1}}, // E2 â
    {{90}, {1, 9}, {1, 1}}, // E3 ã
    {{90}, {1, 8}, {1, 1}}, // E4 ä
    {{90}, {1, 7}, {1, 1}}, // E5 å
    {{90, 94}, {2, 1}, {1, 3}}, // E6 æ
    {{92}, {1, 11}, {1, 1}}, // E7 ç
    {{94}, {1, 4}, {1, 1}}, // E8 è
    {{94}, {1, 3}, {1, 1}}, // E9 é
    {{94}, {1, 5}, {1, 1}}, // EA ê
    {{94}, {1, 8}, {1, 1}}, // EB ë
    {{99}, {1, 4}, {1, 1}}, // EC ì
    {{99}, {1, 3}, {1, 1}}, // ED í
    {{99}, {1, 5}, {1, 1}}, // EE î
    {{99}, {1, 8}, {1, 1}}, // EF ï
    {{93}, {2}, {1}}, // F0 ð
    {{104}, {1, 9}, {1, 1}}, // F1 ñ
    {{105}, {1, 4}, {1, 1}}, // F2 ò
    {{105}, {1, 3}, {1, 1}}, // F3 ó
    {{105}, {1, 5}, {1, 1}}, // F4 ô
    {{105}, {1, 9}, {1, 1}}, // F5 õ
    {{105}, {1, 8}, {1, 1}}, // F6 ö
    {{64}, {1}, {1}}, // F7 ÷
    {{105}, {1, 10}, {1, 1}}, // F8 ø
    {{111}, {1, 4}, {1, 1}}, // F9 ù
    {{111}, {1, 3}, {1, 1}}, // FA ú
    {{111}, {1, 5}, {1, 1}}, // FB û
    {{111}, {1, 8}, {1, 1}}, // FC ü
    {{115}, {1, 3}, {1, 1}}, // FD ý
    {{117}, {1}, {1}}, // FE þ
    {{115}, {1, 8}, {1, 1}}, // FF ÿ
}};
// clang-format on

// A middle dot right after l or L is not punctuation but a mark on the l (the Catalan l·l): it
// weighs nothing on the first level, and an accent of its own above the others on the second.
constexpr Row kMiddleDotAfterL = {{}, {12}, {1}};
constexpr std::uint8_t kMiddleDot = 0xB7;

// Each level's weights by row (the 256 bytes, then the middle dot after l), each list ending
// with 0.
using Level = std::array<std::array<std::uint8_t, 4>, 257>;

constexpr std::array<Level, 3> makeLevels() {
    std::array<Level, 3> levels{};
    for (std::size_t r = 0; r < 257; ++r) {
        const Row& row = r < 256 ? kRows[r] : kMiddleDotAfterL;
        for (std::size_t k = 0; k < 3; ++k) {
            levels[0][r][k] = row.primary[k];
            levels[1][r][k] = row.secondary[k];
            levels[2][r][k] = row.tertiary[k];
        }
    }
    return levels;
}

constexpr std::array<Level, 3> kLevels = makeLevels();

// Each level's weight of the bytes that have exactly one there whatever comes before them (most
// bytes: a letter, accented or not, has one primary weight), 0 for the others.
using Single = std::array<std::uint8_t, 256>;

constexpr std::array<Single, 3> makeSingles() {
    std::array<Single, 3> singles{};
    for (std::size_t level = 0; level < 3; ++level) {
        for (std::size_t byte = 0; byte < 256; ++byte) {
            const auto& weights = kLevels[level][byte];
            if (byte != kMiddleDot && weights[0] != 0 && weights[1] == 0) {
                singles[level][byte] = weights[0];
            }
        }
    }
    return singles;
}

constexpr std::array<Single, 3> kSingles = makeSingles();

// The weights of one level of a text from its byte `from` on, one after the other; 0 after the
// last. (A byte's weights depend on it and the byte before it alone.)
class Weights {
public:
    Weights(const Level& level, std::string_view text, std::size_t from = 0)
        : level_(level), text_(reinterpret_cast<const std::uint8_t*>(text.data())),
          size_(text.size()), at_(from) {}

    std::uint8_t next() {
        while (at_ < size_) {
            const std::uint8_t weight = level_[row()][k_];
            if (weight != 0) {
                ++k_;
                return weight;
            }
            ++at_;
            k_ = 0;
        }
        return 0;
    }

private:
    std::size_t row() const {
        const std::uint8_t byte = text_[at_];
        if (byte == kMiddleDot && at_ > 0 && (text_[at_ - 1] | 0x20) == 'l') {
            return 256;
        }
        return byte;
    }

    const Level& level_;
    const std::uint8_t* text_;
    std::size_t size_;
    std::size_t at_;
    std::size_t k_ = 0;
};

int compareLevel(std::size_t level, std::string_view a, std::string_view b, std::size_t from) {
    // As long as both have bytes of one weight, byte by byte; then weight by weight.
    const Single& single = kSingles[level];
    std::size_t at = from;
    for (; at < a.size() && at < b.size(); ++at) {
        const std::uint8_t wa = single[std::uint8_t(a[at])];
        const std::uint8_t wb = single[std::uint8_t(b[at])];
        if (wa == 0 || wb == 0) {
            break;
        }
        if (wa != wb) {
            return wa < wb ? -1 : 1;
        }
    }
    Weights x(kLevels[level], a, at);
    Weights y(kLevels[level], b, at);
    for (;;) {
        const std::uint8_t wx = x.next();
        const std::uint8_t wy = y.next();
        if (wx != wy) {
            return wx < wy ? -1 : 1;
        }
        if (wx == 0) {
            return 0;
        }
    }
}

} // namespace

int compare(std::string_view a, std::string_view b) {
    // The bytes both texts begin with give both the same weights: each level is compared from the
    // first byte that differs.
    const auto from =
        std::size_t(std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin());
    if (from == a.size() && from == b.size()) {
        return 0;
    }
    for (std::size_t level = 0; level < kLevels.size(); ++level) {
        if (const int order = compareLevel(level, a, b, from)) {
            return order;
        }
    }
    if (from == a.size() || from == b.size()) {
        return from == a.size() ? -1 : 1;
    }
    return std::uint8_t(a[from]) < std::uint8_t(b[from]) ? -1 : 1;
}

std::uint64_t primaryKey(std::string_view text, int count) {
    const Single& single = kSingles[0];
    std::uint64_t key = 0;
    int filled = 0;
    std::size_t at = 0;
    for (; filled < count && at < text.size(); ++at, ++filled) {
        const std::uint8_t weight = single[std::uint8_t(text[at])];
        if (weight == 0) {
            break;
        }
        key = key << 8 | weight;
    }
    Weights weights(kLevels[0], text, at);
    for (; filled < count; ++filled) {
        key = key << 8 | weights.next();
    }
    return key;
}

} // namespace velmaro::collation
