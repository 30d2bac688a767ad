// How a callback and its window travel in the driver's 32-bit record fields, in the
// architecture of this build: window handles cut to their 32 significant bits and widened back
// by sign extension; callbacks as addresses where they fit, else as ids of a table of the load.
#include <cstdint>

#include "callback_ids.h"
#include "harness.h"
#include "window_field.h"

namespace {

void KOR_CALL First(uint32_t) {}
void KOR_CALL Second(uint32_t) {}

}  // namespace

TEST(WindowField, HandlesTravelAsTheirLow32BitsAndComeBackSignExtended) {
    const bool wide = sizeof(void *) == 8;
    const struct {
        uint32_t field;
        uint64_t handle;  // as a 64-bit process sees it; a 32-bit one sees the low half
    } cases[] = {
        {0x00000000u, 0x0000000000000000ull},
        {0x0001002Au, 0x000000000001002Aull},
        {0x7FFFFFFFu, 0x000000007FFFFFFFull},
        {0x80000000u, 0xFFFFFFFF80000000ull},
        {0x80001234u, 0xFFFFFFFF80001234ull},
        {0xFFFFFFFFu, 0xFFFFFFFFFFFFFFFFull},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.field);
        uint64_t expected = wide ? c.handle : c.handle & 0xFFFFFFFFu;
        void *handle = kor::WindowOfField(c.field);
        EXPECT_EQ(expected, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handle)));
        EXPECT_EQ(c.field, kor::WindowField(handle));
    }
}

TEST(CallbackTable, OneIdPerFunctionOfThisTableOnly) {
    static CallbackTable table, other;
    table.Reset(0x12345);
    other.Reset(0x54321);
    uint32_t first = table.IdOf(First), second = table.IdOf(Second);
    EXPECT_NE(0u, first);
    EXPECT_NE(first, second);
    EXPECT_EQ(first, table.IdOf(First)) << "a function keeps its id";
    EXPECT_EQ(First, table.Find(first));
    EXPECT_EQ(Second, table.Find(second));
    const struct {
        const char *what;
        uint32_t id;
    } unknown[] = {
        {"no id", 0},
        {"an index not handed out", first + 2},
        {"another tag's id", other.IdOf(First)},
        {"an address's low bits", static_cast<uint32_t>(reinterpret_cast<uintptr_t>(First))},
    };
    for (const auto &u : unknown) {
        SCOPED_TRACE(u.what);
        EXPECT_EQ(nullptr, table.Find(u.id));
    }
    table.Reset(0x12346);
    EXPECT_EQ(nullptr, table.Find(first)) << "an id of the earlier table names nothing";
}

TEST(CallbackTable, AFullTableRefusesNewFunctionsAndKeepsItsIds) {
    static CallbackTable table;
    table.Reset(7);
    // Distinct addresses that no call reaches: the table only keeps and compares them.
    auto fake = [](uint32_t n) { return reinterpret_cast<KorCallbackProc>(uintptr_t{0x1000} + n); };
    for (uint32_t n = 0; n < CallbackTable::kCapacity; ++n) ASSERT_NE(0u, table.IdOf(fake(n)));
    EXPECT_EQ(0u, table.IdOf(fake(CallbackTable::kCapacity)));
    EXPECT_EQ(0u, table.IdOf(fake(CallbackTable::kCapacity + 1)));
    EXPECT_EQ(fake(5), table.Find(table.IdOf(fake(5))));
}

TEST(CallbackField, AddressesWhereTheyFitIdsElse) {
    SeedCallbackIds();
    uint32_t field = 1;
    ASSERT_TRUE(CallbackField(nullptr, field));
    EXPECT_EQ(0u, field) << "no function travels as 0";
    EXPECT_EQ(nullptr, CallbackOfField(0));
    ASSERT_TRUE(CallbackField(First, field));
    EXPECT_EQ(First, CallbackOfField(field));
    if (sizeof(void *) == 4) {
        EXPECT_EQ(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(First)), field);
    } else {
        EXPECT_EQ(nullptr, CallbackOfField(field ^ 0x80000000u)) << "another load's tag";
    }
}
