// The wildcard matcher and the pattern-list evaluation, in-process (no driver).
#include <chrono>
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

// Random texts over an alphabet rich in stars and case pairs, compared with the step list.
void CompareWithStepList(std::mt19937 &random, const std::string &patternAlphabet,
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

TEST(MatchWildcards, AgreesWithTheStepListOnShortTexts) {
    std::mt19937 random(20260412);
    CompareWithStepList(random, "*?aAb", "*?aAb", 10, 8, 200000);
}

TEST(MatchWildcards, AgreesWithTheStepListAroundTheStackBound) {
    std::mt19937 random(49);
    // Mostly stars: long runs fill the stack; the few letters make matches depend on it.
    CompareWithStepList(random, std::string(30, '*') + "ab", "ab", 60, 3, 3000);
    CompareWithStepList(random, std::string(12, '*') + "a?", "a*b", 56, 4, 3000);
}

// The shortcuts against the whole table on long texts: patterns made from the name (which
// match when the bound lets them), with stars and '?' put in and runs cut out, and random
// patterns of every star density, against names with and without stars.
TEST(MatchWildcards, AgreesWithTheTableOnLongTexts) {
    std::mt19937 random(299);
    auto pick = [&random](int count) {
        return std::uniform_int_distribution<int>(0, count - 1)(random);
    };
    for (int run = 0; run < 20000; ++run) {
        std::string name(pick(100), 'a');
        for (char &c : name) c = "aaaaaaAAb?"[pick(10)];
        if (run % 8 == 0 && !name.empty()) name[pick(int(name.size()))] = '*';
        std::string pattern;
        if (run % 2 == 0) {
            for (char c : name) {
                int choice = pick(10);
                if (choice < 3) pattern += '*';
                if (choice == 3) continue;
                pattern += choice == 4 ? '?' : c;
            }
            for (int stars = pick(60); stars > 0; --stars)
                pattern.insert(pattern.begin() + pick(int(pattern.size()) + 1), '*');
        } else {
            int density = pick(11);
            for (int length = pick(300); length > 0; --length)
                pattern += pick(10) < density ? '*' : "aAb?"[pick(4)];
        }
        ASSERT_EQ(kor::MatchWildcardsByTable(pattern.c_str(), name.c_str()),
                  kor::MatchWildcards(pattern.c_str(), name.c_str()))
            << "pattern '" << pattern << "' name '" << name << "'";
    }
}

// Patterns whose step-list search takes billions of steps (five stars) up to about 10^45
// (299 stars) finish at once.
TEST(MatchWildcards, StarRunsCostPolynomialTime) {
    const MatchCase cases[] = {
        {Stars(5) + "b", std::string(99, 'a'), false},
        {Stars(298) + "b", std::string(99, 'a'), false},
        {"*a*a*a*a*a*a*a*a*a*a*a*a*b", std::string(99, 'a'), false},
        {Stars(298) + "a", std::string(98, 'a') + "b", false},
    };
    for (const MatchCase &c : cases) {
        SCOPED_TRACE("pattern '" + c.pattern + "'");
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(c.matches, kor::MatchWildcards(c.pattern.c_str(), c.name.c_str()));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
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
