/** @file rurevov.h
    @brief RUREVOV.DLL: the user-mode interface of the removable-media file-system driver.

    Every export uses the C calling convention (the caller removes the arguments) and is
    exported by its undecorated name. Failure is a zero result; the library keeps no error code.
    It writes nothing unless the environment variable RUREVOV_LOG names a file when the DLL is
    loaded: it then appends every exchange with the driver to that file, the request log, which
    `korsim decode` prints, and which never changes a result, an output or the last error.
    The header needs no other header than <stddef.h> and <stdint.h>, and compiles as C89 and
    later and as C++98 and later, before or after <windows.h>. */
#ifndef RUREVOV_H
#define RUREVOV_H

#include <stddef.h>
#include <stdint.h>

/** @defgroup version Version and calling convention
    @brief The interface's version and the macros on every declaration.
    @{ */

/** @brief Major version of this interface. An incompatible change of the binary interface
    takes another DLL name, not only another major version. The build gives the DLL's version
    resource and the CMake package the version of these three macros. */
#define RUREVOV_VERSION_MAJOR 1
/** @brief Minor version of this interface: additions that keep every existing call as it was. */
#define RUREVOV_VERSION_MINOR 0
/** @brief Patch level of this interface: corrections without a change of the interface. */
#define RUREVOV_VERSION_PATCH 0

/** @brief The calling convention of every export and of KorCallbackProc: __cdecl, the caller
    removes the arguments. Defined before this header, it replaces that spelling. */
#if defined(_WIN32) && !defined(KOR_CALL)
#define KOR_CALL __cdecl
#elif !defined(KOR_CALL)
#define KOR_CALL
#endif

#ifndef KOR_API
/** @brief Placed before every export's declaration; empty unless defined before this header
    (for instance as __declspec(dllimport)). */
#define KOR_API
#endif

/** @brief KOR_STATIC_ASSERT(condition, name): a compile-time check, used for the layouts of the
    records. Where the language standard has no static_assert, an array of negative size fails
    the compilation just as surely. */
#if defined(__cplusplus) && (__cplusplus >= 201103L || (defined(_MSVC_LANG) && _MSVC_LANG >= 201103L))
#define KOR_STATIC_ASSERT(condition, name) static_assert(condition, #name)
#elif !defined(__cplusplus) && defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define KOR_STATIC_ASSERT(condition, name) _Static_assert(condition, #name)
#else
#define KOR_STATIC_ASSERT(condition, name) typedef char kor_assert_##name[(condition) ? 1 : -1]
#endif

/** @} */

/** @defgroup constants Named values
    @brief The values to which the library itself gives a meaning. Every other bit and value of
    the driver's words is the driver's; the library passes it through.
    @{ */

/** @brief The message that carries every callback event to the callback window (WM_USER + 100);
    its lParam is the registration handle. */
#define WM_KOR_CALLBACK 0x464

/** @brief Operation type (opType of KorStartAsyncOp) that also starts on every other present
    drive, unless KOR_OP_OPTION_THIS_DRIVE_ONLY is given. What the operation does is the
    driver's. */
#define KOR_OP_TYPE_FAN_OUT_1 1
/** @brief The second operation type that fans out, as KOR_OP_TYPE_FAN_OUT_1. */
#define KOR_OP_TYPE_FAN_OUT_2 2
/** @brief Operation type of the erase that KorStartEraseOp starts; it never fans out. */
#define KOR_OP_TYPE_ERASE 3
/** @brief Option bit (options of KorStartAsyncOp): a start of type 1 or 2 goes to the named
    drive only. It is the only option bit the library tests; the driver receives it too. */
#define KOR_OP_OPTION_THIS_DRIVE_ONLY 0x1
/** @brief The first drive letter that a fanned-out start scans. */
#define KOR_DRIVE_FIRST 'D'
/** @brief The last drive letter that a fanned-out start scans. */
#define KOR_DRIVE_LAST 'Z'

/** @brief KorOpStatus::state of an operation that is over; the only state the library tests. */
#define KOR_OP_STATE_OVER 3
/** @brief Size in bytes of the long form of KorOpStatus (KorGetOpStatusEx,
    KorCallOnOpStatusChange). */
#define KOR_OP_STATUS_SIZE 40
/** @brief Size in bytes of the short form of KorOpStatus, its first bytes (KorGetOpStatus). */
#define KOR_OP_STATUS_SHORT_SIZE 32

/** @brief Option bit of every erase that KorStartEraseOp starts. */
#define KOR_ERASE_OPTION_ERASE 0x1
/** @brief Option bit of an erase whose format offers KOR_FORMAT_CAP_ERASE_ALTERNATE but not
    KOR_FORMAT_CAP_ERASE. */
#define KOR_ERASE_OPTION_ALTERNATE 0x2
/** @brief First choice of the erase's one further option bit: set when the drive status has
    KOR_STATUS_ERASE_CHOICE1 and the format KOR_FORMAT_CAP_ERASE_CHOICE1. */
#define KOR_ERASE_OPTION_CHOICE1 0x10
/** @brief Second choice: set when the first does not apply and the drive status has
    KOR_STATUS2_ERASE_CHOICE2 and the format KOR_FORMAT_CAP_ERASE_CHOICE2. */
#define KOR_ERASE_OPTION_CHOICE2 0x800
/** @brief Third choice: set when neither of the others applies and the drive status has
    KOR_STATUS2_ERASE_CHOICE3 and the format KOR_FORMAT_CAP_ERASE_CHOICE3. */
#define KOR_ERASE_OPTION_CHOICE3 0x8

/** @brief Format capability (KorGetFormatCaps): the format can be erased. */
#define KOR_FORMAT_CAP_ERASE 0x1u
/** @brief Format capability: the format can be erased the alternate way; used only without
    KOR_FORMAT_CAP_ERASE. A format with neither is not erased. */
#define KOR_FORMAT_CAP_ERASE_ALTERNATE 0x2u
/** @brief Format capability that allows KOR_ERASE_OPTION_CHOICE1. */
#define KOR_FORMAT_CAP_ERASE_CHOICE1 0x4u
/** @brief Format capability that allows KOR_ERASE_OPTION_CHOICE2. */
#define KOR_FORMAT_CAP_ERASE_CHOICE2 0x400u
/** @brief Format capability that allows KOR_ERASE_OPTION_CHOICE3. */
#define KOR_FORMAT_CAP_ERASE_CHOICE3 0x8u

/** @brief Bit of the 64-bit statusFlags (KorGetDriveStatus2) that allows
    KOR_ERASE_OPTION_CHOICE1. */
#define KOR_STATUS_ERASE_CHOICE1 0x80u
/** @brief Bit of statusFlags2 that allows KOR_ERASE_OPTION_CHOICE2. */
#define KOR_STATUS2_ERASE_CHOICE2 0x40000u
/** @brief Bit of statusFlags2 that allows KOR_ERASE_OPTION_CHOICE3. */
#define KOR_STATUS2_ERASE_CHOICE3 0x2u
/** @brief Bit of statusFlags2 without which the erase sends no medium label. */
#define KOR_STATUS2_ERASE_LABEL 0x20u

/** @brief Size of a medium label's field, with its NUL: KorSetMediaInfo sends at most 79
    characters, and a buffer of this size takes any label of KorGetMediaInfo whole. */
#define KOR_MEDIA_LABEL_SIZE 80
/** @brief A buffer of this size takes any format name of KorGetMediaInfo whole (27 characters
    and the NUL). */
#define KOR_MEDIA_FORMAT_NAME_SIZE 28
/** @brief A buffer of this size takes any format name of KorGetFormatName whole (111 characters
    and the NUL). */
#define KOR_FORMAT_NAME_SIZE 112
/** @brief Size of the format-name field that KorGetFormatCaps and the operation starts send: a
    longer name arrives as its first 15 characters. */
#define KOR_FORMAT_FIELD_SIZE 16
/** @brief Size of the medium-label field of an operation start: a longer label arrives as its
    first 49 characters. */
#define KOR_OP_LABEL_SIZE 50
/** @brief Size of the field of a property name or configuration key: a longer one arrives as its
    first 39 characters. */
#define KOR_KEY_SIZE 40
/** @brief Size of a configuration string's field: KorSetConfigString sends at most 63
    characters, and a buffer of this size takes any value of KorGetConfigString whole. */
#define KOR_CONFIG_STRING_SIZE 64
/** @brief Size of the buffer in which KorCheckDriveDeviceFence composes a drive's name: it
    matches at most the first 99 characters. A name of maker and model can be longer (at most
    127 characters). */
#define KOR_DRIVE_NAME_SIZE 100
/** @brief A buffer of this size takes any name of KorGetDriveName whole: a description of up to
    63 characters, or a maker's and a model's name of up to 63 characters each and the space
    between (127 characters and the NUL). */
#define KOR_DRIVE_DISPLAY_NAME_SIZE 128
/** @brief A buffer of this size takes any client folder of KorGetDriveClientFolder whole. */
#define KOR_CLIENT_FOLDER_SIZE 300
/** @brief Number of 32-bit words of the media statistics (KorGetMediaStats). */
#define KOR_MEDIA_STATS_WORDS 16
/** @brief Number of 32-bit words of the drive progress (KorGetDriveProgress). */
#define KOR_DRIVE_PROGRESS_WORDS 8

/** @brief Configuration key of a drive's full description, the first source of KorGetDriveName. */
#define KOR_CONFIG_DEVICE_DESC "DeviceDesc"
/** @brief Configuration key of the maker's name, used by KorGetDriveName without a description. */
#define KOR_CONFIG_MAKE_NAME "MakeName"
/** @brief Configuration key of the model's name, appended to the maker's by KorGetDriveName. */
#define KOR_CONFIG_MODEL_NAME "ModelName"
/** @brief The library's INI file, beneath its installation folder. */
#define KOR_INI_FILE "RIX\\RIX.INI"
/** @brief Section of the INI file whose key names are the client folders. */
#define KOR_CLIENT_FOLDERS_SECTION "ClientFolders"
/** @brief The profile file of a client folder, stored scrambled. */
#define KOR_PROFILE_FILE "pconfig.rcf"
/** @brief Section of a profile file that holds the fence keys. */
#define KOR_FENCE_SECTION "Rix"
/** @brief Name of a fence key, followed by its number in decimal without leading zeros, from 1
    to KOR_FENCE_KEY_LAST. */
#define KOR_FENCE_KEY_PREFIX "DeviceFence"
/** @brief Number of the last fence key read. */
#define KOR_FENCE_KEY_LAST 99
/** @brief The command program that KorCommand starts, beneath the installation folder. */
#define KOR_COMMAND_PROGRAM "RIX\\ZIVIDIV.EXE"

/** @} */

#ifdef __cplusplus
extern "C" {
#endif

/** @defgroup records Records and the callback type
    @brief The records that cross the library's boundary: little-endian, byte-packed, their
    sizes and the offsets that the driver relies on checked at compile time.
    @{ */

/** @brief A one-byte verdict: 1 when the driver accepted the request, 0 when not. It comes in
    AL only; the rest of EAX is undefined, so a caller that binds the export by hand must
    declare this type. */
typedef uint8_t KorBool;

#pragma pack(push, 1)

/** @brief The status of one operation, as the driver reports it. The short form is its first
    KOR_OP_STATUS_SHORT_SIZE bytes, the long form all KOR_OP_STATUS_SIZE bytes. */
typedef struct KorOpStatus {
    /** @brief The operation's state; KOR_OP_STATE_OVER when it is over. Every other value is
        the driver's. */
    uint16_t state;
    /** @brief Further status, as the driver defines it. */
    uint8_t details[KOR_OP_STATUS_SHORT_SIZE - 2];
    /** @brief Further status of the long form only, as the driver defines it. */
    uint8_t longDetails[KOR_OP_STATUS_SIZE - KOR_OP_STATUS_SHORT_SIZE];
} KorOpStatus;

/** @brief The metrics of one drive and selector, as the driver reports them (52 bytes). */
typedef struct KorMediaMetrics {
    /** @brief A value that every direct read and write carries; its meaning is the driver's. */
    uint32_t word0;
    /** @brief The driver's. */
    uint32_t word1;
    /** @brief A value that every direct read and write carries; its meaning is the driver's. */
    uint32_t word2;
    /** @brief The driver's. */
    uint8_t driverDefined[40];
} KorMediaMetrics;

#pragma pack(pop)

KOR_STATIC_ASSERT(sizeof(KorOpStatus) == KOR_OP_STATUS_SIZE, KorOpStatus_is_40_bytes);
KOR_STATIC_ASSERT(offsetof(KorOpStatus, details) == 2, KorOpStatus_state_is_16_bits_at_0);
KOR_STATIC_ASSERT(offsetof(KorOpStatus, longDetails) == KOR_OP_STATUS_SHORT_SIZE,
                  KorOpStatus_short_form_is_32_bytes);
KOR_STATIC_ASSERT(sizeof(KorMediaMetrics) == 52, KorMediaMetrics_is_52_bytes);
KOR_STATIC_ASSERT(offsetof(KorMediaMetrics, word0) == 0, KorMediaMetrics_word0_at_0);
KOR_STATIC_ASSERT(offsetof(KorMediaMetrics, word2) == 8, KorMediaMetrics_word2_at_8);

/** @brief An application's callback: called once per registration, on the thread that called
    KorInitCallbacks1, while that thread dispatches messages.
    @param context The value given at registration, 32 bits in every build; nothing else is
    passed. To learn what happened, query the drive status, the operation status or the user
    notification. */
typedef void(KOR_CALL *KorCallbackProc)(uint32_t context);

/** @} */

/** @defgroup instance Process instance
    @brief The per-process state that every request needs: the driver connection, the callback
    window and the media-metrics cache.

    Loading the library creates the process's instance and opens the driver's device
    `\\.\VUVORER`; unloading destroys it. Without the driver, or with a driver of another
    interface version than 12, loading still succeeds and every call that needs the driver
    fails with its zero result.
    @{ */

/** @brief Creates the process's instance when there is none, and opens the driver.

    Loading the library does this already; call it after KorTermInstance to start anew. An
    existing instance is left as it is: the device is not opened again, so a driver that
    started after the instance was made stays unknown to it until KorTermInstance.
    @return 1 when the process has an instance afterwards, found or new, whether or not the
    driver answered. 0 only when memory for a new instance could not be had.
    @note No other thread may be inside the library meanwhile. */
KOR_API int KOR_CALL KorInitInstance(void);

/** @brief Destroys the process's instance, if there is one: destroys the callback window (also
    one of another thread), unregisters its class and closes the driver connection.

    Afterwards every request fails until KorInitInstance makes a new instance. Callback
    registrations stay with the driver; their events reach no window. Waits of waiter delivery
    still with the driver are cancelled, and their ends are awaited, before it returns.
    @note No other thread may be inside the library meanwhile. */
KOR_API void KOR_CALL KorTermInstance(void);

/** @} */

/** @defgroup queries Drive, medium and format queries
    @brief One request each: the driver answers about a drive, its medium or the medium's
    format.

    The drive argument is a drive letter's character code ('E'); its low 16 bits reach the
    driver unchanged and unchecked. Every output pointer may be null and is then skipped.

    Results: these return the status byte of the driver's answer, a signed 8-bit value widened
    to int (0xFF gives -1). 0 means failure: there is no instance or no driver connection
    (nothing was sent), or the driver refused the request, or the exchange failed; the outputs
    are then untouched. The outputs are written only when the driver's whole 128-byte answer
    came back: a driver that cuts its answer short but sets a status byte gives a non-zero
    result with the outputs untouched.

    Text outputs: a buffer of n bytes receives at most n - 1 characters and a NUL, the rest of
    it zero-filled; a null buffer or a size of 0 is skipped.

    Threads: any thread, any number at once. None of these keeps state.
    @{ */

/** @brief Gives the driver a plug-and-play notice for the drive (command 67). What the driver
    does with it is the driver's.
    @param drive The drive letter.
    @return The status byte; 0 on failure. */
KOR_API int KOR_CALL KorPnpDevice(int drive);

/** @brief Asks the driver for the drive's capability bits (command 46).
    @param drive The drive letter.
    @param[out] driveCaps The capability bits, which the driver defines; may be null.
    @return The status byte; 0 on failure, @p driveCaps untouched. */
KOR_API int KOR_CALL KorGetDriveCaps(int drive, uint32_t *driveCaps);

/** @brief Asks the driver for the drive's status (command 1), with the 64-bit statusFlags cut
    to its low 32 bits. Also exported as KorGetDriveStatus1.

    The status is four words: statusFlags, statusFlags2 and statusFlags3 are sets of state bits
    and statusValue a value, all the driver's; the erase tests the bits named KOR_STATUS_ and
    KOR_STATUS2_.
    @param drive The drive letter.
    @param[out] statusFlags The low 32 bits of the 64-bit statusFlags; may be null.
    @param[out] statusFlags2 May be null.
    @param[out] statusFlags3 May be null.
    @param[out] statusValue May be null.
    @return The status byte; 0 on failure, every output untouched. */
KOR_API int KOR_CALL KorGetDriveStatus(int drive, uint32_t *statusFlags, uint32_t *statusFlags2,
                                       uint32_t *statusFlags3, uint32_t *statusValue);

/** @brief The same function as KorGetDriveStatus, under its second export name.
    @copydetails KorGetDriveStatus */
KOR_API int KOR_CALL KorGetDriveStatus1(int drive, uint32_t *statusFlags, uint32_t *statusFlags2,
                                        uint32_t *statusFlags3, uint32_t *statusValue);

/** @brief Asks the driver for the drive's status (command 1), statusFlags whole.
    @param drive The drive letter.
    @param[out] statusFlags All 64 bits of statusFlags; may be null.
    @param[out] statusFlags2 May be null.
    @param[out] statusFlags3 May be null.
    @param[out] statusValue May be null.
    @return The status byte; 0 on failure, every output untouched. A fanned-out operation start
    takes a drive for which this is not 0 as present. */
KOR_API int KOR_CALL KorGetDriveStatus2(int drive, uint64_t *statusFlags, uint32_t *statusFlags2,
                                        uint32_t *statusFlags3, uint32_t *statusValue);

/** @brief Asks the driver for the medium's statistics (command 9).
    @param drive The drive letter.
    @param[out] stats KOR_MEDIA_STATS_WORDS words (64 bytes), copied as the driver gave them;
    their meaning is the driver's. May be null.
    @return The status byte; 0 on failure, @p stats untouched. */
KOR_API int KOR_CALL KorGetMediaStats(int drive, uint32_t stats[KOR_MEDIA_STATS_WORDS]);

/** @brief Asks the driver for the medium's label, its format's name and the medium value
    (command 13).
    @param drive The drive letter.
    @param[out] mediaLabel Buffer for the label, at most 79 characters; may be null.
    @param mediaLabelSize Its size in bytes; KOR_MEDIA_LABEL_SIZE takes any label whole.
    @param[out] formatName Buffer for the format's name, at most 27 characters; may be null.
    @param formatNameSize Its size in bytes; KOR_MEDIA_FORMAT_NAME_SIZE takes any name whole.
    @param[out] mediaValue The medium value, which the driver defines; may be null.
    @return The status byte; 0 on failure, every output untouched. */
KOR_API int KOR_CALL KorGetMediaInfo(int drive, char *mediaLabel, uint32_t mediaLabelSize,
                                     char *formatName, uint32_t formatNameSize, uint32_t *mediaValue);

/** @brief Sets the medium's label (command 14).
    @param drive The drive letter.
    @param mediaLabel The label; the driver receives at most its first 79 characters. Null sends
    nothing.
    @return 1 when the driver accepted the label; 0 when not, and when @p mediaLabel is null. */
KOR_API int KOR_CALL KorSetMediaInfo(int drive, const char *mediaLabel);

/** @brief Asks the driver for the name of the medium's format (command 2).
    @param drive The drive letter.
    @param[out] formatName Buffer for the name, at most 111 characters; may be null.
    @param formatNameSize Its size in bytes; KOR_FORMAT_NAME_SIZE takes any name whole.
    @return The status byte; 0 on failure, @p formatName untouched. */
KOR_API int KOR_CALL KorGetFormatName(int drive, char *formatName, uint32_t formatNameSize);

/** @brief Asks the driver for the capability bits of a format (command 3).
    @param drive The drive letter.
    @param formatName The format's name; the driver receives at most its first 15 characters.
    Null sends an empty name.
    @param[out] formatCaps The capability bits; the driver defines them, the erase tests those
    named KOR_FORMAT_CAP_. May be null.
    @return The status byte; 0 on failure, @p formatCaps untouched. */
KOR_API int KOR_CALL KorGetFormatCaps(int drive, const char *formatName, uint32_t *formatCaps);

/** @brief Asks the driver for its current user notification (command 8); it concerns no drive.
    @param[out] code The notification's code, a signed 16-bit value widened to int; its meaning
    is the driver's. May be null.
    @param[out] detail Its detail, widened the same way; may be null.
    @return The status byte; 0 on failure, both outputs untouched. */
KOR_API int KOR_CALL KorGetUserNotificationCode(int *code, int *detail);

/** @brief Asks the driver for an append address (command 61).
    @param drive The drive letter.
    @param value1 Passed to the driver; its meaning is the driver's.
    @param value2 Passed to the driver; its meaning is the driver's.
    @param[out] appendAddress The driver's answer; may be null.
    @return The status byte; 0 on failure, @p appendAddress untouched. */
KOR_API int KOR_CALL KorGetAppendAddress(int drive, uint32_t value1, uint32_t value2,
                                         uint32_t *appendAddress);

/** @brief Asks the driver to find a filemark (command 62).
    @param drive The drive letter.
    @param value1 Passed to the driver; the four values' meaning is the driver's.
    @param value2 Passed to the driver.
    @param value3 Passed to the driver.
    @param value4 Passed to the driver.
    @param[out] filemarkAddress The driver's answer; may be null.
    @return The status byte; 0 on failure, @p filemarkAddress untouched. */
KOR_API int KOR_CALL KorFindFilemark(int drive, uint32_t value1, uint32_t value2, uint32_t value3,
                                     uint32_t value4, uint32_t *filemarkAddress);

/** @brief Asks the driver for the drive's progress (command 66), for instance while an
    operation runs.
    @param drive The drive letter.
    @param[out] progress KOR_DRIVE_PROGRESS_WORDS words (32 bytes), copied as the driver gave
    them; their meaning is the driver's. May be null.
    @return The status byte; 0 on failure, @p progress untouched. */
KOR_API int KOR_CALL KorGetDriveProgress(int drive, uint32_t progress[KOR_DRIVE_PROGRESS_WORDS]);

/** @} */

/** @defgroup settings Drive settings, properties and configuration values
    @brief The driver's switches, named properties and configuration entries of a drive, and
    the drive's display name. The driver holds all of them; the library keeps none.

    The drive argument is a drive letter's character code, passed on as for the queries.
    Property names and configuration keys travel in a field of KOR_KEY_SIZE bytes, so at most
    their first 39 characters count. The names and meanings of properties and configuration
    entries are the driver's, except the three keys that KorGetDriveName reads.

    Threads: any thread, any number at once.
    @{ */

/** @brief Turns the drive's automatic mounting off (command 20).
    @param drive The drive letter.
    @return 1 when the driver accepted, 0 when not (no driver, refused, failed exchange). */
KOR_API KorBool KOR_CALL KorDisableAutoMount(int drive);

/** @brief Turns the drive's automatic mounting on (command 21).
    @param drive The drive letter.
    @return 1 when the driver accepted, 0 when not. */
KOR_API KorBool KOR_CALL KorEnableAutoMount(int drive);

/** @brief Aborts an automatic mount under way on the drive (command 22).
    @param drive The drive letter.
    @return 1 when the driver accepted, 0 when not; an int, unlike the other switches. */
KOR_API int KOR_CALL KorAbortAutoMount(int drive);

/** @brief Turns the drive's automatic rewinding off (command 23).
    @param drive The drive letter.
    @return 1 when the driver accepted, 0 when not. */
KOR_API KorBool KOR_CALL KorDisableAutoRewind(int drive);

/** @brief Turns the drive's automatic rewinding on (command 24).
    @param drive The drive letter.
    @return 1 when the driver accepted, 0 when not. */
KOR_API KorBool KOR_CALL KorEnableAutoRewind(int drive);

/** @brief Turns the drive's automatic flushing off (command 25).
    @param drive The drive letter.
    @return 1 when the driver accepted, 0 when not. */
KOR_API KorBool KOR_CALL KorDisableAutoFlush(int drive);

/** @brief Turns the drive's automatic flushing on (command 26).
    @param drive The drive letter.
    @return 1 when the driver accepted, 0 when not. */
KOR_API KorBool KOR_CALL KorEnableAutoFlush(int drive);

/** @brief Reads a property of the drive (command 40).
    @param drive The drive letter.
    @param propertyName The property's name, at most 39 characters counting. Null sends nothing.
    @return The property's value; 0 on failure, which a property whose value is 0 cannot be
    told from. */
KOR_API uint32_t KOR_CALL KorGetProperty(int drive, const char *propertyName);

/** @brief Sets a property of the drive (command 41).
    @param drive The drive letter.
    @param propertyName The property's name, at most 39 characters counting. Null sends nothing.
    @param propertyValue The new value.
    @return 1 when the driver accepted; 0 when not, and when @p propertyName is null. */
KOR_API int KOR_CALL KorSetProperty(int drive, const char *propertyName, uint32_t propertyValue);

/** @brief Reads a configuration string of the drive (command 42), or gives the default.

    The text is the driver's value when the driver answered the request whole and the value is
    not empty (at most 63 characters); otherwise @p defaultText: a missing entry, an empty
    value, a refused or failed request and a missing driver all give the default.
    @param drive The drive letter.
    @param key The entry's key, at most 39 characters counting. Null sends nothing and gives the
    default.
    @param defaultText The default; null counts as the empty text.
    @param[out] buffer Receives the text: at most @p bufferSize - 1 characters and a NUL, the rest
    zero-filled. May be null. KOR_CONFIG_STRING_SIZE takes any value of the driver whole.
    @param bufferSize The buffer's size in bytes.
    @return With a buffer, the length of the text stored in it. With a null buffer or a size of
    0, nothing is written and the result is the length of the whole text, the size that a
    buffer needs less one. */
KOR_API int KOR_CALL KorGetConfigString(int drive, const char *key, const char *defaultText,
                                        char *buffer, uint32_t bufferSize);

/** @brief Sets a configuration string of the drive (command 43).
    @param drive The drive letter.
    @param key The entry's key, at most 39 characters counting.
    @param text The new value; the driver receives at most its first 63 characters.
    @return 1 when the driver accepted; 0 when not, and when @p key or @p text is null (nothing
    is sent then). */
KOR_API int KOR_CALL KorSetConfigString(int drive, const char *key, const char *text);

/** @brief Reads a configuration value of the drive (command 44); the driver receives the
    default too.
    @param drive The drive letter.
    @param key The entry's key, at most 39 characters counting. Null sends nothing.
    @param defaultValue The default.
    @return The driver's value when it accepted the request, even 0; @p defaultValue when it did
    not, when there is no driver and when @p key is null. */
KOR_API uint32_t KOR_CALL KorGetConfigValue(int drive, const char *key, uint32_t defaultValue);

/** @brief Sets a configuration value of the drive (command 45).
    @param drive The drive letter.
    @param key The entry's key, at most 39 characters counting. Null sends nothing.
    @param configValue The new value.
    @return 1 when the driver accepted; 0 when not, and when @p key is null. */
KOR_API int KOR_CALL KorSetConfigValue(int drive, const char *key, uint32_t configValue);

/** @brief Composes the drive's display name from its configuration strings.

    The name is the KOR_CONFIG_DEVICE_DESC string; when that is empty, the KOR_CONFIG_MAKE_NAME
    string, a space and the KOR_CONFIG_MODEL_NAME string, the space and model only when at least
    one character of the model fits. Spaces (only the character 0x20) are then removed at both
    ends. Up to three requests of KorGetConfigString; a missing driver gives the empty name.
    @param drive The drive letter.
    @param[out] name Receives the name, at most @p nameSize - 1 characters and a NUL; it is
    always written when it is not null and @p nameSize is not 0, with the empty name on
    failure. A name can have up to 127 characters: a buffer of KOR_DRIVE_DISPLAY_NAME_SIZE
    bytes takes any name whole.
    @param nameSize The buffer's size in bytes.
    @return The length of the name stored; 0 for the empty name, and when @p name is null or
    @p nameSize is 0 (@p name is then untouched). */
KOR_API int KOR_CALL KorGetDriveName(int drive, char *name, uint32_t nameSize);

/** @} */

/** @defgroup operations Asynchronous operations
    @brief Operations that the driver runs in the background: start, status, abort, release.

    The caller owns every operation handle it receives, and releases it with KorFreeOpHandle
    when done, whether or not the operation is over. A handle is a non-zero 32-bit value of the
    driver's; 0 means no operation. The meanings of the operation types (but for their
    fan-out), of param, of the options other than KOR_OP_OPTION_THIS_DRIVE_ONLY, of the extra
    values and of every state but KOR_OP_STATE_OVER are the driver's.

    Threads: any thread, any number at once; ordering between threads is the driver's. A start
    that fans out blocks its thread until the secondary operations are over.
    @{ */

/** @brief Starts an operation on the drive (command 68): KorStartAsyncOpEx with both extra
    values 0.
    @param drive The drive letter.
    @param param Passed to the driver.
    @param opType The operation type; its low 16 bits are sent.
    @param options The option bits; their low 16 bits are sent.
    @param formatName A format name, at most 15 characters sent; null sends an empty field.
    @param mediaLabel A medium label, at most 49 characters sent; null sends an empty field.
    @return The new operation's handle; 0 when the driver did not accept the start. */
KOR_API uint32_t KOR_CALL KorStartAsyncOp(int drive, uint32_t param, int opType, int options,
                                          const char *formatName, const char *mediaLabel);

/** @brief Starts an operation on the drive (command 68), with two extra values.

    Fan-out: a start of KOR_OP_TYPE_FAN_OUT_1 or KOR_OP_TYPE_FAN_OUT_2 without
    KOR_OP_OPTION_THIS_DRIVE_ONLY also goes, after the named drive's, to every other drive from
    KOR_DRIVE_FIRST to KOR_DRIVE_LAST for which KorGetDriveStatus2 succeeds, as the same
    request but for the drive. The drive is compared as given, so 'e' does not keep 'E' out.
    The call then waits for each of these secondary operations in turn, querying its status
    without pause until it is over or can no longer be read, and releases it. It returns only
    afterwards, also when the named drive's start was refused. The named drive's own operation
    is not waited for.
    @param drive The drive letter.
    @param param Passed to the driver.
    @param opType The operation type; its low 16 bits are sent.
    @param options The option bits; their low 16 bits are sent.
    @param formatName A format name, at most 15 characters sent; null sends an empty field.
    @param mediaLabel A medium label, at most 49 characters sent; null sends an empty field.
    @param exValue1 Passed to the driver.
    @param exValue2 Passed to the driver.
    @return The handle of the named drive's operation, the caller's to release; 0 when the
    driver did not accept it. Secondary operations never reach the caller. */
KOR_API uint32_t KOR_CALL KorStartAsyncOpEx(int drive, uint32_t param, int opType, int options,
                                            const char *formatName, const char *mediaLabel,
                                            uint32_t exValue1, uint32_t exValue2);

/** @brief Asks the driver for an operation's status (command 5), in the short form.
    @param opHandle The operation's handle.
    @param[out] opStatus Receives the first KOR_OP_STATUS_SHORT_SIZE bytes; the rest of the
    record is untouched. May be null (the request is sent all the same).
    @return The status byte of the answer; 0 on failure, @p opStatus untouched (see the queries
    for a non-zero result without an output). */
KOR_API int KOR_CALL KorGetOpStatus(uint32_t opHandle, KorOpStatus *opStatus);

/** @brief Asks the driver for an operation's status (command 5), in the long form.
    @param opHandle The operation's handle.
    @param[out] opStatus Receives all KOR_OP_STATUS_SIZE bytes; may be null.
    @return The status byte of the answer; 0 on failure, @p opStatus untouched. */
KOR_API int KOR_CALL KorGetOpStatusEx(uint32_t opHandle, KorOpStatus *opStatus);

/** @brief Asks the driver to abort an operation (command 6). The handle stays the caller's to
    release.
    @param opHandle The operation's handle.
    @return 1 when the driver accepted, 0 when not. */
KOR_API int KOR_CALL KorAbortOp(uint32_t opHandle);

/** @brief Releases an operation handle (command 7); do not use the handle afterwards.
    @param opHandle The operation's handle.
    @return 1 when the driver accepted, 0 when not. */
KOR_API int KOR_CALL KorFreeOpHandle(uint32_t opHandle);

/** @} */

/** @defgroup direct Direct read and write
    @brief Direct requests for a drive's medium, each carrying two words of the medium's
    metrics that the library caches per process.

    The cache holds one entry: the drive (upper-cased: only a to z change), the selector and
    words 0 and 2 of the last metrics the driver gave. A direct request for another drive or
    selector first asks for their metrics. The cache does not notice a change of medium: call
    KorGetMediaMetrics again after one. The meanings of the selector, of the four values, of the
    answer value and of the metrics' words are the driver's, and so is the way the data of a
    direct read or write reaches the caller's memory or the medium.

    Threads: any thread, any number at once. The cache is guarded, so every request carries the
    two words of metrics that belong to its own drive and selector.
    @{ */

/** @brief Asks the driver for the metrics of the drive and selector (command 60, with the
    drive upper-cased), and keeps words 0 and 2 in the process's cache.
    @param drive The drive letter.
    @param selector Passed to the driver; with the upper-cased drive, the cache's key.
    @param[out] metricsOut Receives the 52-byte record; may be null, and the cache is
    filled all the same.
    @return The status byte; 0 on failure, @p metricsOut and the cache untouched. */
KOR_API int KOR_CALL KorGetMediaMetrics(int drive, uint32_t selector, KorMediaMetrics *metricsOut);

/** @brief Sends a direct read (command 64), after a metrics query (command 60) when the cache
    holds another drive or selector.
    @param drive The drive letter, sent as given (not upper-cased).
    @param selector Passed to the driver.
    @param value1 Passed to the driver; the four values' meaning is the driver's.
    @param value2 Passed to the driver.
    @param value3 Passed to the driver.
    @param value4 Passed to the driver.
    @param[out] outValue The driver's answer value; may be null.
    @return 1 when the driver accepted the read. 0 when not, and when the metrics query it
    needed failed (the read is then not sent); @p outValue is untouched then. */
KOR_API int KOR_CALL KorDirectRead(int drive, uint32_t selector, uint32_t value1, uint32_t value2,
                                   uint32_t value3, uint32_t value4, uint32_t *outValue);

/** @brief Sends a direct write (command 65), after a metrics query (command 60) when the cache
    holds another drive or selector.
    @param drive The drive letter, sent as given (not upper-cased).
    @param selector Passed to the driver.
    @param value1 Passed to the driver; the four values' meaning is the driver's.
    @param value2 Passed to the driver.
    @param value3 Passed to the driver.
    @param value4 Passed to the driver.
    @param[out] outValue The driver's answer value; may be null.
    @return 1 when the driver accepted the write. 0 when not, and when the metrics query it
    needed failed (the write is then not sent); @p outValue is untouched then. */
KOR_API int KOR_CALL KorDirectWrite(int drive, uint32_t selector, uint32_t value1, uint32_t value2,
                                    uint32_t value3, uint32_t value4, uint32_t *outValue);

/** @} */

/** @defgroup erase Erase
    @brief The erase of a drive's medium, an operation of type KOR_OP_TYPE_ERASE whose options,
    label and format the library takes from the drive.
    @{ */

/** @brief Starts an erase of the drive's medium.

    It asks for the drive's status (KorGetDriveStatus2), the medium's label and format name
    (KorGetMediaInfo, the label cut to 49 characters) and the format's capabilities
    (KorGetFormatCaps, which compares at most the name's first 15 characters), in that order;
    the first that fails ends the call. A format with neither KOR_FORMAT_CAP_ERASE nor
    KOR_FORMAT_CAP_ERASE_ALTERNATE is not erased. The options are KOR_ERASE_OPTION_ERASE, plus
    KOR_ERASE_OPTION_ALTERNATE when the format offers only the alternate erase, plus at most one
    of KOR_ERASE_OPTION_CHOICE1, KOR_ERASE_OPTION_CHOICE2 and KOR_ERASE_OPTION_CHOICE3, the
    first whose drive-status bit and format capability are both set. The label goes out only
    when the status has KOR_STATUS2_ERASE_LABEL. Then one start (command 68) of type
    KOR_OP_TYPE_ERASE, which never fans out. What the bits mean to the driver, and what param
    and statusValue stand for, is the driver's.

    Threads: any thread.
    @param drive The drive letter.
    @param param Passed to the driver; 0 stands for the drive's statusValue.
    @return The erase's operation handle, the caller's to release with KorFreeOpHandle; 0 when
    a query failed, the format cannot be erased or the driver refused the start. */
KOR_API uint32_t KOR_CALL KorStartEraseOp(int drive, uint32_t param);

/** @} */

/** @defgroup callbacks Event callbacks
    @brief Calls of an application's function when a drive's status or an operation's status
    changes, or the driver raises a user notification.

    Call KorInitCallbacks1 once, on the thread that runs the application's message loop: it
    makes the library's hidden callback window there. Every event arrives there as
    WM_KOR_CALLBACK, and the callback runs on that thread while it dispatches messages, one at a
    time; without a message loop on that thread no callback is ever called. A registration
    fires once: the callback is called with its context, then the registration is released.
    Register again, for instance from inside the callback, for the next event. A registration
    made before KorInitCallbacks1 is never delivered.

    Delivery: the library asks the driver to post the event to the window itself; of a driver
    that declines it collects each registration's event with a wait that stays with the driver,
    sent on a handle of the library's own and answered on the system's thread pool, which posts
    the event to the window. Once the driver has taken a registration that way, the process asks
    for waiter delivery only. No thread is made per registration: tens of thousands may wait at
    once. While any wait is with the driver, the library stays loaded, also when the application
    frees it; it is unloaded once the last wait has ended.

    When an event occurs, and what it compares the registered words with, is the driver's; so
    is the registration handle, which is non-zero, and the message's wParam.

    The driver keeps the callback in a 32-bit field. A 32-bit process stores the function's
    address there; a 64-bit process, whose code lies above 4 GB, stores an id that the library
    gives each distinct function, at most 1024 of them while the library stays loaded (a
    registration of one more fails, with result 0, and sends nothing). The context is 32 bits
    in both; the C++ layer maps it to any callable.

    Threads: registrations and KorCancelCallback may come from any thread. A callback may call
    any export, a new registration and KorCancelCallback included; one that blocks holds up
    every later callback.
    @{ */

/** @brief Makes the callback window on the calling thread and records the application's window.

    The callback window is hidden, of the class "VIRERU Callback Window". It forwards WM_CLOSE
    and WM_ENDSESSION to @p appWindow, synchronously, before their default processing; the
    default processing of WM_CLOSE destroys the callback window, and no later call makes a new
    one. A further call only replaces @p appWindow; the window stays with its first thread.
    @param appWindow The application's window (an HWND), or null; it is recorded even when the
    call fails.
    @return 1 when the callback window exists afterwards. 0 when there is no instance or no
    driver connection, or the window class or window could not be made; a later call tries
    again. */
KOR_API int KOR_CALL KorInitCallbacks1(void *appWindow);

/** @brief Registers a callback for a change of the drive's status (command 10).

    The driver decides from the status and filter words when the event has occurred.
    @param drive The drive letter; its low 16 bits are sent.
    @param statusFlags A drive status, laid out as KorGetDriveStatus2 gives it: statusFlags.
    @param statusFlags2 statusFlags2 of that status.
    @param statusFlags3 statusFlags3 of that status.
    @param statusValue statusValue of that status.
    @param filterFlags The filter accompanying statusFlags.
    @param filterFlags2 The filter accompanying statusFlags2.
    @param filterFlags3 The filter accompanying statusFlags3.
    @param callback The function to call; null registers all the same and calls nothing.
    @param context The value to pass to @p callback.
    @return The registration handle; 0 when the driver took no registration, or when its wait
    could not be sent (it is released then). */
KOR_API uint32_t KOR_CALL KorCallOnDriveStatusChange2(int drive, int64_t statusFlags,
                                                      uint32_t statusFlags2, uint32_t statusFlags3,
                                                      uint32_t statusValue, int64_t filterFlags,
                                                      uint32_t filterFlags2, uint32_t filterFlags3,
                                                      KorCallbackProc callback, uint32_t context);

/** @brief KorCallOnDriveStatusChange2 with 32-bit statusFlags and filterFlags, both widened by
    sign extension (-1 gives all 64 bits set). Also exported as KorCallOnDriveStatusChange1.
    @param drive The drive letter; its low 16 bits are sent.
    @param statusFlags statusFlags of the drive status, sign-extended.
    @param statusFlags2 statusFlags2 of that status.
    @param statusFlags3 statusFlags3 of that status.
    @param statusValue statusValue of that status.
    @param filterFlags The filter accompanying statusFlags, sign-extended.
    @param filterFlags2 The filter accompanying statusFlags2.
    @param filterFlags3 The filter accompanying statusFlags3.
    @param callback The function to call; may be null.
    @param context The value to pass to @p callback.
    @return The registration handle; 0 when no registration was made. */
KOR_API uint32_t KOR_CALL KorCallOnDriveStatusChange(int drive, int32_t statusFlags,
                                                     uint32_t statusFlags2, uint32_t statusFlags3,
                                                     uint32_t statusValue, int32_t filterFlags,
                                                     uint32_t filterFlags2, uint32_t filterFlags3,
                                                     KorCallbackProc callback, uint32_t context);

/** @brief The same function as KorCallOnDriveStatusChange, under its second export name.
    @copydetails KorCallOnDriveStatusChange */
KOR_API uint32_t KOR_CALL KorCallOnDriveStatusChange1(int drive, int32_t statusFlags,
                                                      uint32_t statusFlags2, uint32_t statusFlags3,
                                                      uint32_t statusValue, int32_t filterFlags,
                                                      uint32_t filterFlags2, uint32_t filterFlags3,
                                                      KorCallbackProc callback, uint32_t context);

/** @brief Registers a callback for a change of an operation's status (command 10).

    The driver decides from the handle and the status when the event has occurred.
    @param opHandle The operation's handle.
    @param opStatus A status in the long form: exactly KOR_OP_STATUS_SIZE bytes are read, so a
    record filled by KorGetOpStatusEx. Null registers nothing.
    @param callback The function to call; may be null.
    @param context The value to pass to @p callback.
    @return The registration handle; 0 when no registration was made, and when @p opStatus is
    null. */
KOR_API uint32_t KOR_CALL KorCallOnOpStatusChange(uint32_t opHandle, const KorOpStatus *opStatus,
                                                  KorCallbackProc callback, uint32_t context);

/** @brief Registers a callback for the driver's next user notification (command 10); read it
    with KorGetUserNotificationCode.
    @param callback The function to call; may be null.
    @param context The value to pass to @p callback.
    @return The registration handle; 0 when no registration was made. */
KOR_API uint32_t KOR_CALL KorCallOnUserNotification(KorCallbackProc callback, uint32_t context);

/** @brief Cancels a registration (command 12). Its callback is not called afterwards, even for
    an event whose message is already posted.
    @param handle The registration handle.
    @return 1 when the driver accepted; 0 when not, as for a registration already delivered
    (and so released) or cancelled. */
KOR_API int KOR_CALL KorCancelCallback(uint32_t handle);

/** @} */

/** @defgroup client Device fence, client folders, installation paths and the command program
    @brief Which client application's profile fences a drive, and the files beneath the
    library's installation folder.

    The installation folder is the folder of the loaded module named RUREVOV.DLL; a copy loaded
    under another file name finds none. Beneath it are KOR_INI_FILE, whose section
    KOR_CLIENT_FOLDERS_SECTION names one client folder per key, and KOR_COMMAND_PROGRAM.

    Threads: any thread, any number at once. The installation paths are composed on first use
    and then kept; no thread sees them half composed.
    @{ */

/** @brief Decides whether a profile file fences the drive.

    The drive's name comes from KorGetDriveName (at most 99 characters), with every '*' taken as
    '?'. The keys KOR_FENCE_KEY_PREFIX 1, 2 and onward of section KOR_FENCE_SECTION are read in
    turn, up to the first missing one or KOR_FENCE_KEY_LAST; a file whose name ends in ".rcf" is
    descrambled first, and a file of 60000 bytes or more is not read. Each value, read without
    the blanks at its ends and cut to 299 characters, is a comma-separated list of patterns, each an include item or, with a leading '-', an exclude
    item; blanks around an item belong to its pattern. In a pattern '*' stands for any run of
    characters and '?' for one; letters compare without regard to case. The last item of a list
    that matches the name decides: an include item fences the drive. A pattern whose stars leave
    49 or more alternatives pending may fail to match. Every call reads the name and the file
    anew. A file that exists but cannot be opened gets its attributes reset before a second try.
    @param drive The drive letter.
    @param profilePath The profile file's path. Null decides for no fence.
    @return 1 when a key's list fences the drive. 0 when none does, when the drive has no name
    (also without a driver; the file is then not read), and when the file is missing, unreadable
    or holds no key KOR_FENCE_KEY_PREFIX 1. */
KOR_API int KOR_CALL KorCheckDriveDeviceFence(int drive, const char *profilePath);

/** @brief The full name of the library's INI file, KOR_INI_FILE beneath the installation
    folder.
    @return The library's own text, valid while the library is loaded; do not write to it. The
    empty text when no module named RUREVOV.DLL is loaded, its name cannot be read or the INI
    file's name would exceed 299 characters; the next call tries again. */
KOR_API const char *KOR_CALL KorGetIniFileName(void);

/** @brief Finds the first client folder whose profile fences the drive.

    The key names of section KOR_CLIENT_FOLDERS_SECTION of the INI file are taken in their order,
    as far as a list of 4096 bytes holds them whole (the names that end, with the NUL after
    each, within its first 4094 bytes; a name that the list may have cut is passed over, since it
    names some other folder); each names a folder without a trailing backslash, whose
    KOR_PROFILE_FILE goes to KorCheckDriveDeviceFence. A folder of 288 characters or more is
    passed over, since its profile's path would not fit 299 characters. Later folders are not
    examined once one fences the drive.
    @param drive The drive letter.
    @param[out] folder Receives the folder: at most @p folderSize - 1 characters and a NUL, the
    rest zero-filled. May be null. KOR_CLIENT_FOLDER_SIZE takes any folder whole.
    @param folderSize The buffer's size in bytes; 0 writes nothing.
    @return 1 when a folder fences the drive. 0 when none does, when the INI file, its section
    or keys are missing, and when memory for the key list could not be had; @p folder is
    untouched then. */
KOR_API int KOR_CALL KorGetDriveClientFolder(int drive, char *folder, uint32_t folderSize);

/** @brief Starts the command program with the given arguments, and does not wait for it.

    The command line is the program's path in double quotes, a blank and @p arguments, cut to
    259 characters. The program is started with WinExec and SW_SHOW, while the process's error
    mode is SEM_NOOPENFILEERRORBOX (other threads may see that mode meanwhile); the mode is
    restored afterwards. What the program does with its arguments is its own.
    @param arguments The argument text, upper-cased in place (only a to z change) before
    anything else; it must be writable.
    @return 1 when the program was started. 0 when it could not be, when there is no
    installation folder or the quoted path alone exceeds 259 characters, and when @p arguments
    is null. */
KOR_API int KOR_CALL KorCommand(char *arguments);

/** @} */

#ifdef __cplusplus
}
#endif

#endif
