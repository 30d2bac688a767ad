// Media metrics and direct transfers of the simulated driver. A transfer must carry words 0
// and 2 of its own drive's and selector's metrics; any other pair is refused, so a library
// that sends another entry's words is caught by its result.
#include "handlers.h"

namespace korsim {

using kor::GetAt;
using kor::PutAt;

namespace {

Reply Transfer(SimDrive &d, SimWorld &, KorRequest &r) {
    auto metrics = d.metrics.find(GetAt<uint32_t>(r, 20));
    if (metrics == d.metrics.end() || GetAt<uint32_t>(r, 36) != metrics->second.word0 ||
        GetAt<uint32_t>(r, 40) != metrics->second.word2) {
        return Reply::Refuse;
    }
    PutAt(r, 16, d.directAnswer);
    return Reply::Accept;
}

}  // namespace

void RegisterDirectCommands(CommandTable &table) {
    table[KOR_CMD_MEDIA_METRICS] = OnDrive([](SimDrive &d, SimWorld &, KorRequest &r) {
        auto metrics = d.metrics.find(GetAt<uint32_t>(r, 20));
        if (metrics == d.metrics.end()) return Reply::Refuse;
        PutAt(r, 16, metrics->second);
        return Reply::Accept;
    });
    table[KOR_CMD_DIRECT_READ] = OnDrive(Transfer);
    table[KOR_CMD_DIRECT_WRITE] = OnDrive(Transfer);
}

}  // namespace korsim
