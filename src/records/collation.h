#pragma once

#include <cstdint>
#include <string_view>

namespace velmaro::collation {

// The order in which people read record texts (bytes of the 8-bit character set,
// records/charset.h): the root order of the Unicode Collation Algorithm (its default table, as
// CLDR's root locale gives it) over the characters the character set holds, built into a table of
// three levels of weights per byte.
//
//  - Primary: letters, digits, punctuation and symbols. An accented letter weighs as its letter
//    (Ö as O, Š as S, é as e), some characters as more than one (ß as ss, æ as ae, œ as oe, ½ as
//    1⁄2, … as three full stops); spaces and punctuation come before symbols, symbols before
//    digits, digits before letters. Control characters and the soft hyphen weigh nothing.
//  - Secondary: the accents, which count only where the letters of the whole texts tie: Oberg,
//    Öberg, Obergs.
//  - Tertiary: letter case (lower before upper) and variants such as ª or ².
//
// Texts are compared level by level over the whole text; texts equal on all three levels are put
// in the order of their bytes, so the order is total: only equal bytes compare equal.

// Less than zero when `a` comes before `b`, zero when their bytes are equal, more than zero when it
// comes after.
int compare(std::string_view a, std::string_view b);

inline bool less(std::string_view a, std::string_view b) {
    return compare(a, b) < 0;
}

// The first `count` (at most 8) primary weights of a text, one byte each, the first in the
// highest of those bytes, padded with 0 after the text's last weight. Texts whose keys differ
// compare as their keys do; texts with equal keys need compare().
std::uint64_t primaryKey(std::string_view text, int count);

} // namespace velmaro::collation
