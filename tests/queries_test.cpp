// Drive, medium and format queries: the bytes each export sends, and what it copies back.
#include <cstring>
#include <functional>
#include <string>

#include "harness.h"

using kor::PutAt;

namespace {

// Each test starts with the base fixture set up and then the library loaded, in that order, which
// is why the bodies dereference `library` without checking it.
class QueriesTest : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        Load();
    }
    // The one request the last call sent.
    KorRequest LastRequest() {
        // Counts everything logged since the last ClearLog, so a caller clears the log just before
        // the one call it examines. The count is checked with EXPECT because gtest's ASSERT macros
        // return without a value and do not compile in a function that returns one. With an empty
        // log, back() would be undefined, so a zeroed request is returned and the caller's
        // comparison still runs.
        std::vector<KorRequest> requests = sim.Requests();
        EXPECT_EQ(1u, requests.size());
        return requests.empty() ? KorRequest{} : requests.back();
    }
};

}  // namespace

TEST_F(QueriesTest, EachQuerySendsExactlyItsArgumentBytes) {
    // Both texts are longer than what the requests carry of them: of the 20 letters,
    // "ABCDEFGHIJKLMNO" is expected to arrive, and of the 100 L's, 79.
    const std::string name20 = "ABCDEFGHIJKLMNOPQRST", label100(100, 'L');
    // Builds a step that writes the drive letter as 16 bits at offset 16 of an expected request.
    // The cast to uint16_t keeps the low half, so 0x12345 is expected as 0x2345. The inner lambda
    // captures `letter` by value because it runs after this call has returned.
    auto drive = [](int letter) { return [letter](KorRequest &r) { PutAt<uint16_t>(r, 16, letter); }; };
    struct Case {
        const char *what;
        std::function<void(const Library &)> call;
        KorRequest expected;
    } cases[] = {
        {"pnp", [](const Library &l) { KOR_FN(l, KorPnpDevice)('E'); }, Packet(67, drive('E'))},
        {"drive above 16 bits", [](const Library &l) { KOR_FN(l, KorPnpDevice)(0x12345); },
         Packet(67, drive(0x2345))},
        {"caps", [](const Library &l) { KOR_FN(l, KorGetDriveCaps)('E', nullptr); }, Packet(46, drive('E'))},
        {"status", [](const Library &l) { KOR_FN(l, KorGetDriveStatus)('e', 0, 0, 0, 0); }, Packet(1, drive('e'))},
        {"status alias", [](const Library &l) { KOR_FN(l, KorGetDriveStatus1)('E', 0, 0, 0, 0); }, Packet(1, drive('E'))},
        {"status 2", [](const Library &l) { KOR_FN(l, KorGetDriveStatus2)('E', 0, 0, 0, 0); }, Packet(1, drive('E'))},
        {"stats", [](const Library &l) { KOR_FN(l, KorGetMediaStats)('E', nullptr); }, Packet(9, drive('E'))},
        {"media info", [](const Library &l) { KOR_FN(l, KorGetMediaInfo)('E', 0, 0, 0, 0, 0); }, Packet(13, drive('E'))},
        {"format name", [](const Library &l) { KOR_FN(l, KorGetFormatName)('E', 0, 0); }, Packet(2, drive('E'))},
        {"progress", [](const Library &l) { KOR_FN(l, KorGetDriveProgress)('E', nullptr); }, Packet(66, drive('E'))},
        {"notification code has no drive",
         [](const Library &l) { KOR_FN(l, KorGetUserNotificationCode)(nullptr, nullptr); }, Packet(8, nullptr)},
        {"format caps, null name", [](const Library &l) { KOR_FN(l, KorGetFormatCaps)('E', nullptr, nullptr); },
         Packet(3, drive('E'))},
        {"format caps, name", [](const Library &l) { KOR_FN(l, KorGetFormatCaps)('E', "KX-400", nullptr); },
         Packet(3, [&](KorRequest &r) { drive('E')(r); PutText(r, 20, "KX-400"); })},
        {"format caps, 20 characters keep 15",
         [&](const Library &l) { KOR_FN(l, KorGetFormatCaps)('E', name20.c_str(), nullptr); },
         Packet(3, [&](KorRequest &r) { drive('E')(r); PutText(r, 20, name20.substr(0, 15)); })},
        {"set media info, 100 characters keep 79",
         [&](const Library &l) { KOR_FN(l, KorSetMediaInfo)('E', label100.c_str()); },
         Packet(14, [&](KorRequest &r) { drive('E')(r); PutText(r, 20, label100.substr(0, 79)); })},
        {"append address", [](const Library &l) { KOR_FN(l, KorGetAppendAddress)('E', 0x11223344, 0x55667788, nullptr); },
         Packet(61, [&](KorRequest &r) { drive('E')(r); PutAt<uint32_t>(r, 20, 0x11223344); PutAt<uint32_t>(r, 24, 0x55667788); })},
        {"find filemark", [](const Library &l) { KOR_FN(l, KorFindFilemark)('E', 1, 2, 3, 0xFFFFFFFF, nullptr); },
         Packet(62, [&](KorRequest &r) {
             // Four different values at consecutive 32-bit offsets, so that swapped arguments
             // change the bytes. 0xFFFFFFFF shows that the last one travels with all its bits.
             drive('E')(r);
             PutAt<uint32_t>(r, 20, 1); PutAt<uint32_t>(r, 24, 2); PutAt<uint32_t>(r, 28, 3); PutAt<uint32_t>(r, 32, 0xFFFFFFFF);
         })},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Without this, the requests of earlier cases would still be in the log and LastRequest
        // would count more than one.
        sim.ClearLog();
        c.call(*library);
        KorRequest sent = LastRequest();
        // Compares the whole request, not just the argument fields, so a stray byte that the
        // library leaves anywhere in it fails the case as well.
        EXPECT_EQ(0, std::memcmp(&c.expected, &sent, sizeof sent)) << "sent:\n" << Hex(sent) << "expected:\n" << Hex(c.expected);
    }
}

TEST_F(QueriesTest, AcceptedAnswersAreCopiedToTheOutputs) {
    sim.With([](korsim::SimWorld &world) {
        korsim::SimDrive &e = world['E'];
        // Bits 32 and 7 give 0x100000080: one bit in each half, so the 32-bit and the 64-bit
        // status call must return different values.
        e.statusFlags = (1ull << 32) | (1u << 7);
        e.statusFlags2 = 2;
        e.statusFlags3 = 3;
        e.statusValue = 4;
        e.driveCaps = 0xCAFE;
        // The two arrays count up from different bases, 100 to 115 and 200 to 207, so a shifted
        // index or a mix-up of the two answers shows in the values.
        for (uint32_t i = 0; i < 16; ++i) e.stats[i] = 100 + i;
        for (uint32_t i = 0; i < 8; ++i) e.progress[i] = 200 + i;
        e.appendAddress = 0xA11;
        e.filemarkAddress = 0xF11;
        e.formatName = "KX-400";
        world.formatCaps["KX-400"] = 0x77;
        world.notificationCode = -2;  // FE FF
        world.notificationDetail = 0x7FFF;
    });
    uint32_t f32 = 0, f2 = 0, f3 = 0, value = 0;
    uint64_t f64 = 0;
    EXPECT_EQ(1, KOR_FN(*library, KorGetDriveStatus)('E', &f32, &f2, &f3, &value));
    EXPECT_EQ(0x80u, f32);  // only the low half of the 64-bit word
    // The other outputs are null here, so f2, f3 and value, checked below, still hold what
    // KorGetDriveStatus wrote.
    EXPECT_EQ(1, KOR_FN(*library, KorGetDriveStatus2)('E', &f64, nullptr, nullptr, nullptr));
    EXPECT_EQ((1ull << 32) | 0x80u, f64);
    EXPECT_EQ(2u, f2);
    EXPECT_EQ(3u, f3);
    EXPECT_EQ(4u, value);

    uint32_t caps = 0, address = 0, mark = 0, formatCaps = 0;
    EXPECT_EQ(1, KOR_FN(*library, KorGetDriveCaps)('E', &caps));
    EXPECT_EQ(0xCAFEu, caps);
    EXPECT_EQ(1, KOR_FN(*library, KorGetAppendAddress)('E', 0, 0, &address));
    EXPECT_EQ(0xA11u, address);
    EXPECT_EQ(1, KOR_FN(*library, KorFindFilemark)('E', 0, 0, 0, 0, &mark));
    EXPECT_EQ(0xF11u, mark);
    EXPECT_EQ(1, KOR_FN(*library, KorGetFormatCaps)('E', "KX-400", &formatCaps));
    EXPECT_EQ(0x77u, formatCaps);

    // One element more than each answer has. The 0xCC fill makes the extra one a guard that
    // changes if the copy runs too far.
    uint32_t stats[17], progress[9];
    std::memset(stats, 0xCC, sizeof stats);
    std::memset(progress, 0xCC, sizeof progress);
    EXPECT_EQ(1, KOR_FN(*library, KorGetMediaStats)('E', stats));
    EXPECT_EQ(1, KOR_FN(*library, KorGetDriveProgress)('E', progress));
    for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(100 + i, stats[i]);
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(200 + i, progress[i]);
    EXPECT_EQ(0xCCCCCCCCu, stats[16]);  // exactly 64 and 32 bytes
    EXPECT_EQ(0xCCCCCCCCu, progress[8]);

    int code = 0, detail = 0;
    EXPECT_EQ(1, KOR_FN(*library, KorGetUserNotificationCode)(&code, &detail));
    // The two bytes must be widened with their sign: read as unsigned they would give 65534
    // instead of -2.
    EXPECT_EQ(-2, code);
    EXPECT_EQ(0x7FFF, detail);
}

TEST_F(QueriesTest, TextsAreCutToTheCallersBufferAndZeroFilled) {
    const std::string label20 = "ABCDEFGHIJKLMNOPQRST", label30 = "0123456789abcdefghijABCDEFGHIJ";
    struct Case {
        std::string label;
        uint32_t size;
        std::string expected;
    } cases[] = {
        {label20, 1, ""},
        {label20, 10, "ABCDEFGHI"},
        {label30, 50, label30},
        {label30, 31, label30},
        {label30, 30, label30.substr(0, 29)},
    };
    // The sizes straddle the exact fit: 30 characters and their NUL fill 31 bytes, while 30 bytes
    // leave room for 29 characters. Size 1 has room for the NUL alone.
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.label.size() << " characters into " << c.size << " bytes");
        sim.With([&](korsim::SimWorld &world) {
            world['E'].mediaLabel = c.label;
            // The format name is set to at most 27 characters, so its expected text below is cut
            // to 27 too. For 30 characters into 30 bytes, the label comes back with 29 and the
            // format name with 27.
            world['E'].formatName = c.label.substr(0, 27);
            world['E'].mediaValue = 0x5A5A;
        });
        // Larger than the largest size tried, 50, so the byte just past the stated buffer can be
        // inspected. The fill is not zero, so both missing zero-filling and an overrun are
        // visible.
        char label[64], format[64];
        std::memset(label, 0x7E, sizeof label);
        std::memset(format, 0x7E, sizeof format);
        uint32_t value = 0;
        EXPECT_EQ(1, KOR_FN(*library, KorGetMediaInfo)('E', label, c.size, format, c.size, &value));
        EXPECT_EQ(c.expected, std::string(label));
        EXPECT_EQ(c.expected.substr(0, 27), std::string(format));
        // For 30 characters into 50 bytes this checks bytes 30 to 49; for 20 characters into 10
        // bytes, only the NUL at byte 9.
        for (uint32_t i = c.expected.size(); i < c.size; ++i) EXPECT_EQ(0, label[i]) << "byte " << i;
        EXPECT_EQ(0x7E, label[c.size]) << "written past the buffer";
        EXPECT_EQ(0x5A5Au, value);

        // Filled again, or the text left by KorGetMediaInfo would satisfy the checks even if
        // KorGetFormatName wrote nothing.
        std::memset(format, 0x7E, sizeof format);
        EXPECT_EQ(1, KOR_FN(*library, KorGetFormatName)('E', format, c.size));
        EXPECT_EQ(c.expected.substr(0, 27), std::string(format));
        EXPECT_EQ(0x7E, format[c.size]);
    }
    // A null buffer or a size of 0 is skipped; the other outputs are still written.
    char untouched[4] = "xyz";
    uint32_t value = 0;
    // Covers both ways to skip a text: a null pointer with a nonzero size, and a real buffer with
    // size 0. The value expected is the one that the last round of the loop left in the simulated
    // drive.
    EXPECT_EQ(1, KOR_FN(*library, KorGetMediaInfo)('E', nullptr, 10, untouched, 0, &value));
    EXPECT_STREQ("xyz", untouched);
    EXPECT_EQ(0x5A5Au, value);
}

TEST_F(QueriesTest, ARefusedQueryWritesNoOutputAndNullOutputsAreSkipped) {
    const int absent = 'Q';
    // One variable stands in for several outputs of a call, since a write through any of them
    // would alter it. In the 64-bit one the upper half starts as zero and must stay so.
    uint32_t word = 0xDEADBEEF;
    uint64_t wide = 0xDEADBEEF;
    char text[8] = "keep";
    int code = 77;
    EXPECT_EQ(0, KOR_FN(*library, KorGetDriveStatus)(absent, &word, &word, &word, &word));
    EXPECT_EQ(0, KOR_FN(*library, KorGetDriveStatus2)(absent, &wide, &word, &word, &word));
    EXPECT_EQ(0, KOR_FN(*library, KorGetDriveCaps)(absent, &word));
    EXPECT_EQ(0, KOR_FN(*library, KorGetMediaInfo)(absent, text, sizeof text, text, sizeof text, &word));
    EXPECT_EQ(0, KOR_FN(*library, KorGetFormatName)(absent, text, sizeof text));
    EXPECT_EQ(0, KOR_FN(*library, KorSetMediaInfo)(absent, "X"));
    EXPECT_EQ(0xDEADBEEFu, word);
    EXPECT_EQ(0xDEADBEEFu, wide);
    EXPECT_STREQ("keep", text);
    // This query carries no drive letter, so an absent drive cannot make it fail; the refusal is
    // scripted instead.
    sim.Script(KOR_CMD_USER_NOTIFICATION, {korsim::Fault::Kind::Refuse});
    EXPECT_EQ(0, KOR_FN(*library, KorGetUserNotificationCode)(&code, &code));
    EXPECT_EQ(77, code);

    // Accepted answers with every output null.
    EXPECT_EQ(1, KOR_FN(*library, KorGetDriveStatus)('D', 0, 0, 0, 0));
    EXPECT_EQ(1, KOR_FN(*library, KorGetDriveStatus2)('D', 0, 0, 0, 0));
    EXPECT_EQ(1, KOR_FN(*library, KorGetMediaStats)('D', nullptr));
    EXPECT_EQ(1, KOR_FN(*library, KorGetDriveProgress)('D', nullptr));
    EXPECT_EQ(1, KOR_FN(*library, KorGetMediaInfo)('D', 0, 0, 0, 0, 0));
}

TEST_F(QueriesTest, SetMediaInfoReportsTheVerdictAndNeedsALabel) {
    EXPECT_EQ(1, KOR_FN(*library, KorSetMediaInfo)('E', "NEW LABEL"));
    // Reads the label back from the simulated drive, which shows that the text arrived and not
    // merely that the call returned 1.
    EXPECT_EQ("NEW LABEL", sim.With([](korsim::SimWorld &world) { return world['E'].mediaLabel; }));
    sim.Script(KOR_CMD_SET_MEDIA_INFO, {korsim::Fault::Kind::StatusByte, 5});
    EXPECT_EQ(1, KOR_FN(*library, KorSetMediaInfo)('E', "X"));  // the verdict, not the status byte
    // Drops the two requests sent above, so the empty log below proves that a null label is turned
    // down before anything is sent.
    sim.ClearLog();
    EXPECT_EQ(0, KOR_FN(*library, KorSetMediaInfo)('E', nullptr));
    EXPECT_TRUE(sim.Requests().empty());
}
