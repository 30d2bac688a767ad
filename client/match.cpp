#include "match.h"

#include <algorithm>
#include <cstring>

#include "letters.h"

namespace kor {

namespace {

// The search explores, from the pair (0, 0), a tree whose nodes are a current pair (p, n) and
// the number s of alternatives pending on the stack. A star with fewer than 49 pending has up
// to three children: it takes exactly the other text's character (s + 2, both alternatives
// pending), takes nothing (s + 1) or takes the character and goes on taking (s); with 49 or
// more pending only the first, at unchanged s. The search stops only at a match or when the
// tree is exhausted, so its result is whether some node of the tree is a match, and the
// outcome below a node depends on (p, n, s) alone. Filling that function in for every pair,
// from the texts' ends backwards, takes time proportional to the product of the lengths
// instead of the tree's size, which grows exponentially with the number of stars.
//
// The outcome is monotone in s: with fewer alternatives pending every star keeps at least the
// choices it had, and its children keep fewer pending too, so fewer never lose a match. A cell
// therefore holds, for one pair, the largest s from 0 to 49 at which the search below the pair
// matches, or -1 when it matches at none; s above 49 behaves as 49 (no alternative recorded).
using Cell = int;

constexpr Cell kBound = 49;
constexpr Cell kNone = -1;

// A star below the bound takes exactly the other text's character (two more pending), takes
// nothing (one more) or takes the character and goes on (as many): s matches when s + 2 <= both,
// s + 1 <= nothing or s <= goesOn. At the bound it only takes exactly the character, so 49
// matches only when `both` does at 49, and then every s does.
Cell Star(Cell both, Cell nothing, Cell goesOn) {
    if (both == kBound) return kBound;
    Cell deepest = std::max(std::max(both - 2, nothing - 1), goesOn);
    return std::max(kNone, std::min(kBound - 1, deepest));
}

// Two characters other than stars that the search lets pass.
bool Compatible(char a, char b) { return a == '?' || b == '?' || UpperLetter(a) == UpperLetter(b); }

// The cell of (p, n) from its successors: both (p + 1, n + 1), pattern (p + 1, n), name
// (p, n + 1).
Cell Combine(char a, char b, Cell both, Cell pattern, Cell name) {
    if (a == '*') return b == '\0' ? std::min(pattern, kBound - 1) : Star(both, pattern, name);
    if (b == '*') return a == '\0' ? std::min(name, kBound - 1) : Star(both, name, pattern);
    if (a == '\0' || b == '\0') return a == b ? kBound : kNone;
    return Compatible(a, b) ? both : kNone;
}

// Whether the texts match when every star may take any run of characters, which is the search
// without its bound, for a name without stars. Greedy: a star first takes nothing, and a
// mismatch goes back only to the last star, which then takes one character more; a match
// found that way exists whenever any does, and the search with its bound finds a subset of
// those.
bool MatchesWithoutBound(const char *pattern, const char *name) {
    const char *p = pattern, *n = name, *afterStar = nullptr, *resume = nullptr;
    while (*n != '\0') {
        if (*p == '*') {
            afterStar = ++p;
            resume = n;
        } else if (*p != '\0' && Compatible(*p, *n)) {
            ++p;
            ++n;
        } else if (afterStar != nullptr) {
            p = afterStar;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (*p == '*') ++p;
    return *p == '\0';
}

// The bound never binds with this many stars or fewer: on the search's current path, a star
// leaves at most two alternatives pending (take nothing, go on taking), and only at its last
// pair, since going on taking is tried after both others. So at most 2 * 24 = 48 are pending
// when the last of 25 stars is met, and every star records its alternatives.
constexpr size_t kStarsWithinBound = 25;

// The table for a name without stars, filled in only where a match can pass: each character of
// the pattern other than a star takes one of the name's, so a pair (p, n) on a match has n at
// least the `literals` before p and leaves at least those from p on. That band is as wide at
// every p, `width` + 1 = the name's length - `literals` + 1 pairs, and it moves down by one
// with each such character; the cells just outside it read as kNone.
bool MatchWithinBand(const char *pattern, size_t patternLength, const char *name,
                     size_t nameLength, size_t literals) {
    Cell rows[2][kMatchNameMax + 2];
    Cell *after = rows[0], *row = rows[1];
    size_t width = nameLength - literals, low = literals;
    // The pattern's end matches only the name's end.
    for (size_t n = low; n < nameLength; ++n) after[n] = kNone;
    after[nameLength] = kBound;
    after[nameLength + 1] = kNone;
    if (low > 0) after[low - 1] = kNone;
    for (size_t p = patternLength; p-- > 0;) {
        if (pattern[p] != '*') --low;
        size_t high = low + width;
        row[high + 1] = kNone;
        for (size_t n = high + 1; n-- > low;)
            row[n] = Combine(pattern[p], name[n], after[n + 1], after[n], row[n + 1]);
        if (low > 0) row[low - 1] = kNone;
        Cell *done = row;
        row = after;
        after = done;
    }
    return after[0] >= 0;
}

}  // namespace

// With a name without stars (the drive names the fence compares), each character of the
// pattern other than a star takes exactly one character of the name, those before the first
// star its first ones and those after the last star its last ones. A pattern that cannot do
// so, or that does not match even without the bound, is answered at once; one whose stars are
// too few for the bound to bind is answered by the greedy match, any other by the table
// within the band those characters leave.
bool MatchWildcards(const char *pattern, const char *name) {
    size_t nameLength = std::strlen(name);
    if (nameLength > kMatchNameMax) return false;
    if (std::strchr(name, '*') != nullptr) return MatchWildcardsByTable(pattern, name);
    size_t patternLength = std::strlen(pattern), stars = 0, head = patternLength, tail = 0;
    for (size_t p = 0; p < patternLength; ++p) {
        if (pattern[p] != '*') continue;
        if (stars++ == 0) head = p;
        tail = patternLength - p - 1;
    }
    if (patternLength - stars > nameLength) return false;
    for (size_t p = 0; p < head; ++p)
        if (!Compatible(pattern[p], name[p])) return false;
    if (stars == 0) return patternLength == nameLength;
    for (size_t t = 1; t <= tail; ++t)
        if (!Compatible(pattern[patternLength - t], name[nameLength - t])) return false;
    if (!MatchesWithoutBound(pattern, name)) return false;
    return stars <= kStarsWithinBound ||
           MatchWithinBand(pattern, patternLength, name, nameLength, patternLength - stars);
}

bool MatchWildcardsByTable(const char *pattern, const char *name) {
    size_t nameLength = std::strlen(name);
    if (nameLength > kMatchNameMax) return false;
    // Two rows over the name: the pattern position after this one, and this one.
    Cell rows[2][kMatchNameMax + 2] = {};
    Cell *after = rows[0], *row = rows[1];
    for (size_t p = std::strlen(pattern) + 1; p-- > 0;) {
        for (size_t n = nameLength + 1; n-- > 0;)
            row[n] = Combine(pattern[p], name[n], after[n + 1], after[n], row[n + 1]);
        Cell *done = row;
        row = after;
        after = done;
    }
    return after[0] >= 0;
}

const char *DecidingItem(const char *name, char *list) {
    char *start = list;
    while (*start == ',') ++start;
    char *end = start + std::strlen(start);
    for (char *c = start; c < end; ++c) {
        if (*c == ',') *c = '\0';
    }
    // From the last item back, the first whose pattern matches decides.
    for (char *c = end; c > start;) {
        if (*--c == '\0') continue;
        char *item = c;
        while (item > start && item[-1] != '\0') --item;
        if (MatchWildcards(item[0] == '-' ? item + 1 : item, name)) return item;
        c = item;
    }
    return nullptr;
}

bool MatchPatternList(const char *name, char *list) {
    const char *item = DecidingItem(name, list);
    return item != nullptr && item[0] != '-';
}

}  // namespace kor
