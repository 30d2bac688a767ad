// The wildcard matcher on its costliest pattern families, against a 99-character drive name.
// Each family is a pattern shape with one size that varies; a quick sweep finds its costliest
// size, which then runs in paired rounds beside the whole table search. Last, the table beside
// the reference search where that one still finishes.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench.h"
#include "match.h"
#include "match_reference.h"

namespace {

// Both limits shape the run: the round count goes to every family's paired comparison, and the
// pattern limit bounds both the padding in Fill and the sweep in main.
const int kRounds = 31;
const size_t kPatternMax = 299;

// Stars up to the longest pattern.
std::string Fill(const std::string &pattern) {
    // A pattern already at the limit or past it comes back unchanged, so a longer one is still
    // caught by the length check in the sweep.
    return pattern.size() < kPatternMax ? pattern + std::string(kPatternMax - pattern.size(), '*')
                                        : pattern;
}

// The pattern function must give the same text for the same size, because main builds the
// costliest pattern a second time after the sweep.
struct Family {
    const char *what;
    // Both ends are included, and the upper ones keep patterns within 299 characters: 200 stars
    // and the 99-character name make exactly 299.
    size_t first, last;  // the sizes swept
    std::function<std::string(size_t)> pattern;
};

}  // namespace

int main() {
    const std::string name = std::string(63, 'a') + " " + std::string(35, 'a');
    const Family families[] = {
        {"n stars", 1, 299, [](size_t n) { return std::string(n, '*'); }},
        {"n stars and 'b'", 1, 298, [](size_t n) { return std::string(n, '*') + "b"; }},
        {"n stars, the name", 1, 200, [&](size_t n) { return std::string(n, '*') + name; }},
        {"n stars, the name's last 50", 1, 249,
         [&](size_t n) { return std::string(n, '*') + name.substr(49); }},
        {"the name, n stars", 1, 200, [&](size_t n) { return name + std::string(n, '*'); }},
        {"'*a' n times, stars", 1, 99, [](size_t n) { return Fill(bench::Times("*a", n)); }},
        {"'?*' n times, stars", 1, 99, [](size_t n) { return Fill(bench::Times("?*", n)); }},
        {"'*?' n times, stars", 1, 99, [](size_t n) { return Fill(bench::Times("*?", n)); }},
        {"'a*' n times, 'b'", 1, 149, [](size_t n) { return bench::Times("a*", n) + "b"; }},
        {"n stars before each name character", 1, 2,
         [&](size_t n) {
             std::string pattern;
             for (char c : name) pattern += std::string(n, '*') + c;
             return Fill(pattern);
         }},
        {"n stars, 'a', stars", 1, 297,
         [](size_t n) { return Fill(std::string(n, '*') + "a"); }},
    };

    std::printf("MatchWildcards against a %zu-character name, each family at its costliest size,\n"
                "beside the whole table search; median of %d paired rounds (min, max)\n",
                name.size(), kRounds);
    std::vector<std::vector<double>> times;
    std::vector<std::string> labels;
    bench::Spread worst = {};
    for (const Family &family : families) {
        size_t costliest = family.first;
        double most = 0;
        for (size_t n = family.first; n <= family.last; ++n) {
            std::string pattern = family.pattern(n);
            if (pattern.size() > kPatternMax) break;
            auto match = [&] { bench::Keep(kor::MatchWildcards(pattern.c_str(), name.c_str())); };
            double seconds = 1e30;
            for (int trial = 0; trial < 3; ++trial)
                seconds = std::min(seconds, bench::PerCall(20, match));
            if (seconds > most) {
                most = seconds;
                costliest = n;
            }
        }
        std::string pattern = family.pattern(costliest);
        bool matches = kor::MatchWildcards(pattern.c_str(), name.c_str());
        if (matches != kor::MatchWildcardsByTable(pattern.c_str(), name.c_str())) {
            std::fprintf(stderr, "match_bench: the matchers disagree on '%s'\n", pattern.c_str());
            return 1;
        }
        bench::Paired match = bench::Compare(
            kRounds, 100,
            [&] { bench::Keep(kor::MatchWildcards(pattern.c_str(), name.c_str())); },
            [&] { bench::Keep(kor::MatchWildcardsByTable(pattern.c_str(), name.c_str())); });
        std::printf("%s, n = %zu (%s)\n", family.what, costliest, matches ? "matches" : "no match");
        bench::Print("MatchWildcards", match.a, 1e6, "us");
        bench::Print("over the table search", match.ratio, 1, "x");
        times.push_back(match.timesA);
        labels.push_back(std::string(family.what) + ", n = " + std::to_string(costliest));
        if (match.a.median > worst.median) worst = match.a;
    }
    int slowest = bench::StandsOut(times);
    std::printf("costliest family: %s\n",
                slowest >= 0 ? labels[slowest].c_str() : "none stands out of the others' spread");
    bench::Print("costliest median (goal 10 us)", worst, 1e6, "us");

    // Where the reference search still finishes: four stars and a 'b' against 99 'a'.
    const std::string four = "****b", as(99, 'a');
    uint64_t pops = 0;
    ReferenceMatchWildcards(four.c_str(), as.c_str(), &pops);
    bench::Paired steps = bench::Compare(
        3, 1, [&] { bench::Keep(ReferenceMatchWildcards(four.c_str(), as.c_str())); },
        [&] { bench::Keep(kor::MatchWildcardsByTable(four.c_str(), as.c_str())); });
    std::printf("four stars and 'b' against 99 'a' (%llu pairs off the stack)\n",
                static_cast<unsigned long long>(pops));
    bench::Print("reference search", steps.a, 1e3, "ms");
    bench::Print("table search", steps.b, 1e3, "ms");
    bench::Print("reference over table", steps.ratio, 1, "x");
    return 0;
}
