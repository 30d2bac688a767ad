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

// The cell of (p, n) from its successors: both (p + 1, n + 1), pattern (p + 1, n), name
// (p, n + 1).
Cell Combine(char a, char b, Cell both, Cell pattern, Cell name) {
    if (a == '*') return b == '\0' ? std::min(pattern, kBound - 1) : Star(both, pattern, name);
    if (b == '*') return a == '\0' ? std::min(name, kBound - 1) : Star(both, name, pattern);
    if (a == '\0' || b == '\0') return a == b ? kBound : kNone;
    if (a == '?' || b == '?' || UpperLetter(a) == UpperLetter(b)) return both;
    return kNone;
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
