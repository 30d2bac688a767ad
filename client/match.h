// Matching of a drive's name against the wildcard patterns of a fence list. Pure C++ without
// <windows.h>, so that it also builds natively (fuzzing).
#ifndef KOR_CLIENT_MATCH_H
#define KOR_CLIENT_MATCH_H

#include <cstddef>

namespace kor {

// The longest name MatchWildcards compares; a longer name matches no pattern. Drive names
// hold at most 99 characters, fence patterns at most 299.
constexpr size_t kMatchNameMax = 299;

// Whether pattern and name match: '*' stands for any run of characters, '?' for one
// character, letters compare without regard to case; the rules apply to both texts alike.
// The result is that of a depth-first search over position pairs with a stack of at most 50
// pending alternatives, where a star records no alternative once 49 are pending. With `steps`
// given, adds to it the number of position pairs the match looked at, a measure of its time.
bool MatchWildcards(const char *pattern, const char *name, size_t *steps = nullptr);

// The same result, always from the whole table of position pairs: what MatchWildcards does for
// a name that holds a star. The tests and the benchmark hold the two side by side.
bool MatchWildcardsByTable(const char *pattern, const char *name);

// The item of a comma-separated list that decides for the name: the last one whose pattern
// matches, an include item (its pattern) or an exclude item ('-' and its pattern); null when
// none matches. Splits the list in place: every comma after the leading ones becomes a NUL.
const char *DecidingItem(const char *name, char *list);

// Whether the list fences the name: its deciding item is an include item.
bool MatchPatternList(const char *name, char *list);

}  // namespace kor

#endif
