// Drive, medium and format queries of the simulated driver.
#include <cstring>

#include "handlers.h"

namespace korsim {

using kor::GetAt;
using kor::PutAt;

void RegisterQueryCommands(CommandTable &table) {
    table[KOR_CMD_DRIVE_STATUS] = OnDrive([](SimDrive &d, SimWorld &, KorRequest &r) {
        PutAt(r, 16, d.statusFlags);
        PutAt(r, 24, d.statusFlags2);
        PutAt(r, 28, d.statusFlags3);
        PutAt(r, 32, d.statusValue);
        return Reply::Accept;
    });
    table[KOR_CMD_FORMAT_NAME] = OnDrive([](SimDrive &d, SimWorld &, KorRequest &r) {
        PutString(r, 16, 112, d.formatName);
        return Reply::Accept;
    });
    table[KOR_CMD_FORMAT_CAPS] = OnDrive([](SimDrive &, SimWorld &w, KorRequest &r) {
        auto caps = w.formatCaps.find(TextAt(r, 20, 16));
        if (caps == w.formatCaps.end()) return Reply::Refuse;
        PutAt(r, 16, caps->second);
        return Reply::Accept;
    });
    table[KOR_CMD_USER_NOTIFICATION] = [](Simulator &, SimWorld &w, Call &call) {
        PutAt(call.request, 16, w.notificationCode);
        PutAt(call.request, 18, w.notificationDetail);
        return Reply::Accept;
    };
    table[KOR_CMD_MEDIA_STATS] = OnDrive([](SimDrive &d, SimWorld &, KorRequest &r) {
        std::memcpy(kor::Bytes(r) + 16, d.stats.data(), 64);
        return Reply::Accept;
    });
    table[KOR_CMD_GET_MEDIA_INFO] = OnDrive([](SimDrive &d, SimWorld &, KorRequest &r) {
        PutAt(r, 16, d.mediaValue);
        PutString(r, 20, 80, d.mediaLabel);
        PutString(r, 100, 28, d.formatName);
        return Reply::Accept;
    });
    table[KOR_CMD_SET_MEDIA_INFO] = OnDrive([](SimDrive &d, SimWorld &, KorRequest &r) {
        d.mediaLabel = TextAt(r, 20, 80);
        return Reply::Accept;
    });
    table[KOR_CMD_DRIVE_CAPS] = OnDrive([](SimDrive &d, SimWorld &, KorRequest &r) {
        PutAt(r, 16, d.driveCaps);
        return Reply::Accept;
    });
    table[KOR_CMD_APPEND_ADDRESS] = OnDrive([](SimDrive &d, SimWorld &, KorRequest &r) {
        PutAt(r, 16, d.appendAddress);
        return Reply::Accept;
    });
    table[KOR_CMD_FIND_FILEMARK] = OnDrive([](SimDrive &d, SimWorld &, KorRequest &r) {
        PutAt(r, 16, d.filemarkAddress);
        return Reply::Accept;
    });
    table[KOR_CMD_DRIVE_PROGRESS] = OnDrive([](SimDrive &d, SimWorld &, KorRequest &r) {
        std::memcpy(kor::Bytes(r) + 16, d.progress.data(), 32);
        return Reply::Accept;
    });
    table[KOR_CMD_PNP_DEVICE] = OnDrive([](SimDrive &, SimWorld &, KorRequest &) {
        return Reply::Accept;
    });
}

}  // namespace korsim
