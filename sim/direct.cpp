// Media metrics and direct transfers of the simulated driver. A transfer must carry words 0
// and 2 of its own drive's and selector's metrics; any other pair is refused, so a library
// that sends another entry's words is caught by its result.
#include "handlers.h"

namespace korsim {

namespace f = field;

namespace {

Reply Transfer(SimDrive &d, SimWorld &, KorRequest &r) {
    auto metrics = d.metrics.find(Get<uint32_t>(r, f::selector));
    if (metrics == d.metrics.end() || Get<uint32_t>(r, f::word0) != metrics->second.word0 ||
        Get<uint32_t>(r, f::word2) != metrics->second.word2) {
        return Reply::Refuse;
    }
    Put(r, f::directAnswer, d.directAnswer);
    return Reply::Accept;
}

}  // namespace

void RegisterDirectCommands(CommandTable &table) {
    table[KOR_CMD_MEDIA_METRICS] = OnDrive([](SimDrive &d, SimWorld &, KorRequest &r) {
        auto metrics = d.metrics.find(Get<uint32_t>(r, f::selector));
        if (metrics == d.metrics.end()) return Reply::Refuse;
        PutBlock(r, f::metrics, &metrics->second);
        return Reply::Accept;
    });
    table[KOR_CMD_DIRECT_READ] = OnDrive(Transfer);
    table[KOR_CMD_DIRECT_WRITE] = OnDrive(Transfer);
}

}  // namespace korsim
