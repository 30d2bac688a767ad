#include "match.h"

#include <algorithm>
#include <cstdint>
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

// For a name without stars the search can be followed forwards, through the pattern once. A
// character other than a star takes one of the name's. A star met with s < 49 alternatives
// pending takes exactly the next character (s + 2 pending after it), takes nothing (s + 1; at
// the name's end it records nothing, s), or goes on taking, which meets the same star at the
// next character with s again: so it takes any run of characters short of the end and leaves
// s + 1, or the rest of the name and leaves s. Met with 49 or more pending, a star takes exactly
// one character. The search is exhaustive, so the texts match when some path reaches both ends,
// and since fewer pending never lose a match, only the fewest with which a path reaches a
// position count.
//
// Short of the name's end, such a path leaves each star met below the bound with one more
// pending: all the paths there have as many pending as stars were met, and once 49 were, all
// are at the bound. A path at the end keeps its fewer pending through the stars that follow,
// and any other character ends it. So the positions short of the end that the paths reach,
// whether they are at the bound, and whether a path stands at the end tell the outcome.
class Reach {
public:
    Reach(const char *name, size_t nameLength, size_t literals)
        : length_(nameLength), left_(literals) {
        for (size_t n = 0; n < nameLength; ++n) folded_[n] = UpperLetter(name[n]);
        reached_[0] = 1;
    }

    // Whether a path stands at both ends once the pattern is through.
    bool Matches() const { return atEnd_ || end_ == length_ + 1; }
    // Whether any path goes on.
    bool Any() const { return atEnd_ || low_ < end_; }

    // A character other than a star: the paths at the positions whose next character it lets
    // pass move on by one.
    void Character(char c, size_t &steps) {
        atEnd_ = false;
        --left_;
        if (low_ == end_) return;
        size_t end = std::min(end_ + 1, length_ + 1);
        std::memmove(reached_ + low_ + 1, reached_ + low_, end - low_ - 1);
        if (c != '?') {
            const char folded = UpperLetter(c);
            for (size_t n = low_ + 1; n < end; ++n) {
                char b = folded_[n - 1];
                reached_[n] &= static_cast<uint8_t>((b == folded) | (b == '?'));
            }
        }
        steps += end - low_;
        Keep(low_ + 1, end);
    }

    // A run of stars. Below the bound, its first star takes the rest of the name from the
    // lowest position reached, and the run stops short of the end at any position from there
    // with as many more pending as it has stars, unless that reaches the bound: then the
    // stars after the 49th met take one character each. At the bound, every star does.
    void Stars(size_t stars, size_t &steps) {
        const size_t bound = kBound;
        if (low_ == end_) return;
        if (!bound_) {
            atEnd_ = true;
            if (met_ + stars < bound) {
                met_ += stars;
                Fill(low_, length_, steps);
            } else {
                bound_ = true;
                Fill(low_ + (met_ + stars - bound), length_ + 1, steps);
            }
            return;
        }
        size_t end = std::min(end_ + stars, Last());
        if (end > low_ + stars)
            std::memmove(reached_ + low_ + stars, reached_ + low_, end - low_ - stars);
        steps += end_ - low_;
        Keep(low_ + stars, end);
    }

private:
    // Past the last position from which the characters still to come fit into the name.
    size_t Last() const { return length_ - left_ + 1; }

    void Fill(size_t from, size_t end, size_t &steps) {
        end = std::min(end, Last());
        if (end > from) {
            std::memset(reached_ + from, 1, end - from);
            steps += end - from;
        }
        Keep(from, end);
    }

    // [from, end) holds the positions reached, apart from those at either end that are not.
    void Keep(size_t from, size_t end) {
        while (from < end && reached_[from] == 0) ++from;
        while (end > from && reached_[end - 1] == 0) --end;
        low_ = from < end ? from : 0;
        end_ = from < end ? end : 0;
    }

    size_t length_;
    size_t left_;         // pattern characters other than stars still to come
    size_t met_ = 0;      // stars met on the way, while below the bound
    bool bound_ = false;  // the paths short of the end are at the bound
    bool atEnd_ = false;  // a path stands at the end below the bound
    size_t low_ = 0, end_ = 1;  // the positions reached lie in [low_, end_), none when equal
    char folded_[kMatchNameMax];  // the name, upper-cased
    uint8_t reached_[kMatchNameMax + 1];
};

// With a name without stars (the drive names the fence compares), each character of the
// pattern other than a star takes exactly one character of the name, those before the first
// star its first ones and those after the last star its last ones. A pattern that cannot do so
// is answered at once, any other by following the paths through the pattern.
bool MatchWithoutStarsInName(const char *pattern, const char *name, size_t &steps) {
    size_t nameLength = std::strlen(name);
    if (nameLength > kMatchNameMax) return false;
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
    Reach reach(name, nameLength, patternLength - stars);
    for (const char *p = pattern; *p != '\0' && reach.Any();) {
        if (*p != '*') {
            reach.Character(*p++, steps);
            continue;
        }
        size_t run = 0;
        while (*p == '*') {
            ++p;
            ++run;
        }
        reach.Stars(run, steps);
    }
    return reach.Matches();
}

bool MatchByTable(const char *pattern, const char *name, size_t &steps) {
    size_t nameLength = std::strlen(name);
    if (nameLength > kMatchNameMax) return false;
    // Two rows over the name: the pattern position after this one, and this one.
    Cell rows[2][kMatchNameMax + 2] = {};
    Cell *after = rows[0], *row = rows[1];
    for (size_t p = std::strlen(pattern) + 1; p-- > 0;) {
        for (size_t n = nameLength + 1; n-- > 0;)
            row[n] = Combine(pattern[p], name[n], after[n + 1], after[n], row[n + 1]);
        steps += nameLength + 1;
        Cell *done = row;
        row = after;
        after = done;
    }
    return after[0] >= 0;
}

}  // namespace

bool MatchWildcards(const char *pattern, const char *name, size_t *steps) {
    size_t counted = 0;
    bool matches = std::strchr(name, '*') != nullptr
                       ? MatchByTable(pattern, name, counted)
                       : MatchWithoutStarsInName(pattern, name, counted);
    if (steps != nullptr) *steps += counted;
    return matches;
}

bool MatchWildcardsByTable(const char *pattern, const char *name) {
    size_t steps = 0;
    return MatchByTable(pattern, name, steps);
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
