// korsim serve as it ages: the cost of a request and the program's resident memory after 10,000,
// 50,000 and 100,000 operations started and released. At each age, paired rounds in alternating
// order of a start and release pair against an unrelated drive-status query; then each figure
// over the same figure at the first age, measured in the same run. korsim serve serves every
// process of the prefix, so nothing else may run in it meanwhile.
#include "child_process.h"

#include <psapi.h>

#include <cstdio>

#include "bench.h"
#include "export.h"
#include "rurevov.h"
#include "temp_folder.h"

namespace {

const int kAges[] = {10000, 50000, 100000};
const int kRounds = 15;
const int kCalls = 100;

struct Figures {
    bench::Spread pair, query;  // seconds per call
    double residentMb;
};

}  // namespace

int main() {
    const std::string korsim = "\"" + ProgramFolder() + "korsim.exe\"";
    Process serve(korsim + " serve");
    if (!serve.Started() || RunProgram(korsim + " ready").code != 0) {
        std::fprintf(stderr, "sim_bench: korsim serve does not serve (is the relay installed?)\n");
        return 1;
    }
    HMODULE library = LoadLibraryA("RUREVOV.DLL");
    auto start = KOR_EXPORT(library, KorStartAsyncOp);
    auto release = KOR_EXPORT(library, KorFreeOpHandle);
    auto status2 = KOR_EXPORT(library, KorGetDriveStatus2);
    if (start == nullptr || release == nullptr || status2 == nullptr ||
        status2('D', nullptr, nullptr, nullptr, nullptr) == 0) {
        std::fprintf(stderr, "sim_bench: the library is missing or not served\n");
        return 1;
    }
    int operations = 0;
    // An operation of a type that does not fan out, released at once.
    auto pair = [&] {
        uint32_t op = start('D', 0, 5, 0, nullptr, nullptr);
        bench::Keep(release(op));
        ++operations;
    };
    auto query = [&] {
        uint64_t flags = 0;
        bench::Keep(status2('E', &flags, nullptr, nullptr, nullptr));
    };

    Figures figures[sizeof kAges / sizeof kAges[0]];
    for (size_t age = 0; age < sizeof kAges / sizeof kAges[0]; ++age) {
        while (operations < kAges[age]) pair();
        bench::Paired paired = bench::Compare(kRounds, kCalls, pair, query);
        PROCESS_MEMORY_COUNTERS memory = {};
        memory.cb = sizeof memory;
        GetProcessMemoryInfo(serve.Handle(), &memory, sizeof memory);
        figures[age] = {paired.a, paired.b, memory.WorkingSetSize / 1048576.0};
    }
    RunProgram(korsim + " stop");
    serve.Wait();
    FreeLibrary(library);

    std::printf("korsim serve after N operations started and released: median of %d paired rounds "
                "of %d calls a side (min, max)\n", kRounds, kCalls);
    for (size_t age = 0; age < sizeof kAges / sizeof kAges[0]; ++age) {
        const Figures &f = figures[age], &first = figures[0];
        std::printf("%7d operations\n", kAges[age]);
        bench::Print("start and release (ms per pair)", f.pair, 1000, "ms");
        bench::Print("drive-status query (ms)", f.query, 1000, "ms");
        std::printf("  %-34s %10.1f MB\n", "resident memory of korsim serve", f.residentMb);
        if (age == 0) continue;
        std::printf("  over %d operations: pair %.2fx, query %.2fx, memory %.2fx (goal within 1.2x)\n",
                    kAges[0], f.pair.median / first.pair.median, f.query.median / first.query.median,
                    f.residentMb / first.residentMb);
    }
    return 0;
}
