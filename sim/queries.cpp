// Drive, medium and format queries of the simulated driver.
#include "handlers.h"

namespace korsim {

namespace f = field;

// Each handler answers in the same buffer that holds the request. Most answer fields start at
// offset 16, where the drive letter also sits, so a handler must read what it needs from the
// request before its first Put.
void RegisterQueryCommands(CommandTable &table) {
    table[KOR_CMD_DRIVE_STATUS] = OnDrive([](SimDrive &d, SimWorld &, KorRequest &r) {
        Put(r, f::statusFlags, d.statusFlags);
        Put(r, f::statusFlags2, d.statusFlags2);
        Put(r, f::statusFlags3, d.statusFlags3);
        Put(r, f::statusValue, d.statusValue);
        return Reply::Accept;
    });
    table[KOR_CMD_FORMAT_NAME] = OnDrive([](SimDrive &d, SimWorld &, KorRequest &r) {
        PutText(r, f::formatNameOut, d.formatName);
        return Reply::Accept;
    });
    // The name is looked up among the world's formats, not the drive's own. An unknown name is
    // refused before anything is written.
    table[KOR_CMD_FORMAT_CAPS] = OnDrive([](SimDrive &, SimWorld &w, KorRequest &r) {
        auto caps = w.formatCaps.find(GetText(r, f::formatNameIn));
        if (caps == w.formatCaps.end()) return Reply::Refuse;
        Put(r, f::formatCaps, caps->second);
        return Reply::Accept;
    });
    // Registered without OnDrive because the answer comes from the world and concerns no drive.
    table[KOR_CMD_USER_NOTIFICATION] = [](Simulator &, SimWorld &w, Call &call) {
        Put(call.request, f::code, w.notificationCode);
        Put(call.request, f::detail, w.notificationDetail);
        return Reply::Accept;
    };
    // Only a pointer is passed, so the array must fill the field: 64 bytes are 16 u32 words.
    table[KOR_CMD_MEDIA_STATS] = OnDrive([](SimDrive &d, SimWorld &, KorRequest &r) {
        PutBlock(r, f::stats, d.stats.data());
        return Reply::Accept;
    });
    // The format field here has 28 bytes against 112 in the format name query, so a name must fit
    // the narrower one to come back whole from both.
    table[KOR_CMD_GET_MEDIA_INFO] = OnDrive([](SimDrive &d, SimWorld &, KorRequest &r) {
        Put(r, f::mediaValue, d.mediaValue);
        PutText(r, f::mediaLabel, d.mediaLabel);
        PutText(r, f::mediaFormat, d.formatName);
        return Reply::Accept;
    });
    // The new label replaces the drive's own, so later media info answers carry it; the status
    // flags stay as they were.
    table[KOR_CMD_SET_MEDIA_INFO] = OnDrive([](SimDrive &d, SimWorld &, KorRequest &r) {
        d.mediaLabel = GetText(r, f::mediaLabel);
        return Reply::Accept;
    });
    table[KOR_CMD_DRIVE_CAPS] = OnDrive([](SimDrive &d, SimWorld &, KorRequest &r) {
        Put(r, f::driveCaps, d.driveCaps);
        return Reply::Accept;
    });
    table[KOR_CMD_APPEND_ADDRESS] = OnDrive([](SimDrive &d, SimWorld &, KorRequest &r) {
        Put(r, f::address, d.appendAddress);
        return Reply::Accept;
    });
    // Nothing is searched: the answer is the address stored for the drive.
    table[KOR_CMD_FIND_FILEMARK] = OnDrive([](SimDrive &d, SimWorld &, KorRequest &r) {
        Put(r, f::address, d.filemarkAddress);
        return Reply::Accept;
    });
    table[KOR_CMD_DRIVE_PROGRESS] = OnDrive([](SimDrive &d, SimWorld &, KorRequest &r) {
        PutBlock(r, f::progress, d.progress.data());
        return Reply::Accept;
    });
    table[KOR_CMD_PNP_DEVICE] = OnDrive([](SimDrive &, SimWorld &, KorRequest &) {
        return Reply::Accept;
    });
}

}  // namespace korsim
