// Queries the drive status through RUREVOV.DLL from several threads at once, beside a test that
// does the same in its own process: sets the event NAME-ready once the library is loaded, and
// starts once NAME-go is set.
//   status_threads THREADS QUERIES NAME
// Exit code 0 when every query was answered, 1 otherwise, 2 for a bad command line.
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "export.h"
#include "rurevov.h"

int main(int argc, char **argv) {
    if (argc != 4) return 2;
    int threads = std::atoi(argv[1]), queries = std::atoi(argv[2]);
    std::string name = argv[3];
    HMODULE library = LoadLibraryA("RUREVOV.DLL");
    auto status2 = KOR_EXPORT(library, KorGetDriveStatus2);
    HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, (name + "-ready").c_str());
    HANDLE go = OpenEventA(SYNCHRONIZE, FALSE, (name + "-go").c_str());
    if (status2 == nullptr || ready == nullptr || go == nullptr) return 1;
    SetEvent(ready);
    if (WaitForSingleObject(go, 30000) != WAIT_OBJECT_0) return 1;
    std::atomic<int> answered{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < queries; ++i)
                answered += status2('D' + (t + i) % 3, nullptr, nullptr, nullptr, nullptr);
        });
    }
    for (std::thread &worker : workers) worker.join();
    return answered == threads * queries ? 0 : 1;
}
