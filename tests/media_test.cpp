// Media metrics and direct read and write: the bytes sent, the per-process cache that spares
// a metrics query per transfer, and its use by several threads at once.
#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "bounded_wait.h"
#include "harness.h"

using korsim::Fault;
using kor::GetAt;
using kor::PutAt;

namespace {

// Words 0 and 2 tell drive and selector apart; the rest is a pattern.
KorMediaMetrics Metrics(char letter, uint32_t selector) {
    KorMediaMetrics metrics;
    // For 'E' (0x45) and selector 1 this gives word0 0x10045000 and word2 0x20000045, so a
    // transfer carrying the words of another pair can be told from a right one.
    metrics.word0 = 0x10000000u * selector + 0x1000u * letter;
    metrics.word1 = 0xEEEEEEEE;
    metrics.word2 = 0x20000000u * selector + letter;
    for (size_t i = 0; i < sizeof metrics.driverDefined; ++i) {
        // Truncated to a byte, and not unique: 'E' with 1 and 'F' with 0 both start at 0x46. Tell
        // entries apart by words 0 and 2.
        metrics.driverDefined[i] = static_cast<uint8_t>(letter + selector + i);
    }
    return metrics;
}

class MediaTest : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        sim.With([](korsim::SimWorld &world) {
            for (char letter : {'D', 'E', 'F'}) {
                // Only selectors 0 and 1 exist on these drives; the tests use 7 and 9 as selectors
                // the driver refuses.
                for (uint32_t selector : {0u, 1u}) world[letter].metrics[selector] = Metrics(letter, selector);
                // A different answer per drive, 0xE5 for 'E', shows which drive served a transfer.
                world[letter].directAnswer = 0xA0 + letter;
            }
        });
        Load();
    }

    // The commands received, in order ("60 64 64").
    std::string Commands() {
        // Covers what was logged since the last ClearLog. 60 is the metrics query, 64 a direct
        // read, 65 a direct write.
        std::string commands;
        for (const KorRequest &r : sim.Requests()) {
            commands += (commands.empty() ? "" : " ") + std::to_string(r.command);
        }
        return commands;
    }

    // The four transfer arguments are fixed because the cache depends on drive and selector alone.
    int Read(int drive, uint32_t selector, uint32_t *out = nullptr) {
        return KOR_FN(*library, KorDirectRead)(drive, selector, 1, 2, 3, 4, out);
    }
};

}  // namespace

TEST_F(MediaTest, MetricsQueryUpperCasesTheDriveAndCopiesTheWholeRecord) {
    KorMediaMetrics metrics;
    // The filler makes any byte the call fails to write show up in the comparison of the whole
    // record.
    std::memset(&metrics, 0xCC, sizeof metrics);
    EXPECT_EQ(1, KOR_FN(*library, KorGetMediaMetrics)('e', 1, &metrics));
    KorMediaMetrics expected = Metrics('E', 1);
    EXPECT_EQ(0, std::memcmp(&expected, &metrics, sizeof metrics));
    EXPECT_TRUE(SamePacket(Packet(60, [](KorRequest &r) { PutAt<uint16_t>(r, 16, 'E'); PutAt<uint32_t>(r, 20, 1); }),
                           sim.Requests().at(0)));

    // The fault applies to one request. Its status byte comes back as the result, sign kept, and a
    // null record is accepted.
    sim.Script(KOR_CMD_MEDIA_METRICS, {Fault::Kind::StatusByte, -2}, 1);
    EXPECT_EQ(-2, KOR_FN(*library, KorGetMediaMetrics)('E', 0, nullptr));
    std::memset(&metrics, 0xCC, sizeof metrics);
    EXPECT_EQ(0, KOR_FN(*library, KorGetMediaMetrics)('E', 7, &metrics));  // unknown selector
    EXPECT_EQ(0xCCCCCCCCu, metrics.word0);
}

TEST_F(MediaTest, DirectRequestsCarryTheCachedWordsAndTheDriveAsGiven) {
    const KorMediaMetrics e = Metrics('E', 1);
    // Builds the expected packet: the two cached words sit at 36 and 40, between the third and the
    // fourth argument of the call.
    auto transfer = [&](uint16_t command, uint16_t drive) {
        return Packet(command, [=](KorRequest &r) {
            PutAt<uint16_t>(r, 16, drive);
            PutAt<uint32_t>(r, 20, 1);
            PutAt<uint32_t>(r, 24, 0x11111111);
            PutAt<uint32_t>(r, 28, 0x22222222);
            PutAt<uint32_t>(r, 32, 0x33333333);
            PutAt<uint32_t>(r, 36, e.word0);
            PutAt<uint32_t>(r, 40, e.word2);
            PutAt<uint32_t>(r, 44, 0x44444444);
        });
    };
    uint32_t out = 0;
    EXPECT_EQ(1, KOR_FN(*library, KorDirectRead)('E', 1, 0x11111111, 0x22222222, 0x33333333, 0x44444444, &out));
    EXPECT_EQ(0xA0u + 'E', out);
    // Hits the entry that the read of 'E' left, so three requests go out in all: one query and two
    // transfers.
    EXPECT_EQ(1, KOR_FN(*library, KorDirectWrite)('e', 1, 0x11111111, 0x22222222, 0x33333333, 0x44444444, nullptr));
    std::vector<KorRequest> sent = sim.Requests();
    ASSERT_EQ(3u, sent.size());
    EXPECT_EQ(KOR_CMD_MEDIA_METRICS, sent[0].command);
    EXPECT_TRUE(SamePacket(transfer(64, 'E'), sent[1]));
    EXPECT_TRUE(SamePacket(transfer(65, 'e'), sent[2])) << "the cache hit carries the drive as given";
}

TEST_F(MediaTest, OneEntryIsCachedPerProcessByUpperCasedDriveAndSelector) {
    struct Step {
        std::function<int()> call;
        std::string commands;
    };
    struct Case {
        const char *what;
        std::vector<Step> steps;
    } cases[] = {
        {"first read fetches, the second does not",
         {{[this] { return Read('E', 0); }, "60 64"}, {[this] { return Read('E', 0); }, "64"}}},
        {"'e' after the metrics of 'E' hits",
         {{[this] { return KOR_FN(*library, KorGetMediaMetrics)('E', 1, nullptr); }, "60"},
          {[this] { return Read('e', 1); }, "64"}}},
        {"alternating selectors fetch each time",
         {{[this] { return Read('E', 0); }, "60 64"}, {[this] { return Read('E', 1); }, "60 64"},
          {[this] { return Read('E', 0); }, "60 64"}}},
        {"alternating drives fetch each time",
         {{[this] { return Read('D', 0); }, "60 64"}, {[this] { return Read('E', 0); }, "60 64"},
          {[this] { return Read('d', 0); }, "60 64"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one loaded library, so the entry left by one would reach the next.
        // Replacing it makes the first fetch of a case independent of the case before.
        KOR_FN(*library, KorGetMediaMetrics)('F', 1, nullptr);  // an entry that none of the cases uses
        for (const Step &step : c.steps) {
            // Cleared per step, so neither the query for F nor an earlier step counts.
            sim.ClearLog();
            EXPECT_EQ(1, step.call());
            EXPECT_EQ(step.commands, Commands());
        }
    }
}

TEST_F(MediaTest, RefusalsLeaveTheCallerAndTheCacheAlone) {
    uint32_t out = 0x5555;
    // A refused metrics query: no transfer is sent.
    EXPECT_EQ(0, Read('E', 9, &out));
    EXPECT_EQ("60", Commands());
    // An accepted one that came back short says nothing: no transfer either, and no entry.
    sim.ClearLog();
    sim.Script(KOR_CMD_MEDIA_METRICS, {Fault::Kind::ShortAnswer, 1, 40}, 1);
    EXPECT_EQ(0, Read('E', 0, &out));
    EXPECT_EQ("60", Commands());
    EXPECT_EQ(0x5555u, out);

    // Succeeds and leaves the entry of E, 0 that the steps below rely on.
    ASSERT_EQ(1, Read('E', 0, &out));
    sim.ClearLog();
    sim.Script(KOR_CMD_DIRECT_WRITE, {Fault::Kind::Refuse}, 1);
    out = 0x5555;
    EXPECT_EQ(0, KOR_FN(*library, KorDirectWrite)('E', 0, 1, 2, 3, 4, &out));
    EXPECT_EQ(0x5555u, out);
    EXPECT_EQ(0, Read('E', 9, &out));  // refused metrics: the entry of E, 0 stays
    EXPECT_EQ(1, Read('E', 0, &out));
    // The write hit the entry (65), the query for selector 9 was refused (60), and the last read
    // needed no query (64). Had either refusal dropped the entry, another 60 would precede the 64.
    EXPECT_EQ("65 60 64", Commands());
}

// A stale entry is not detected: the words of the old medium go out until metrics are fetched.
TEST_F(MediaTest, AChangedMediumIsSeenOnlyAfterTheMetricsAreFetchedAgain) {
    ASSERT_EQ(1, Read('E', 0));
    sim.With([](korsim::SimWorld &world) { world['E'].metrics[0].word2 ^= 0xFFFF; });
    // The cached word2 no longer matches the drive's, so the driver refuses the read; the refusal
    // does not trigger a new query.
    EXPECT_EQ(0, Read('E', 0));
    // An explicit query goes to the driver even when its pair is cached, and replaces the entry.
    EXPECT_EQ(1, KOR_FN(*library, KorGetMediaMetrics)('E', 0, nullptr));
    EXPECT_EQ(1, Read('E', 0));
}

TEST_F(MediaTest, WithoutADriverNothingIsSent) {
    library.reset();
    sim.Stop();
    // Loaded once the simulator has stopped, so its calls find no driver: they return 0 and leave
    // the output as it was.
    Library unserved;
    uint32_t out = 7;
    EXPECT_EQ(0, KOR_FN(unserved, KorDirectRead)('E', 0, 1, 2, 3, 4, &out));
    EXPECT_EQ(0, KOR_FN(unserved, KorGetMediaMetrics)('E', 0, nullptr));
    EXPECT_EQ(7u, out);
}

// Threads that alternate drives and selectors replace the one entry all the time; each
// transfer must still carry the words of its own drive and selector, which the simulated
// driver checks (it refuses any other pair).
TEST_F(MediaTest, ConcurrentTransfersEachCarryTheWordsOfTheirOwnDriveAndSelector) {
    const int threads = 6, rounds = 150;
    std::atomic<int> failed{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < rounds; ++i) {
                char letter = "DEF"[(t + i) % 3];
                uint32_t selector = (t / 3 + i) % 2, out = 0;
                int accepted = (i + t) % 2 == 0 ? KOR_FN(*library, KorDirectRead)(letter, selector, 0, 0, 0, 0, &out)
                                                : KOR_FN(*library, KorDirectWrite)(letter, selector, 0, 0, 0, 0, &out);
                if (accepted != 1 || out != 0xA0u + letter) ++failed;
            }
        });
    }
    JoinWithin(workers, 60000, "a thread of transfers");
    EXPECT_EQ(0, failed.load());
    size_t transfers = sim.Requests(KOR_CMD_DIRECT_READ).size() + sim.Requests(KOR_CMD_DIRECT_WRITE).size();
    EXPECT_EQ(static_cast<size_t>(threads * rounds), transfers);
}
