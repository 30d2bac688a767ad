/*
 * Drives a randomized test: the constructor reads the settings and reports the seed, each Next
 * reseeds the generator for one round, and the destructor reports the totals. Draws consume the
 * generator in sequence, so reordering them in a test changes what a given seed and round produce.
 */
#include "random_rounds.h"

#include <cstdio>
#include <cstdlib>

#include "guarded_heap.h"

namespace {

// Leaves value alone when the variable is unset or empty, which keeps the caller's default. Base 0
// takes decimal, 0x hex and leading-zero octal, so 010 means 8.
bool Setting(const char *name, uint64_t &value) {
    const char *text = std::getenv(name);
    if (text == nullptr || *text == '\0') return false;
    value = std::strtoull(text, nullptr, 0);
    return true;
}

// Prints a line of the run and appends it to the file KOR_RANDOM_LOG names, where the seed of a
// run that passed, whose output ctest does not show, can be found again.
void Report(const std::string &line) {
    std::printf("[ random   ] %s\n", line.c_str());
    std::fflush(stdout);
    const char *name = std::getenv("KOR_RANDOM_LOG");
    if (name == nullptr || *name == '\0') return;
    if (std::FILE *log = std::fopen(name, "a")) {
        std::fprintf(log, "%s\n", line.c_str());
        std::fclose(log);
    }
}

}  // namespace

RandomRounds::RandomRounds(const char *what) : what_(what) {
    if (!Setting("KOR_RANDOM_SEED", seed_)) {
        seed_ = static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    }
    uint64_t value;
    if (Setting("KOR_RANDOM_SECONDS", value)) seconds_ = static_cast<double>(value);
    Setting("KOR_RANDOM_ROUNDS", rounds_);
    Setting("KOR_RANDOM_ROUND", first_);
    next_ = first_;
    Report(what_ + ": seed " + std::to_string(seed_));
    start_ = std::chrono::steady_clock::now();
}

RandomRounds::~RandomRounds() {
    trace_.reset();
    double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    char figures[256];
    std::snprintf(figures, sizeof figures, "%s: %llu rounds in %.1f s, seed %llu, %s",
                  what_.c_str(), static_cast<unsigned long long>(next_ - first_), elapsed,
                  static_cast<unsigned long long>(seed_),
                  testing::Test::HasFailure() ? "FAILED" : "no finding");
    Report(figures);
}

bool RandomRounds::Next() {
    // The old trace must go before the new one is built, because scoped traces nest like a stack;
    // the reset further down alone would construct first and destroy after.
    trace_.reset();
    // Looks at the whole test, so a failure from before the first round also stops it.
    if (testing::Test::HasFailure()) return false;
    // A round count overrides the time. With first_ 7 and rounds_ 1, round 7 runs and the next
    // call sees 8 - 7 >= 1. Time is checked between rounds only, so a long round overruns.
    if (rounds_ != 0
            ? next_ - first_ >= rounds_
            : std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count() >=
                  seconds_) {
        return false;
    }
    uint64_t round = next_++;
    // seed_seq keeps 32 bits of each value, hence the halves.
    std::seed_seq sequence{static_cast<uint32_t>(seed_), static_cast<uint32_t>(seed_ >> 32),
                           static_cast<uint32_t>(round), static_cast<uint32_t>(round >> 32)};
    random_.seed(sequence);
    std::string alone = "KOR_RANDOM_SEED=" + std::to_string(seed_) +
                        " KOR_RANDOM_ROUND=" + std::to_string(round) + " KOR_RANDOM_ROUNDS=1";
    trace_.reset(new testing::ScopedTrace(__FILE__, __LINE__, alone + " runs this round alone"));
    // A guard fault terminates the process before gtest can print the trace.
    NoteForGuardFaults("(in the round that " + alone + " runs alone)");
    return true;
}

size_t RandomRounds::Below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(random_() % n); }

// Needs low <= high; Between(3, 5) is 3 plus a draw from 0 to 2.
size_t RandomRounds::Between(size_t low, size_t high) { return low + Below(high - low + 1); }

// True without exception for n of 0 or 1.
bool RandomRounds::OneIn(size_t n) { return Below(n) == 0; }

std::string RandomRounds::Text(const std::string &alphabet, size_t low, size_t high) {
    std::string text(Between(low, high), ' ');
    for (char &c : text) c = alphabet[Below(alphabet.size())];
    return text;
}
