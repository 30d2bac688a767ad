/** @file rurevov.hpp
    @brief A C++17 layer over the C exports of RUREVOV.DLL: owners that release what they hold,
    queries that return std::optional records and std::string texts, and callbacks as any
    callable.

    The layer is header-only and adds no export: every call below is one or more calls of the C
    exports declared in rurevov.h, with the same requests, results and thread rules. Nothing
    throws across the library: a callable given to a registration runs inside the library's
    window procedure and must not let an exception out (one that does ends the program through
    std::terminate). The layer's own allocations (texts, the callable's storage) may throw
    std::bad_alloc in the calling thread, before anything is sent.

    The owners (Operation, Registration) and every function that returns an owner or a
    std::optional are [[nodiscard]]: an owner dropped at once releases or cancels what it was
    given, and an optional dropped unread hides whether the driver answered, so the compiler
    warns of either.

    Every export has its counterpart here, named in its description, but for these, which the
    layer leaves to the C exports: KorInitInstance and KorTermInstance, since loading and
    unloading the library make and destroy the process's instance, and a restart is for a
    program that knows that no other thread is inside the library; KorGetDriveStatus and its
    twin KorGetDriveStatus1, whose 32 bits of statusFlags GetDriveStatus gives with the rest;
    KorGetOpStatus, whose short form is the first bytes of the long form that Operation::Status
    reads with the same request; KorStartAsyncOp, which is StartOperation with both extra values
    0; and KorCallOnDriveStatusChange and its twin KorCallOnDriveStatusChange1, whose 32-bit
    words OnDriveStatusChange takes as 64-bit ones (-1 widens to ~0ull). */
#ifndef RUREVOV_HPP
#define RUREVOV_HPP

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "rurevov.h"

/** @brief The C++ layer. */
namespace rurevov {

/** @brief The four words of a drive's status (KorGetDriveStatus2). */
struct DriveStatus {
    uint64_t flags = 0;   ///< statusFlags, the 64-bit set of state bits
    uint32_t flags2 = 0;  ///< statusFlags2
    uint32_t flags3 = 0;  ///< statusFlags3
    uint32_t value = 0;   ///< statusValue
};

/** @brief The filter words of a drive-status registration (KorCallOnDriveStatusChange2). */
struct DriveStatusFilter {
    uint64_t flags = 0;   ///< filterFlags, accompanying DriveStatus::flags
    uint32_t flags2 = 0;  ///< filterFlags2
    uint32_t flags3 = 0;  ///< filterFlags3
};

/** @brief The medium's label, its format's name and the medium value (KorGetMediaInfo). */
struct MediaInfo {
    std::string label;       ///< at most 79 characters
    std::string formatName;  ///< at most 27 characters
    uint32_t value = 0;      ///< mediaValue, the driver's
};

/** @brief The driver's user notification code and its detail (KorGetUserNotificationCode). */
struct UserNotification {
    int code = 0;    ///< sign-extended from 16 bits
    int detail = 0;  ///< sign-extended from 16 bits
};

/** @brief Asks for the drive's status (KorGetDriveStatus2).
    @param drive The drive letter.
    @return The status; empty when the C export returns 0. */
[[nodiscard]] inline std::optional<DriveStatus> GetDriveStatus(int drive) {
    DriveStatus status;
    if (KorGetDriveStatus2(drive, &status.flags, &status.flags2, &status.flags3, &status.value) == 0)
        return std::nullopt;
    return status;
}

/** @brief Asks for the drive's capability bits (KorGetDriveCaps).
    @param drive The drive letter.
    @return The bits; empty on failure. */
[[nodiscard]] inline std::optional<uint32_t> GetDriveCaps(int drive) {
    uint32_t caps = 0;
    if (KorGetDriveCaps(drive, &caps) == 0) return std::nullopt;
    return caps;
}

/** @brief Asks for the medium's statistics (KorGetMediaStats).
    @param drive The drive letter.
    @return The sixteen words; empty on failure. */
[[nodiscard]] inline std::optional<std::array<uint32_t, KOR_MEDIA_STATS_WORDS>> GetMediaStats(
    int drive) {
    std::array<uint32_t, KOR_MEDIA_STATS_WORDS> stats{};
    if (KorGetMediaStats(drive, stats.data()) == 0) return std::nullopt;
    return stats;
}

/** @brief Asks for the drive's progress (KorGetDriveProgress).
    @param drive The drive letter.
    @return The eight words; empty on failure. */
[[nodiscard]] inline std::optional<std::array<uint32_t, KOR_DRIVE_PROGRESS_WORDS>>
GetDriveProgress(int drive) {
    std::array<uint32_t, KOR_DRIVE_PROGRESS_WORDS> progress{};
    if (KorGetDriveProgress(drive, progress.data()) == 0) return std::nullopt;
    return progress;
}

/** @brief Asks for the medium's label, format name and value (KorGetMediaInfo).
    @param drive The drive letter.
    @return The three, the texts whole; empty on failure. */
[[nodiscard]] inline std::optional<MediaInfo> GetMediaInfo(int drive) {
    char label[KOR_MEDIA_LABEL_SIZE], formatName[KOR_MEDIA_FORMAT_NAME_SIZE];
    MediaInfo info;
    if (KorGetMediaInfo(drive, label, sizeof label, formatName, sizeof formatName, &info.value) == 0)
        return std::nullopt;
    info.label = label;
    info.formatName = formatName;
    return info;
}

/** @brief Sets the medium's label (KorSetMediaInfo).
    @param drive The drive letter.
    @param label The label, of which the driver receives the first 79 characters.
    @return True when the driver accepted the label. */
inline bool SetMediaLabel(int drive, const std::string &label) {
    return KorSetMediaInfo(drive, label.c_str()) != 0;
}

/** @brief Gives the driver a plug-and-play notice for the drive (KorPnpDevice); what it does
    with it is the driver's.
    @param drive The drive letter.
    @return True when the driver answered with a non-zero status byte. */
inline bool PnpDevice(int drive) { return KorPnpDevice(drive) != 0; }

/** @brief Asks for the name of the medium's format (KorGetFormatName).
    @param drive The drive letter.
    @return The name, whole; empty on failure. */
[[nodiscard]] inline std::optional<std::string> GetFormatName(int drive) {
    char name[KOR_FORMAT_NAME_SIZE];
    if (KorGetFormatName(drive, name, sizeof name) == 0) return std::nullopt;
    return std::string(name);
}

/** @brief Asks for the capability bits of a format (KorGetFormatCaps).
    @param drive The drive letter.
    @param formatName The format's name, of which the driver receives the first 15 characters.
    @return The bits; empty on failure. */
[[nodiscard]] inline std::optional<uint32_t> GetFormatCaps(int drive,
                                                          const std::string &formatName) {
    uint32_t caps = 0;
    if (KorGetFormatCaps(drive, formatName.c_str(), &caps) == 0) return std::nullopt;
    return caps;
}

/** @brief Asks for the driver's current user notification (KorGetUserNotificationCode).
    @return The code and its detail; empty on failure. */
[[nodiscard]] inline std::optional<UserNotification> GetUserNotification() {
    UserNotification notification;
    if (KorGetUserNotificationCode(&notification.code, &notification.detail) == 0)
        return std::nullopt;
    return notification;
}

/** @brief Asks for an append address (KorGetAppendAddress).
    @param drive The drive letter.
    @param value1 Passed to the driver.
    @param value2 Passed to the driver.
    @return The address; empty on failure. */
[[nodiscard]] inline std::optional<uint32_t> GetAppendAddress(int drive, uint32_t value1,
                                                             uint32_t value2) {
    uint32_t address = 0;
    if (KorGetAppendAddress(drive, value1, value2, &address) == 0) return std::nullopt;
    return address;
}

/** @brief Asks the driver to find a filemark (KorFindFilemark).
    @param drive The drive letter.
    @param value1 Passed to the driver.
    @param value2 Passed to the driver.
    @param value3 Passed to the driver.
    @param value4 Passed to the driver.
    @return The filemark's address; empty on failure. */
[[nodiscard]] inline std::optional<uint32_t> FindFilemark(int drive, uint32_t value1,
                                                         uint32_t value2, uint32_t value3,
                                                         uint32_t value4) {
    uint32_t address = 0;
    if (KorFindFilemark(drive, value1, value2, value3, value4, &address) == 0) return std::nullopt;
    return address;
}

/** @brief Asks for the metrics of the drive and selector, which also become the process's
    cached entry (KorGetMediaMetrics).
    @param drive The drive letter.
    @param selector Passed to the driver.
    @return The metrics; empty on failure. */
[[nodiscard]] inline std::optional<KorMediaMetrics> GetMediaMetrics(int drive, uint32_t selector) {
    KorMediaMetrics metrics;
    if (KorGetMediaMetrics(drive, selector, &metrics) == 0) return std::nullopt;
    return metrics;
}

/** @brief Sends a direct read (KorDirectRead).
    @param drive The drive letter.
    @param selector Passed to the driver.
    @param value1 Passed to the driver.
    @param value2 Passed to the driver.
    @param value3 Passed to the driver.
    @param value4 Passed to the driver.
    @return The driver's answer value; empty when the read was not accepted. */
[[nodiscard]] inline std::optional<uint32_t> DirectRead(int drive, uint32_t selector,
                                                       uint32_t value1, uint32_t value2,
                                                       uint32_t value3, uint32_t value4) {
    uint32_t answer = 0;
    if (KorDirectRead(drive, selector, value1, value2, value3, value4, &answer) == 0)
        return std::nullopt;
    return answer;
}

/** @brief Sends a direct write (KorDirectWrite).
    @param drive The drive letter.
    @param selector Passed to the driver.
    @param value1 Passed to the driver.
    @param value2 Passed to the driver.
    @param value3 Passed to the driver.
    @param value4 Passed to the driver.
    @return The driver's answer value; empty when the write was not accepted. */
[[nodiscard]] inline std::optional<uint32_t> DirectWrite(int drive, uint32_t selector,
                                                        uint32_t value1, uint32_t value2,
                                                        uint32_t value3, uint32_t value4) {
    uint32_t answer = 0;
    if (KorDirectWrite(drive, selector, value1, value2, value3, value4, &answer) == 0)
        return std::nullopt;
    return answer;
}

/** @brief Reads a configuration string of the drive (KorGetConfigString).
    @param drive The drive letter.
    @param key The entry's key, of which the driver receives the first 39 characters.
    @param defaultText The text when the drive has none, its value is empty or the request
    failed.
    @return The value or the default, whole. */
inline std::string GetConfigString(int drive, const std::string &key,
                                   const std::string &defaultText = std::string()) {
    // The default never travels to the driver: a value that did not come is an empty one.
    char value[KOR_CONFIG_STRING_SIZE];
    int length = KorGetConfigString(drive, key.c_str(), "", value, sizeof value);
    return length > 0 ? std::string(value, static_cast<size_t>(length)) : defaultText;
}

/** @brief Sets a configuration string of the drive (KorSetConfigString).
    @param drive The drive letter.
    @param key The entry's key, of which the driver receives the first 39 characters.
    @param text The new value, of which the driver receives the first 63 characters.
    @return True when the driver accepted. */
inline bool SetConfigString(int drive, const std::string &key, const std::string &text) {
    return KorSetConfigString(drive, key.c_str(), text.c_str()) != 0;
}

/** @brief Reads a configuration value of the drive (KorGetConfigValue); the driver receives the
    default too.
    @param drive The drive letter.
    @param key The entry's key, of which the driver receives the first 39 characters.
    @param defaultValue The value when the driver does not accept the request.
    @return The driver's value, even 0, when it accepted; @p defaultValue otherwise. */
inline uint32_t GetConfigValue(int drive, const std::string &key, uint32_t defaultValue = 0) {
    return KorGetConfigValue(drive, key.c_str(), defaultValue);
}

/** @brief Sets a configuration value of the drive (KorSetConfigValue).
    @param drive The drive letter.
    @param key The entry's key, of which the driver receives the first 39 characters.
    @param value The new value.
    @return True when the driver accepted. */
inline bool SetConfigValue(int drive, const std::string &key, uint32_t value) {
    return KorSetConfigValue(drive, key.c_str(), value) != 0;
}

/** @brief Reads a property of the drive (KorGetProperty).
    @param drive The drive letter.
    @param name The property's name, of which the driver receives the first 39 characters.
    @return The property's value; 0 on failure, which a property whose value is 0 cannot be
    told from. */
inline uint32_t GetProperty(int drive, const std::string &name) {
    return KorGetProperty(drive, name.c_str());
}

/** @brief Sets a property of the drive (KorSetProperty).
    @param drive The drive letter.
    @param name The property's name, of which the driver receives the first 39 characters.
    @param value The new value.
    @return True when the driver accepted. */
inline bool SetProperty(int drive, const std::string &name, uint32_t value) {
    return KorSetProperty(drive, name.c_str(), value) != 0;
}

/** @brief Turns the drive's automatic mounting on (KorEnableAutoMount) or off
    (KorDisableAutoMount).
    @param drive The drive letter.
    @param on Whether to turn it on.
    @return True when the driver accepted. */
inline bool SetAutoMount(int drive, bool on) {
    return (on ? KorEnableAutoMount(drive) : KorDisableAutoMount(drive)) != 0;
}

/** @brief Aborts an automatic mount under way on the drive (KorAbortAutoMount).
    @param drive The drive letter.
    @return True when the driver accepted. */
inline bool AbortAutoMount(int drive) { return KorAbortAutoMount(drive) != 0; }

/** @brief Turns the drive's automatic rewinding on (KorEnableAutoRewind) or off
    (KorDisableAutoRewind).
    @param drive The drive letter.
    @param on Whether to turn it on.
    @return True when the driver accepted. */
inline bool SetAutoRewind(int drive, bool on) {
    return (on ? KorEnableAutoRewind(drive) : KorDisableAutoRewind(drive)) != 0;
}

/** @brief Turns the drive's automatic flushing on (KorEnableAutoFlush) or off
    (KorDisableAutoFlush).
    @param drive The drive letter.
    @param on Whether to turn it on.
    @return True when the driver accepted. */
inline bool SetAutoFlush(int drive, bool on) {
    return (on ? KorEnableAutoFlush(drive) : KorDisableAutoFlush(drive)) != 0;
}

/** @brief Composes the drive's display name (KorGetDriveName).
    @param drive The drive letter.
    @return The name, whole; empty when the drive has none or the driver does not answer. */
inline std::string GetDriveName(int drive) {
    char name[KOR_DRIVE_DISPLAY_NAME_SIZE];
    int length = KorGetDriveName(drive, name, sizeof name);
    return std::string(name, static_cast<size_t>(length));
}

/** @brief The full name of the library's INI file (KorGetIniFileName).
    @return The name; empty when the library finds no installation folder. */
inline std::string GetIniFileName() { return KorGetIniFileName(); }

/** @brief Finds the first client folder whose profile fences the drive
    (KorGetDriveClientFolder).
    @param drive The drive letter.
    @return The folder, whole; empty when none fences the drive. */
[[nodiscard]] inline std::optional<std::string> GetDriveClientFolder(int drive) {
    char folder[KOR_CLIENT_FOLDER_SIZE];
    if (KorGetDriveClientFolder(drive, folder, sizeof folder) == 0) return std::nullopt;
    return std::string(folder);
}

/** @brief Decides whether a profile file fences the drive (KorCheckDriveDeviceFence).
    @param drive The drive letter.
    @param profilePath The profile file's path, such as a client folder's KOR_PROFILE_FILE.
    @return True when one of its fence keys fences the drive; false when none does, when the
    drive has no name, and when the file is missing or cannot be read. */
inline bool CheckDriveDeviceFence(int drive, const std::string &profilePath) {
    return KorCheckDriveDeviceFence(drive, profilePath.c_str()) != 0;
}

/** @brief Starts the command program KOR_COMMAND_PROGRAM with the arguments, upper-cased, and
    does not wait for it (KorCommand). The caller's text stays as it is: the library upper-cases
    a copy.
    @param arguments The argument text; the command line, the program's quoted path and the
    arguments, is cut to 259 characters.
    @return True when the program was started. */
inline bool Command(const std::string &arguments) {
    std::string copy = arguments;
    return KorCommand(copy.data()) != 0;
}

/** @brief The owner of one operation handle: it releases the handle (KorFreeOpHandle) when it
    goes out of scope, unless the handle was released or detached before.

    Move-only. An owner holding no handle (a start that failed, or one moved from) is false. */
class [[nodiscard]] Operation {
public:
    /** @brief An owner of nothing. */
    Operation() noexcept = default;
    /** @brief Takes over a handle.
        @param handle An operation handle, which the caller must not release itself, or 0. */
    explicit Operation(uint32_t handle) noexcept : handle_(handle) {}
    /** @brief Releases the handle. */
    ~Operation() { Release(); }
    /** @brief Takes over the other's handle.
        @param other The owner to take from; it owns nothing afterwards. */
    Operation(Operation &&other) noexcept : handle_(other.Detach()) {}
    /** @brief Releases its own handle, then takes over the other's.
        @param other The owner to take from; it owns nothing afterwards.
        @return This owner. */
    Operation &operator=(Operation &&other) noexcept {
        if (this != &other) {
            Release();
            handle_ = other.Detach();
        }
        return *this;
    }
    Operation(const Operation &) = delete;
    Operation &operator=(const Operation &) = delete;

    /** @brief Whether it holds a handle. */
    explicit operator bool() const noexcept { return handle_ != 0; }
    /** @brief The handle, for the C exports; it stays owned.
        @return The handle; 0 when it holds none. */
    uint32_t Handle() const noexcept { return handle_; }

    /** @brief Asks for the operation's status (KorGetOpStatusEx).
        @return The status in the 40-byte long form; empty when it cannot be read. */
    [[nodiscard]] std::optional<KorOpStatus> Status() const noexcept {
        KorOpStatus status;
        if (handle_ == 0 || KorGetOpStatusEx(handle_, &status) == 0) return std::nullopt;
        return status;
    }
    /** @brief Asks the driver to abort the operation (KorAbortOp); the handle stays owned.
        @return True when the driver accepted. */
    bool Abort() const noexcept { return handle_ != 0 && KorAbortOp(handle_) != 0; }
    /** @brief Releases the handle now (KorFreeOpHandle). The owner holds nothing afterwards,
        whatever the driver answered.
        @return True when the driver accepted. */
    bool Release() noexcept {
        uint32_t handle = Detach();
        return handle != 0 && KorFreeOpHandle(handle) != 0;
    }
    /** @brief Gives up the handle without releasing it.
        @return The handle, which the caller owns from now on; 0 when it held none. */
    [[nodiscard]] uint32_t Detach() noexcept { return std::exchange(handle_, 0u); }

private:
    uint32_t handle_ = 0;
};

/** @brief Starts an operation (KorStartAsyncOpEx). A start of type 1 or 2 without
    KOR_OP_OPTION_THIS_DRIVE_ONLY returns only when the same operation on every other present
    drive from D to Z is over.
    @param drive The drive letter.
    @param param Passed to the driver.
    @param opType The operation type.
    @param options The option bits.
    @param formatName A format name, of which the driver receives the first 15 characters.
    @param mediaLabel A medium label, of which the driver receives the first 49 characters.
    @param exValue1 Passed to the driver.
    @param exValue2 Passed to the driver.
    @return The owner of the operation's handle; an owner of nothing when the driver refused. */
[[nodiscard]] inline Operation StartOperation(int drive, uint32_t param, int opType, int options,
                                              const std::string &formatName = std::string(),
                                              const std::string &mediaLabel = std::string(),
                                              uint32_t exValue1 = 0, uint32_t exValue2 = 0) {
    return Operation(KorStartAsyncOpEx(drive, param, opType, options, formatName.c_str(),
                                       mediaLabel.c_str(), exValue1, exValue2));
}

/** @brief Starts an erase of the drive's medium (KorStartEraseOp).
    @param drive The drive letter.
    @param param Passed to the driver; 0 stands for the drive's status value.
    @return The owner of the erase's handle; an owner of nothing when it was not started. */
[[nodiscard]] inline Operation StartErase(int drive, uint32_t param = 0) {
    return Operation(KorStartEraseOp(drive, param));
}

/** @cond internal */
namespace detail {

// A registration's callable, of any type, movable or not copyable.
struct Callable {
    virtual ~Callable() = default;
    virtual void Call() = 0;
};

template <typename F> struct CallableOf final : Callable {
    explicit CallableOf(F &&f) : f_(std::move(f)) {}
    explicit CallableOf(const F &f) : f_(f) {}
    void Call() override { f_(); }
    F f_;
};

// The callables of the pending registrations, by the 32-bit context that the library hands
// back. A context that is no longer here (the registration was cancelled, or its callable has
// already run) calls nothing, so a late or repeated delivery never reaches a freed callable.
class Callables {
public:
    static Callables &Instance() {
        static Callables callables;
        return callables;
    }

    uint32_t Add(std::unique_ptr<Callable> callable) {
        std::lock_guard<std::mutex> guard(lock_);
        do {
            ++last_;
        } while (last_ == 0 || pending_.count(last_) != 0);
        pending_.emplace(last_, std::move(callable));
        return last_;
    }

    // Takes the callable out; null when the context is not pending.
    std::unique_ptr<Callable> Take(uint32_t context) {
        std::lock_guard<std::mutex> guard(lock_);
        auto found = pending_.find(context);
        if (found == pending_.end()) return nullptr;
        std::unique_ptr<Callable> callable = std::move(found->second);
        pending_.erase(found);
        return callable;
    }

private:
    std::mutex lock_;
    std::map<uint32_t, std::unique_ptr<Callable>> pending_;
    uint32_t last_ = 0;
};

// The one function the library calls: the registration fires once, so its callable runs once
// and is destroyed right after, on the callback thread.
inline void KOR_CALL Deliver(uint32_t context) noexcept {
    std::unique_ptr<Callable> callable = Callables::Instance().Take(context);
    if (callable) callable->Call();
}

}  // namespace detail
/** @endcond */

/** @brief The owner of one callback registration: it cancels the registration
    (KorCancelCallback) when it goes out of scope while the callable has not run.

    The registration fires once. Its callable then runs on the thread that called
    KorInitCallbacks1 (see InitCallbacks), inside that thread's message dispatching, and is
    destroyed right after; the owner then holds nothing more to cancel. Register again, for
    instance from inside the callable, for the next event. Once the owner has cancelled, the
    callable never runs, even for an event already on its way, and is destroyed at once.

    Destroy or cancel an owner on the callback thread to be sure that its callable is not
    running at that moment: on another thread the callable may be running meanwhile, and then
    finishes. Move-only; an owner of nothing (a registration that failed, or one moved from) is
    false. */
class [[nodiscard]] Registration {
public:
    /** @brief An owner of nothing. */
    Registration() noexcept = default;
    /** @brief Cancels the registration unless its callable has run. */
    ~Registration() { Cancel(); }
    /** @brief Takes over the other's registration.
        @param other The owner to take from; it owns nothing afterwards. */
    Registration(Registration &&other) noexcept
        : handle_(std::exchange(other.handle_, 0u)), context_(std::exchange(other.context_, 0u)) {}
    /** @brief Cancels its own registration, then takes over the other's.
        @param other The owner to take from; it owns nothing afterwards.
        @return This owner. */
    Registration &operator=(Registration &&other) noexcept {
        if (this != &other) {
            Cancel();
            handle_ = std::exchange(other.handle_, 0u);
            context_ = std::exchange(other.context_, 0u);
        }
        return *this;
    }
    Registration(const Registration &) = delete;
    Registration &operator=(const Registration &) = delete;

    /** @brief Whether the library took the registration; it stays true after the callable has
        run, until Cancel. */
    explicit operator bool() const noexcept { return handle_ != 0; }
    /** @brief The registration handle.
        @return The handle; 0 when it holds none. */
    uint32_t Handle() const noexcept { return handle_; }

    /** @brief Cancels the registration now, unless its callable has run or is running
        (KorCancelCallback). The owner holds nothing afterwards.
        @return True when a pending registration was cancelled: its callable never runs and is
        destroyed. */
    bool Cancel() noexcept {
        uint32_t handle = std::exchange(handle_, 0u);
        std::unique_ptr<detail::Callable> callable =
            detail::Callables::Instance().Take(std::exchange(context_, 0u));
        if (!callable) return false;
        KorCancelCallback(handle);
        return true;
    }

    /** @cond internal */
    // Registers `f` through `registerWith`, which is given the layer's callback and the
    // context.
    template <typename F, typename R>
    [[nodiscard]] static Registration Make(F &&f, R registerWith) {
        using Stored = detail::CallableOf<std::decay_t<F>>;
        detail::Callables &callables = detail::Callables::Instance();
        uint32_t context = callables.Add(std::make_unique<Stored>(std::forward<F>(f)));
        Registration registration;
        registration.handle_ = registerWith(&detail::Deliver, context);
        if (registration.handle_ == 0) {
            callables.Take(context);
            return registration;
        }
        registration.context_ = context;
        return registration;
    }
    /** @endcond */

private:
    uint32_t handle_ = 0;
    uint32_t context_ = 0;
};

/** @brief Creates the library's callback window on the calling thread (KorInitCallbacks1),
    which then runs every callable; it needs a message loop.
    @param appWindow The application's window (an HWND), or null; it receives the WM_CLOSE and
    WM_ENDSESSION messages that reach the callback window.
    @return True when the callback window exists afterwards. */
inline bool InitCallbacks(void *appWindow = nullptr) noexcept {
    return KorInitCallbacks1(appWindow) != 0;
}

/** @brief Registers @p f for the next change of the drive's status
    (KorCallOnDriveStatusChange2).
    @param drive The drive letter.
    @param status The status to compare with, as GetDriveStatus gives it.
    @param filter The filter words; what they select is the driver's.
    @param f The callable, called once without arguments; it is moved or copied into the
    registration.
    @return The registration's owner; an owner of nothing when the registration failed. */
template <typename F>
[[nodiscard]] Registration OnDriveStatusChange(int drive, const DriveStatus &status,
                                               const DriveStatusFilter &filter, F &&f) {
    return Registration::Make(std::forward<F>(f), [&](KorCallbackProc callback, uint32_t context) {
        return KorCallOnDriveStatusChange2(drive, static_cast<int64_t>(status.flags), status.flags2,
                                           status.flags3, status.value,
                                           static_cast<int64_t>(filter.flags), filter.flags2,
                                           filter.flags3, callback, context);
    });
}

/** @brief Registers @p f for the next change of the operation's status
    (KorCallOnOpStatusChange).
    @param operation The operation; it stays with its owner.
    @param status The status to compare with, in the 40-byte long form as Operation::Status
    gives it.
    @param f The callable, called once without arguments; it is moved or copied into the
    registration.
    @return The registration's owner; an owner of nothing when the registration failed. */
template <typename F>
[[nodiscard]] Registration OnOpStatusChange(const Operation &operation, const KorOpStatus &status,
                                            F &&f) {
    return Registration::Make(std::forward<F>(f), [&](KorCallbackProc callback, uint32_t context) {
        return KorCallOnOpStatusChange(operation.Handle(), &status, callback, context);
    });
}

/** @brief Registers @p f for the driver's next user notification (KorCallOnUserNotification).
    @param f The callable, called once without arguments; it is moved or copied into the
    registration.
    @return The registration's owner; an owner of nothing when the registration failed. */
template <typename F> [[nodiscard]] Registration OnUserNotification(F &&f) {
    return Registration::Make(std::forward<F>(f), [](KorCallbackProc callback, uint32_t context) {
        return KorCallOnUserNotification(callback, context);
    });
}

}  // namespace rurevov

#endif
