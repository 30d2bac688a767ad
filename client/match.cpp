#include "match.h"

#include <cstdint>
#include <cstring>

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
// A cell holds, for one pair, bit s for every s from 0 to 49: whether the search below the
// pair matches with s pending. s above 49 behaves as 49 (no alternative is recorded).
using Cell = uint64_t;

constexpr int kBound = 49;
constexpr Cell kAnyDepth = (Cell(1) << (kBound + 1)) - 1;
constexpr Cell kAtBound = Cell(1) << kBound;
constexpr Cell kBelowBound = kAtBound - 1;

// The cell as seen from a parent k alternatives shallower: bit s is bit min(s + k, 49).
Cell Deeper(Cell cell, int k) {
    Cell shifted = cell >> k;
    if (cell & kAtBound) shifted |= kAnyDepth & ~(kAnyDepth >> k);
    return shifted;
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The cell of (p, n) from its successors: both (p + 1, n + 1), pattern (p + 1, n), name
// (p, n + 1).
Cell Combine(char a, char b, Cell both, Cell pattern, Cell name) {
    if (a == '*') {
        if (b == '\0') return pattern & kBelowBound;
        return ((Deeper(both, 2) | Deeper(pattern, 1) | name) & kBelowBound) | (both & kAtBound);
    }
    if (b == '*') {
        if (a == '\0') return name & kBelowBound;
        return ((Deeper(both, 2) | Deeper(name, 1) | pattern) & kBelowBound) | (both & kAtBound);
    }
    if (a == '\0' || b == '\0') return a == b ? kAnyDepth : 0;
    if (a == '?' || b == '?' || Upper(a) == Upper(b)) return both;
    return 0;
}

}  // namespace

bool MatchWildcards(const char *pattern, const char *name) {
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
    return (after[0] & 1) != 0;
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
