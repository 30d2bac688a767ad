// The wildcard matcher and the pattern-list evaluation, in-process (no driver).
#include <algorithm>
#include <functional>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "match.h"
#include "match_reference.h"

namespace {

std::string Stars(int count) { return std::string(count, '*'); }

struct MatchCase {
    std::string pattern, name;
    bool matches;
};

TEST(MatchWildcards, Cases) {
    const MatchCase cases[] = {
        {"a*c", "ABC", true},
        {"a?c", "AC", false},
        {"*", "", true},
        {"", "", true},
        {"", "A", false},
        {"A", "", false},
        {"?", "", false},
        {"ABC", "A*", true},  // a star in the second text works as well
        {"A*", "*", true},
        {"abc", "aBC", true},
        {"[", "{", false},  // only a to z fold: '[' and '{' are 0x20 apart too
        {"*B", "AAB", true},
        {"*B", "ABA", false},
        {"A*B*C", "AXXBYYC", true},
        {Stars(49) + "a", "a", true},  // 48 take-nothing alternatives pending: room for one more
        {Stars(50) + "a", "a", false},
        {"a" + Stars(49), "a", true},  // at the name's end a star records nothing new
        {Stars(49) + "ab", "ab", true},
        {Stars(50) + "b", "ab", true},  // the star at the bound takes the 'a' itself
        {Stars(51) + "b", "ab", false},
        {Stars(52) + "b", "aaab", true},  // the three stars past the bound take one each
        {Stars(53) + "b", "aaab", false},
        {Stars(48) + "a" + Stars(2) + "b", "aab", true},  // the bound met in the second run
        {Stars(48) + "a" + Stars(3) + "b", "aab", false},
        {"a" + Stars(200), "abc", true},  // the name's end, reached below the bound, stays
        // Exact in the number of pending alternatives, not only in the pair: (p, n) alone
        // would report this as a miss.
        {"**a" + Stars(46) + "a", "bbaa", true},
        {Stars(299), std::string(99, 'a'), true},
        // A name's '?' passes any character of the pattern but a star's run.
        {"abc*", "a?c", true},
        {"*b*", "a?a", true},
        {"???*", "ab", false},  // three characters to take from two
        {"a*", "ba", false},
        {"*a", "ab", false},
        {"a?c", "abcd", false},
        {"*", std::string(kor::kMatchNameMax, 'a'), true},
        {"*", std::string(kor::kMatchNameMax + 1, 'a'), false},
    };
    for (const MatchCase &c : cases) {
        SCOPED_TRACE("pattern '" + c.pattern + "' name '" + c.name + "'");
        EXPECT_EQ(c.matches, kor::MatchWildcards(c.pattern.c_str(), c.name.c_str()));
    }
}

// Random texts over an alphabet rich in stars and case pairs, compared with the reference search.
void CompareWithReference(std::mt19937 &random, const std::string &patternAlphabet,
                         const std::string &nameAlphabet, int patternMax, int nameMax, int runs) {
    auto text = [&random](const std::string &alphabet, int maxLength) {
        std::string result(std::uniform_int_distribution<int>(0, maxLength)(random), ' ');
        for (char &c : result)
            c = alphabet[std::uniform_int_distribution<size_t>(0, alphabet.size() - 1)(random)];
        return result;
    };
    for (int run = 0; run < runs; ++run) {
        std::string pattern = text(patternAlphabet, patternMax), name = text(nameAlphabet, nameMax);
        ASSERT_EQ(ReferenceMatchWildcards(pattern.c_str(), name.c_str()),
                  kor::MatchWildcards(pattern.c_str(), name.c_str()))
            << "pattern '" << pattern << "' name '" << name << "'";
    }
}

TEST(MatchWildcards, AgreesWithTheReferenceOnShortTexts) {
    std::mt19937 random(20260412);
    CompareWithReference(random, "*?aAb", "*?aAb", 10, 8, 200000);
}

TEST(MatchWildcards, AgreesWithTheReferenceAroundTheStackBound) {
    std::mt19937 random(49);
    // Mostly stars: long runs fill the stack; the few letters make matches depend on it.
    CompareWithReference(random, std::string(30, '*') + "ab", "ab", 60, 3, 3000);
    CompareWithReference(random, std::string(12, '*') + "a?", "a*b", 56, 4, 3000);
}

// The matcher against the whole table on long texts: patterns of each family below against
// names of up to 99 characters, with and without stars, over an alphabet of case pairs, a
// second letter and '?'. It never looks at more position pairs than the table holds.
TEST(MatchWildcards, AgreesWithTheTableOnLongTexts) {
    std::mt19937 random(299);
    auto pick = [&random](int count) {
        return std::uniform_int_distribution<int>(0, count - 1)(random);
    };
    using Family = std::function<std::string(const std::string &name)>;
    // The name with stars and '?' put in, characters left out and more stars anywhere: matches
    // where the bound lets them.
    Family fromTheName = [&](const std::string &name) {
        std::string pattern;
        for (char c : name) {
            int choice = pick(10);
            if (choice < 3) pattern += '*';
            if (choice == 3) continue;
            pattern += choice == 4 ? '?' : c;
        }
        for (int stars = pick(60); stars > 0; --stars)
            pattern.insert(pattern.begin() + pick(int(pattern.size()) + 1), '*');
        return pattern;
    };
    // Runs of stars of any length up to past the bound, between pieces of the name.
    Family starRuns = [&](const std::string &name) {
        std::string pattern;
        for (size_t from = 0; from <= name.size() && pattern.size() < 299; from += pick(4)) {
            pattern += Stars(pick(5) == 0 ? pick(70) : pick(4));
            std::string piece = name.substr(from, pick(4));
            from += piece.size();
            pattern += piece;
        }
        return pattern;
    };
    // '?*' (or '*?') a number of times, then stars or a piece of the name's end.
    Family questionStars = [&](const std::string &name) {
        std::string pattern, unit = pick(2) == 0 ? "?*" : "*?";
        for (int n = pick(70); n > 0; --n) pattern += unit;
        std::string tail = name.substr(pick(int(name.size()) + 1));
        return pattern + (pick(2) == 0 ? Stars(pick(200)) : tail);
    };
    // Stars near the bound before the name's last characters, so that a match must stop at the
    // last positions.
    Family lastPositions = [&](const std::string &name) {
        size_t last = std::min<size_t>(name.size(), pick(8));
        return Stars(40 + pick(20)) + name.substr(name.size() - last);
    };
    // Any density of stars.
    Family anyDensity = [&](const std::string &) {
        std::string pattern;
        int density = pick(11);
        for (int length = pick(300); length > 0; --length)
            pattern += pick(10) < density ? '*' : "aAb?"[pick(4)];
        return pattern;
    };
    const struct {
        const char *what;
        Family pattern;
    } families[] = {
        {"from the name", fromTheName}, {"star runs", starRuns},
        {"'?*' runs", questionStars},   {"the last positions", lastPositions},
        {"any density", anyDensity},
    };
    for (const auto &family : families) {
        SCOPED_TRACE(family.what);
        for (int run = 0; run < 8000; ++run) {
            std::string name(pick(100), 'a');
            for (char &c : name) c = "aaaaaaAAb?"[pick(10)];
            if (run % 8 == 0 && !name.empty()) name[pick(int(name.size()))] = '*';
            std::string pattern = family.pattern(name).substr(0, 299);
            size_t steps = 0;
            ASSERT_EQ(kor::MatchWildcardsByTable(pattern.c_str(), name.c_str()),
                      kor::MatchWildcards(pattern.c_str(), name.c_str(), &steps))
                << "pattern '" << pattern << "' name '" << name << "'";
            ASSERT_LE(steps, (pattern.size() + 1) * (name.size() + 1))
                << "pattern '" << pattern << "' name '" << name << "'";
        }
    }
}

// Patterns whose reference search takes billions of steps (five stars) up to about 10^45
// (299 stars): the matcher looks at no more position pairs than the whole table holds.
TEST(MatchWildcards, StarRunsCostPolynomialTime) {
    const std::string as(99, 'a'), name = std::string(63, 'a') + " " + std::string(35, 'a');
    auto times = [](const std::string &unit, int count) {
        std::string text;
        for (int i = 0; i < count; ++i) text += unit;
        return text;
    };
    const MatchCase cases[] = {
        {Stars(5) + "b", as, false},
        {Stars(298) + "b", as, false},
        {times("*a", 12) + "*b", as, false},
        {Stars(298) + "a", std::string(98, 'a') + "b", false},
        {Stars(298), as, true},
        {times("*a", 49) + Stars(200), name, false},
        {times("?*", 49) + Stars(200), name, true},
        {Stars(200) + name, name, false},
        {Stars(298), std::string(98, 'a') + "*", true},
    };
    for (const MatchCase &c : cases) {
        SCOPED_TRACE("pattern '" + c.pattern + "' name '" + c.name + "'");
        size_t steps = 0;
        EXPECT_EQ(c.matches, kor::MatchWildcards(c.pattern.c_str(), c.name.c_str(), &steps));
        EXPECT_LE(steps, (c.pattern.size() + 1) * (c.name.size() + 1));
    }
}

struct ListCase {
    const char *list, *name;
    const char *decidedBy;  // the deciding item, null when no item matches
    bool fenced;
};

TEST(MatchPatternList, LastMatchingItemDecides) {
    const ListCase cases[] = {
        {"*,-*USB*", "Tape Unit 4", "*", true},
        {"*,-*USB*", "Ext usb Drive", "-*USB*", false},
        {"-*,A*", "abc", "A*", true},  // the leading exclude item has nothing to undo
        {"-*,A*", "BA", "-*", false},
        {"A*,-AB*,ABC*", "ABCD", "ABC*", true},
        {"A*,-AB*,ABC*", "AX", "A*", true},
        {"A*,-AB*,ABC*", "ABX", "-AB*", false},
        {",,A*,,-AB*,", "AX", "A*", true},
        {",,A*,,-AB*,", "ABX", "-AB*", false},
        {"X, A*", "ABC", nullptr, false},  // the blank belongs to the second pattern
        {"X, A*", " ABC", " A*", true},
        {"A*,-", "ABC", "A*", true},  // a lone '-' excludes nothing
        {"", "ABC", nullptr, false},
        {",,,", "ABC", nullptr, false},
        {"B*", "ABC", nullptr, false},
    };
    for (const ListCase &c : cases) {
        SCOPED_TRACE(std::string("list '") + c.list + "' name '" + c.name + "'");
        std::string list = c.list;
        EXPECT_EQ(c.fenced, kor::MatchPatternList(c.name, &list[0]));
        list = c.list;
        EXPECT_STREQ(c.decidedBy, kor::DecidingItem(c.name, &list[0]));
    }
}

TEST(MatchPatternList, SplitsTheListInPlace) {
    char list[] = ",,A*,,-AB*,";
    kor::MatchPatternList("ABX", list);
    EXPECT_EQ(std::string(",,A*\0\0-AB*\0", sizeof list), std::string(list, sizeof list));
}

}  // namespace
