// Timing for the benchmarks: paired rounds, in which two sides run one after the other in an
// order that alternates from round to round, so that both meet the same machine load; each
// round gives the ratio of their times, and a figure is the median of the rounds with their
// minimum and maximum.
#ifndef KOR_TEST_BENCH_H
#define KOR_TEST_BENCH_H

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace bench {

// `count` copies of `unit` in a row: the benchmarks' long patterns and lines.
inline std::string Times(const std::string &unit, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) text += unit;
    return text;
}

// Keeps a result alive, so that the compiler cannot drop a call whose result nothing reads.
inline volatile uint64_t sink;
template <typename T> void Keep(T value) { sink = sink + static_cast<uint64_t>(value); }

struct Spread {
    double min, median, max;
};

inline Spread SpreadOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    double median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {values.front(), median, values.back()};
}

// Seconds per call of f, over `calls` calls.
template <typename F> double PerCall(int calls, F &f) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / calls;
}

// The middle half of the values: from their lower to their upper quartile.
struct Middle {
    double low, high;
};

inline Middle MiddleOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return {values[n / 4], values[n - 1 - n / 4]};
}

// Of several figures, each given by its rounds, the one with the largest median when the
// middle half of its rounds lies above the middle half of every other's; -1 when none stands
// out of the others' spread so.
inline int StandsOut(const std::vector<std::vector<double>> &figures) {
    int top = -1;
    for (size_t i = 0; i < figures.size(); ++i) {
        if (top < 0 || SpreadOf(figures[i]).median > SpreadOf(figures[top]).median)
            top = static_cast<int>(i);
    }
    for (size_t i = 0; i < figures.size(); ++i) {
        if (static_cast<int>(i) != top && MiddleOf(figures[i]).high >= MiddleOf(figures[top]).low)
            return -1;
    }
    return top;
}

struct Paired {
    Spread a, b;   // seconds per call of each side
    Spread ratio;  // a's time over b's, round by round
    std::vector<double> timesA, timesB, ratios;  // those of each round
};

// `rounds` rounds of `calls` calls of each side; a goes first in the even rounds.
template <typename A, typename B> Paired Compare(int rounds, int calls, A a, B b) {
    std::vector<double> timesA, timesB, ratios;
    for (int round = 0; round < rounds; ++round) {
        double ta, tb;
        if (round % 2 == 0) {
            ta = PerCall(calls, a);
            tb = PerCall(calls, b);
        } else {
            tb = PerCall(calls, b);
            ta = PerCall(calls, a);
        }
        timesA.push_back(ta);
        timesB.push_back(tb);
        ratios.push_back(ta / tb);
    }
    return {SpreadOf(timesA), SpreadOf(timesB), SpreadOf(ratios), timesA, timesB, ratios};
}

// The spread of a rate (amount per second) from the spread of the seconds per call.
inline Spread Rate(const Spread &seconds, double amount) {
    return {amount / seconds.max, amount / seconds.median, amount / seconds.min};
}

// One line: the label, then the median and the range, each multiplied by scale.
inline void Print(const char *label, const Spread &s, double scale, const char *unit) {
    std::printf("  %-34s %10.3f %-5s (min %.3f, max %.3f)\n", label, s.median * scale, unit,
                s.min * scale, s.max * scale);
}

}  // namespace bench

#endif
