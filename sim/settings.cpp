// Drive switches, properties and configuration entries of the simulated driver.
#include "handlers.h"

namespace korsim {

namespace f = field;

namespace {

// The setter is captured by value, so the handler stays usable after this function has returned.
// Such a command is accepted once OnDrive hands it a drive; a second registration of the same
// number replaces the first.
template <typename F> void PutSwitch(CommandTable &table, uint16_t command, F set) {
    table[command] = OnDrive([set](SimDrive &d, SimWorld &, KorRequest &) {
        set(d);
        return Reply::Accept;
    });
}

}  // namespace

// Called from the Simulator's constructor. Simulator::Dispatch later runs these handlers with the
// simulator's lock held, so they change drive state without locking.
void RegisterSettingsCommands(CommandTable &table) {
    PutSwitch(table, KOR_CMD_AUTO_MOUNT_OFF, [](SimDrive &d) { d.autoMount = false; });
    PutSwitch(table, KOR_CMD_AUTO_MOUNT_ON, [](SimDrive &d) { d.autoMount = true; });
    // An abort is only counted; autoMount keeps its value.
    PutSwitch(table, KOR_CMD_AUTO_MOUNT_ABORT, [](SimDrive &d) { ++d.autoMountAborts; });
    PutSwitch(table, KOR_CMD_AUTO_REWIND_OFF, [](SimDrive &d) { d.autoRewind = false; });
    PutSwitch(table, KOR_CMD_AUTO_REWIND_ON, [](SimDrive &d) { d.autoRewind = true; });
    PutSwitch(table, KOR_CMD_AUTO_FLUSH_OFF, [](SimDrive &d) { d.autoFlush = false; });
    PutSwitch(table, KOR_CMD_AUTO_FLUSH_ON, [](SimDrive &d) { d.autoFlush = true; });

    // An unknown property is refused.
    table[KOR_CMD_GET_PROPERTY] = OnDrive([](SimDrive &d, SimWorld &, KorRequest &r) {
        // Looked up with find, so that asking for an unknown name does not create it.
        auto property = d.properties.find(GetText(r, f::propertyName));
        if (property == d.properties.end()) return Reply::Refuse;
        Put(r, f::answerValue, property->second);
        return Reply::Accept;
    });
    table[KOR_CMD_SET_PROPERTY] = OnDrive([](SimDrive &d, SimWorld &, KorRequest &r) {
        // Setting creates the property if the drive has none of that name, and a later get then
        // finds it.
        d.properties[GetText(r, f::propertyNameSet)] = Get<uint32_t>(r, f::propertyValue);
        return Reply::Accept;
    });
    // A missing string is answered as the empty value.
    table[KOR_CMD_GET_CONFIG_STRING] = OnDrive([](SimDrive &d, SimWorld &, KorRequest &r) {
        auto entry = d.configStrings.find(GetText(r, f::configKey));
        PutText(r, f::configText, entry != d.configStrings.end() ? entry->second : std::string());
        return Reply::Accept;
    });
    table[KOR_CMD_SET_CONFIG_STRING] = OnDrive([](SimDrive &d, SimWorld &, KorRequest &r) {
        // An empty text is stored like any other, yet a get answers it just as it answers a
        // missing key.
        d.configStrings[GetText(r, f::configKey)] = GetText(r, f::configText);
        return Reply::Accept;
    });
    // A missing value is answered with the default that the request carries.
    table[KOR_CMD_GET_CONFIG_VALUE] = OnDrive([](SimDrive &d, SimWorld &, KorRequest &r) {
        auto entry = d.configValues.find(GetText(r, f::configValueKey));
        // With no entry and a request default of 7 the answer is 7, and the 7 is not stored.
        Put(r, f::answerValue,
            entry != d.configValues.end() ? entry->second : Get<uint32_t>(r, f::configDefault));
        return Reply::Accept;
    });
    table[KOR_CMD_SET_CONFIG_VALUE] = OnDrive([](SimDrive &d, SimWorld &, KorRequest &r) {
        // Creates or overwrites the entry; from then on the default in a get request is ignored.
        d.configValues[GetText(r, f::configValueKey)] = Get<uint32_t>(r, f::configValue);
        return Reply::Accept;
    });
}

}  // namespace korsim
