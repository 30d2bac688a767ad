// Compiled, never run, by check.sh in C++17 and C++20: the C++ layer alone, or before or after
// <windows.h>, with each of its templates instantiated as an application instantiates them; and
// with every kind of owner and optional dropped unread, each on a line that must draw a warning.
#if defined(KOR_PROBE_WINDOWS_FIRST)
#include <windows.h>
#endif
#include "rurevov.hpp"
#if defined(KOR_PROBE_WINDOWS_AFTER)
#include <windows.h>
#endif

#include <memory>

int KorLayerProbe();

int KorLayerProbe() {
    int result = rurevov::InitCallbacks() ? 1 : 0;
    rurevov::Operation erase = rurevov::StartErase('E');
    rurevov::Operation moved = std::move(erase);
    std::optional<KorOpStatus> status = moved.Status();
    auto owned = std::make_unique<int>(1);
    rurevov::Registration onOp = rurevov::OnOpStatusChange(
        moved, status.value_or(KorOpStatus{}), [owned = std::move(owned)] { ++*owned; });
    rurevov::Registration onDrive = rurevov::OnDriveStatusChange(
        'E', rurevov::GetDriveStatus('E').value_or(rurevov::DriveStatus{}),
        rurevov::DriveStatusFilter{}, [&result] { ++result; });
    struct Counter {
        int *count;
        void operator()() const { ++*count; }
    } counter{&result};
    rurevov::Registration onNotification = rurevov::OnUserNotification(counter);
    onDrive = std::move(onNotification);
    result += onDrive.Cancel() ? 1 : 0;
    result += static_cast<int>(rurevov::GetDriveName('E').size() + rurevov::GetIniFileName().size());
    result += rurevov::GetMediaInfo('E').has_value() ? 1 : 0;
    result += rurevov::GetConfigString('E', KOR_CONFIG_DEVICE_DESC, "none").empty() ? 0 : 1;
    return result + (moved.Release() ? 1 : 0);
}

#if defined(KOR_PROBE_DROPPED_OWNERS)
void KorLayerDrops();

void KorLayerDrops() {
    rurevov::StartErase('E');  // dropped
    rurevov::StartOperation('E', 0, KOR_OP_TYPE_ERASE, 0);  // dropped
    rurevov::OnUserNotification([] {});  // dropped
    rurevov::OnOpStatusChange(rurevov::Operation(), KorOpStatus{}, [] {});  // dropped
    rurevov::GetDriveStatus('E');  // dropped
    rurevov::GetDriveClientFolder('E');  // dropped
    rurevov::Operation operation = rurevov::StartErase('E');
    operation.Status();  // dropped
    operation.Detach();  // dropped
}
#endif
