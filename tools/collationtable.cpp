// Makes the weights table of src/records/collation.cpp from ICU's root collation (the Unicode
// Collation Algorithm's default order as CLDR's root locale gives it), and checks the comparison
// that the table gives against ICU's own over millions of texts.
//
// Not part of the build, and the editor never uses ICU: run it by hand when the table is to be
// made again (with another ICU, say), and put its rows into kRows and kMiddleDotAfterL.
//
//   g++ -std=c++20 -O2 tools/collationtable.cpp $(pkg-config --cflags --libs icu-i18n icu-uc)
//   ./a.out > rows.txt   # the rows of the 256 bytes, then the middle dot after l; the check's
//                        # result on stderr
//
// It ends with a failure when the check finds a text pair that the table orders otherwise than
// ICU (both at tertiary strength).

#include <unicode/coleitr.h>
#include <unicode/tblcoll.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

// The record character set (src/records/charset.cpp): Windows-1252, the five unassigned bytes
// standing for the control characters of the same number.
constexpr std::array<char32_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char32_t toChar(int byte) {
    return byte >= 0x80 && byte <= 0x9F ? kHigh[std::size_t(byte - 0x80)] : char32_t(byte);
}

icu::UnicodeString unicodeOf(const std::string& bytes) {
    icu::UnicodeString text;
    for (const char c : bytes) {
        text.append(UChar32(toChar(std::uint8_t(c))));
    }
    return text;
}

// Row 256: a middle dot right after l or L, which the root collation takes with the l as one
// contraction (the Catalan l·l).
constexpr int kMiddleDotAfterL = 256;

// Each level's weights per row, renumbered from 1, each list ending with 0.
using Table = std::array<std::array<std::array<std::uint8_t, 4>, 257>, 3>;

struct Element {
    int primary, secondary, tertiary;
};

// The collation elements of a text, from ICU's iterator. A tertiary weight's top two bits carry
// the case, which the tertiary level does not compare (it has the case in its weights already).
std::vector<Element> elementsOf(icu::RuleBasedCollator& collator, const icu::UnicodeString& text) {
    std::unique_ptr<icu::CollationElementIterator> it(
        collator.createCollationElementIterator(text));
    std::vector<Element> elements;
    UErrorCode status = U_ZERO_ERROR;
    for (std::int32_t ce; (ce = it->next(status)) != icu::CollationElementIterator::NULLORDER;) {
        if (ce == 0) {
            continue; // ignorable
        }
        elements.push_back({icu::CollationElementIterator::primaryOrder(ce),
                            icu::CollationElementIterator::secondaryOrder(ce),
                            icu::CollationElementIterator::tertiaryOrder(ce) & 0x3F});
    }
    return elements;
}

int row(const std::string& text, std::size_t i) {
    const auto byte = std::uint8_t(text[i]);
    return byte == 0xB7 && i > 0 && (std::uint8_t(text[i - 1]) | 0x20) == 'l' ? kMiddleDotAfterL
                                                                              : byte;
}

// The comparison collation.cpp makes of the table, without the last tie-break by bytes.
int compareLevels(const Table& table, const std::string& a, const std::string& b) {
    for (const auto& level : table) {
        std::size_t i = 0, j = 0, k = 0, l = 0;
        for (;;) {
            std::uint8_t wa = 0, wb = 0;
            for (; i < a.size(); ++i, k = 0) {
                if ((wa = level[std::size_t(row(a, i))][k]) != 0) {
                    ++k;
                    break;
                }
            }
            for (; j < b.size(); ++j, l = 0) {
                if ((wb = level[std::size_t(row(b, j))][l]) != 0) {
                    ++l;
                    break;
                }
            }
            if (wa != wb) {
                return wa < wb ? -1 : 1;
            }
            if (wa == 0) {
                break;
            }
        }
    }
    return 0;
}

std::string listed(const std::array<std::uint8_t, 4>& weights) {
    std::string text = "{";
    for (std::size_t k = 0; k < 3 && weights[k] != 0; ++k) {
        text += (k ? ", " : "") + std::to_string(weights[k]);
    }
    return text + "}";
}

} // namespace

int main() {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RuleBasedCollator> collator(dynamic_cast<icu::RuleBasedCollator*>(
        icu::Collator::createInstance(icu::Locale::getRoot(), status)));
    if (U_FAILURE(status) || !collator) {
        std::fprintf(stderr, "no root collator: %s\n", u_errorName(status));
        return 1;
    }
    collator->setStrength(icu::Collator::TERTIARY);

    // Every row's elements; the middle dot after l is what "l·" has beyond the l.
    std::array<std::vector<Element>, 257> elements;
    for (int byte = 1; byte < 256; ++byte) {
        elements[std::size_t(byte)] =
            elementsOf(*collator, icu::UnicodeString(UChar32(toChar(byte))));
    }
    {
        const std::vector<Element> l = elementsOf(*collator, icu::UnicodeString(u"l\u00B7"));
        // The l, then a secondary weight of two bytes that the iterator splits in two elements.
        if (l.size() != 3 || l[1].primary != 0 || l[2].primary != 0 ||
            (l[2].tertiary & 0x3F) != 0) {
            std::fprintf(stderr, "unexpected elements of l with a middle dot\n");
            return 1;
        }
        elements[kMiddleDotAfterL] = {{0, l[1].secondary << 8 | l[2].secondary, 5}};
    }

    // Each level's weights in their order, renumbered from 1. Secondaries of one byte compare
    // below every two-byte one (a sort key holds their bytes).
    std::array<std::set<int>, 3> weights;
    auto wide = [](int secondary) { return secondary < 0x100 ? secondary << 8 : secondary; };
    for (const auto& list : elements) {
        for (const Element& e : list) {
            if (e.primary) {
                weights[0].insert(e.primary);
            }
            if (e.secondary) {
                weights[1].insert(wide(e.secondary));
            }
            if (e.tertiary) {
                weights[2].insert(e.tertiary);
            }
        }
    }
    auto renumbered = [&](int level, int weight) {
        return std::uint8_t(std::distance(weights[std::size_t(level)].begin(),
                                          weights[std::size_t(level)].find(weight)) +
                            1);
    };
    Table table{};
    for (std::size_t r = 0; r < elements.size(); ++r) {
        std::array<std::size_t, 3> count{};
        for (const Element& e : elements[r]) {
            const std::array<int, 3> levels = {e.primary, wide(e.secondary), e.tertiary};
            for (std::size_t level = 0; level < 3; ++level) {
                if (levels[level] != 0) {
                    if (count[level] == 3) {
                        std::fprintf(stderr, "row %zu has more than three weights\n", r);
                        return 1;
                    }
                    table[level][r][count[level]++] = renumbered(int(level), levels[level]);
                }
            }
        }
    }

    // The check: every pair of single characters, then random texts over every byte and over
    // letters that tie on some levels, many of them pairs that differ in one place.
    long checked = 0, wrong = 0;
    auto check = [&](const std::string& a, const std::string& b) {
        ++checked;
        UErrorCode error = U_ZERO_ERROR;
        const int icu = collator->compare(unicodeOf(a), unicodeOf(b), error);
        const int ours = compareLevels(table, a, b);
        if ((icu > 0) - (icu < 0) != ours && wrong++ < 20) {
            std::fprintf(stderr, "ICU says %d, the table %d:", icu, ours);
            for (const char c : a + '|' + b) {
                std::fprintf(stderr, " %02X", std::uint8_t(c));
            }
            std::fprintf(stderr, "\n");
        }
    };
    for (int a = 1; a < 256; ++a) {
        for (int b = 1; b < 256; ++b) {
            check(std::string(1, char(a)), std::string(1, char(b)));
        }
    }
    const std::string letters = "aAoOsSeEzZlL\xB7\xB7 \xD6\xF6\x8A\x9A\xDF\xE9\xC9\xE1\xE6\xC6\x9C"
                                "\x8C\xAA\xBA\x99\xF0\xD0\xFE\xDE-'.\xB2\xB9\xBD\x85\xA0\x01\xAD";
    std::mt19937 random(7);
    for (int i = 0; i < 3000000; ++i) {
        const bool anyByte = i % 3 == 0;
        auto character = [&] {
            return anyByte ? char(1 + random() % 255) : letters[random() % letters.size()];
        };
        auto text = [&] {
            std::string t;
            for (std::size_t n = random() % 6; n > 0; --n) {
                t.push_back(character());
            }
            return t;
        };
        const std::string a = text();
        std::string b = a;
        if (i % 2 == 0) {
            b = text();
        } else if (!b.empty()) {
            b[random() % b.size()] = character();
        }
        check(a, b);
    }
    std::fprintf(stderr,
                 "ICU %s: %zu primary, %zu secondary, %zu tertiary weights; %ld pairs "
                 "checked, %ld ordered otherwise\n",
                 U_ICU_VERSION, weights[0].size(), weights[1].size(), weights[2].size(), checked,
                 wrong);

    for (int byte = 0; byte < 257; ++byte) {
        const char32_t ch = byte == kMiddleDotAfterL ? U'\u00B7' : toChar(byte);
        std::printf("    {%s, %s, %s}, // ", listed(table[0][std::size_t(byte)]).c_str(),
                    listed(table[1][std::size_t(byte)]).c_str(),
                    listed(table[2][std::size_t(byte)]).c_str());
        if (byte == kMiddleDotAfterL) {
            std::printf("middle dot after l\n");
        } else if (ch < 0x21 || (ch >= 0x7F && ch <= 0xA0) || ch == 0xAD || ch == '\\') {
            std::printf("%02X U+%04X\n", byte, unsigned(ch));
        } else {
            std::string utf8;
            icu::UnicodeString(UChar32(ch)).toUTF8String(utf8);
            std::printf("%02X %s\n", byte, utf8.c_str());
        }
    }
    return wrong == 0 ? 0 : 1;
}
