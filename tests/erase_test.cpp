// The erase: an operation of type 3 whose option word, label, format and parameter come from
// three queries of the drive.
#include <cstring>
#include <string>

#include "harness.h"

using korsim::Fault;
using kor::GetAt;
using kor::PutAt;

namespace {

// This bit is set in the 64-bit statusFlags; the three constants below go into the 32-bit
// statusFlags2.
const uint64_t kFlagBit7 = 0x80;
const uint32_t kBit1 = 0x2, kLabelBit5 = 0x20, kBit18 = 0x40000;

class EraseTest : public DriverTest {
protected:
    // The baseline is a drive that can be erased: capability 0x1 and a label marked as present.
    // Tests then change only what they examine.
    void SetUp() override {
        DriverTest::SetUp();
        Drive(0, kLabelBit5, 0x1);
        Load();
    }
    // Overwrites drive E's status, format name and label. The capabilities are filed under the
    // first 15 characters of the name, because the library's capability query carries no more than
    // that; a longer key would not match the query.
    void Drive(uint64_t statusFlags, uint32_t statusFlags2, uint32_t formatCaps,
               const std::string &formatName = "FMT", const std::string &label = "LABEL") {
        sim.With([&](korsim::SimWorld &world) {
            korsim::SimDrive &e = world['E'];
            e.statusFlags = statusFlags;
            e.statusFlags2 = statusFlags2;
            e.statusValue = 0x5157;
            e.formatName = formatName;
            e.mediaLabel = label;
            world.formatCaps[formatName.substr(0, 15)] = formatCaps;
        });
    }
    // The default is non-zero because a parameter of 0 would be replaced by the drive's status
    // value.
    uint32_t Erase(uint32_t param = 1) { return KOR_FN(*library, KorStartEraseOp)('E', param); }
    // The start request of the last erase; all zero when none went out.
    KorRequest Started() {
        std::vector<KorRequest> starts = sim.Requests(KOR_CMD_START_OP);
        return starts.empty() ? KorRequest{} : starts.back();
    }
};

}  // namespace

// Capability 0x1 gives a base word of 0x1; without it, 0x2 gives 0x3; with neither, as for 0x4, no
// erase starts. At most one status option is then added: 0x10 for bit 7 wins over 0x800 for bit
// 18, which wins over 0x8 for bit 1. So caps 0x40D with all three bits set give 0x1 + 0x10 = 0x11,
// and with bit 7 cleared 0x1 + 0x800 = 0x801.
TEST_F(EraseTest, TheOptionWordFollowsTheCapabilitiesAndTheStatusBitsInOrderOfPrecedence) {
    struct Case {
        uint32_t caps;
        uint64_t statusFlags;
        uint32_t statusFlags2;
        uint16_t options;  // 0: no erase
    } cases[] = {
        {0x1, 0, 0, 0x1},
        {0x2, 0, 0, 0x3},
        {0x3, 0, 0, 0x1},
        {0x4, kFlagBit7, kBit18 | kBit1, 0},
        {0x40D, kFlagBit7, kBit18 | kBit1, 0x11},
        {0x40D, 0, kBit18 | kBit1, 0x801},
        {0x40D, 0, kBit1, 0x9},
        {0x40D, 1ull << 39, 0, 0x1},  // bit 7 of the 64-bit word, not of its high half
        {0xA, 0, kBit1, 0xB},
        {0xA, kFlagBit7, kBit18 | kBit1, 0xB},  // no 0x10 or 0x800 without their capability
        {0x406, kFlagBit7, kBit18 | kBit1, 0x13},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "caps 0x" << c.caps << ", status 0x" << c.statusFlags << ", 0x"
                                        << c.statusFlags2);
        Drive(c.statusFlags, c.statusFlags2, c.caps);
        // The log is emptied for each row, so the start requests counted below belong to this row
        // alone.
        sim.ClearLog();
        uint32_t opHandle = Erase();
        EXPECT_EQ(c.options != 0, opHandle != 0);
        std::vector<KorRequest> starts = sim.Requests(KOR_CMD_START_OP);
        // An assertion that stops the test, since starts[0] is read next and must exist.
        ASSERT_EQ(c.options != 0 ? 1u : 0u, starts.size());
        if (c.options != 0) {
            EXPECT_EQ(c.options, GetAt<uint16_t>(starts[0], 24));
        }
    }
}

// Both texts are longer than their fields allow. The format is cut to 15 characters in the 16
// bytes from offset 28, and the label to 49 in the 50 bytes from offset 44.
TEST_F(EraseTest, StartsOneOperationOfTypeThreeWithTheMediumsLabelAndFormat) {
    const std::string format20 = "ABCDEFGHIJKLMNOPQRST", label60(60, 'L');
    Drive(0, kLabelBit5, 0x1, format20, label60);
    EXPECT_NE(0u, Erase(0x12345678));
    EXPECT_EQ(0, std::memcmp(format20.data(), kor::Bytes(sim.Requests(KOR_CMD_FORMAT_CAPS).at(0)) + 20, 15));
    EXPECT_TRUE(SamePacket(Packet(68, [&](KorRequest &r) {
                               PutAt<uint16_t>(r, 16, 'E');
                               PutAt<uint16_t>(r, 18, 3);
                               PutAt<uint32_t>(r, 20, 0x12345678);
                               PutAt<uint16_t>(r, 24, 1);
                               PutText(r, 28, format20.substr(0, 15));
                               PutText(r, 44, label60.substr(0, 49));
                           }),
                           Started()));
    EXPECT_EQ(1u, sim.Requests(KOR_CMD_START_OP).size()) << "type 3 never fans out";
}

// The medium is labelled "LABEL" in both runs, so only the status bit decides. Without it, all 50
// bytes of the label field must be zero.
TEST_F(EraseTest, TheLabelGoesOutOnlyWithStatusBitFive) {
    for (uint32_t statusFlags2 : {0u, kLabelBit5}) {
        SCOPED_TRACE(statusFlags2);
        Drive(0, statusFlags2, 0x1);
        sim.ClearLog();
        ASSERT_NE(0u, Erase());
        KorRequest expected = {};
        if (statusFlags2 != 0) PutText(expected, 44, "LABEL");
        EXPECT_EQ(0, std::memcmp(kor::Bytes(expected) + 44, kor::Bytes(Started()) + 44, 50));
    }
}

// Only an exact 0 is replaced. A status value that is itself 0 goes out as 0 and the erase still
// starts, while 0xFFFFFFFF is passed on unchanged.
TEST_F(EraseTest, AParamOfZeroStandsForTheStatusValue) {
    struct Case {
        uint32_t param, statusValue, sent;
    } cases[] = {{0, 0x5157, 0x5157}, {0, 0, 0}, {7, 0x5157, 7}, {0xFFFFFFFF, 0x5157, 0xFFFFFFFF}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.param << " with status value " << c.statusValue);
        sim.With([&](korsim::SimWorld &world) { world['E'].statusValue = c.statusValue; });
        sim.ClearLog();
        ASSERT_NE(0u, Erase(c.param));
        EXPECT_EQ(c.sent, GetAt<uint32_t>(Started(), 20));
    }
}

// Each row refuses one command and lists the commands expected in the log, in order. The refused
// request is logged too, so it ends its row: refusing the format capabilities (3) leaves 1, 13, 3
// and no start request (68).
TEST_F(EraseTest, EachFailingStepEndsTheEraseWithZeroAndNoFurtherRequest) {
    struct Case {
        uint16_t command;
        std::vector<uint16_t> sent;
    } cases[] = {
        {KOR_CMD_DRIVE_STATUS, {1}},
        {KOR_CMD_GET_MEDIA_INFO, {1, 13}},
        {KOR_CMD_FORMAT_CAPS, {1, 13, 3}},
        {KOR_CMD_START_OP, {1, 13, 3, 68}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        sim.ClearLog();
        sim.Script(c.command, {Fault::Kind::Refuse}, 1);
        EXPECT_EQ(0u, Erase());
        std::vector<uint16_t> sent;
        for (const KorRequest &r : sim.Requests()) sent.push_back(r.command);
        EXPECT_EQ(c.sent, sent);
    }
}
