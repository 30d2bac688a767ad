// Drive settings, properties and configuration values: one request each, and the drive's
// display name composed from its configuration strings.
#include <cstring>

#include "instance.h"
#include "packet.h"
#include "rurevov.h"

namespace field = kor::field;
using kor::GetAt;
using kor::PutAt;
using kor::PutDrive;
using kor::PutText;

namespace {

// A switch carries only the drive; its result is the driver's verdict.
bool Switch(int command, int drive) {
    KorRequest request;
    InitRequest(request, command);
    PutDrive(request, drive);
    return SendRequest(request);
}

// Commands 41, 44 and 45: a 32-bit value and a name.
bool SendNamedValue(int command, int drive, const char *name, uint32_t value,
                    KorRequest &request) {
    InitRequest(request, command);
    PutDrive(request, drive);
    PutAt(request, field::namedValue, value);
    PutText(request, field::valueName, name);
    return SendRequest(request);
}

}  // namespace

extern "C" KorBool KOR_CALL KorDisableAutoMount(int drive) {
    return Switch(KOR_CMD_AUTO_MOUNT_OFF, drive);
}

extern "C" KorBool KOR_CALL KorEnableAutoMount(int drive) {
    return Switch(KOR_CMD_AUTO_MOUNT_ON, drive);
}

extern "C" int KOR_CALL KorAbortAutoMount(int drive) {
    return Switch(KOR_CMD_AUTO_MOUNT_ABORT, drive) ? 1 : 0;
}

extern "C" KorBool KOR_CALL KorDisableAutoRewind(int drive) {
    return Switch(KOR_CMD_AUTO_REWIND_OFF, drive);
}

extern "C" KorBool KOR_CALL KorEnableAutoRewind(int drive) {
    return Switch(KOR_CMD_AUTO_REWIND_ON, drive);
}

extern "C" KorBool KOR_CALL KorDisableAutoFlush(int drive) {
    return Switch(KOR_CMD_AUTO_FLUSH_OFF, drive);
}

extern "C" KorBool KOR_CALL KorEnableAutoFlush(int drive) {
    return Switch(KOR_CMD_AUTO_FLUSH_ON, drive);
}

// The name travels right behind the drive here, unlike in every other named command.
extern "C" uint32_t KOR_CALL KorGetProperty(int drive, const char *propertyName) {
    if (propertyName == nullptr) return 0;
    KorRequest request;
    InitRequest(request, KOR_CMD_GET_PROPERTY);
    PutDrive(request, drive);
    PutText(request, field::propertyName, propertyName);
    return SendRequest(request) ? GetAt(request, field::answerValue) : 0;
}

extern "C" int KOR_CALL KorSetProperty(int drive, const char *propertyName,
                                       uint32_t propertyValue) {
    if (propertyName == nullptr) return 0;
    KorRequest request;
    return SendNamedValue(KOR_CMD_SET_PROPERTY, drive, propertyName, propertyValue, request) ? 1
                                                                                            : 0;
}

// A missing key, an empty value and a failed request all yield defaultText. Only a whole,
// accepted answer counts: a short one would hand out a value cut off at the answer's end.
extern "C" int KOR_CALL KorGetConfigString(int drive, const char *key, const char *defaultText,
                                           char *buffer, uint32_t bufferSize) {
    KorRequest request;
    InitRequest(request, KOR_CMD_GET_CONFIG_STRING);
    bool accepted = false;
    if (key != nullptr) {
        PutDrive(request, drive);
        PutText(request, field::configKey, key);
        accepted = SendRequest(request);
    }
    const char *value = reinterpret_cast<const char *>(kor::FieldBytes(request, field::configText));
    size_t valueSize = field::configText.size;
    if (!accepted || value[0] == '\0') {
        value = defaultText != nullptr ? defaultText : "";
        valueSize = std::strlen(value);
    }
    if (buffer == nullptr || bufferSize == 0) {
        return static_cast<int>(kor::FieldTextLength(value, valueSize));
    }
    return static_cast<int>(kor::CopyTextOut(buffer, bufferSize, value, valueSize));
}

extern "C" int KOR_CALL KorSetConfigString(int drive, const char *key, const char *text) {
    if (key == nullptr || text == nullptr) return 0;
    KorRequest request;
    InitRequest(request, KOR_CMD_SET_CONFIG_STRING);
    PutDrive(request, drive);
    PutText(request, field::configKey, key);
    PutText(request, field::configText, text);
    return SendRequest(request) ? 1 : 0;
}

// The driver receives the default too; a failed request returns it unchanged.
extern "C" uint32_t KOR_CALL KorGetConfigValue(int drive, const char *key,
                                               uint32_t defaultValue) {
    if (key == nullptr) return defaultValue;
    KorRequest request;
    return SendNamedValue(KOR_CMD_GET_CONFIG_VALUE, drive, key, defaultValue, request)
               ? GetAt(request, field::answerValue)
               : defaultValue;
}

extern "C" int KOR_CALL KorSetConfigValue(int drive, const char *key, uint32_t configValue) {
    if (key == nullptr) return 0;
    KorRequest request;
    return SendNamedValue(KOR_CMD_SET_CONFIG_VALUE, drive, key, configValue, request) ? 1 : 0;
}

// "DeviceDesc" when the drive has one, else "MakeName ModelName" as far as it fits; only the
// space character is trimmed, and only at both ends.
extern "C" int KOR_CALL KorGetDriveName(int drive, char *name, uint32_t nameSize) {
    if (name == nullptr || nameSize == 0) return 0;
    name[0] = '\0';
    KorGetConfigString(drive, KOR_CONFIG_DEVICE_DESC, "", name, nameSize);
    if (name[0] == '\0') {
        KorGetConfigString(drive, KOR_CONFIG_MAKE_NAME, "", name, nameSize);
        size_t n = std::strlen(name);
        if (n + 2 < nameSize) {
            name[n] = ' ';
            KorGetConfigString(drive, KOR_CONFIG_MODEL_NAME, "", name + n + 1,
                               static_cast<uint32_t>(nameSize - (n + 1)));
        }
    }
    size_t lead = 0;
    while (name[lead] == ' ') ++lead;
    size_t length = std::strlen(name + lead);
    std::memmove(name, name + lead, length + 1);
    while (length > 0 && name[length - 1] == ' ') --length;
    name[length] = '\0';
    return static_cast<int>(length);
}
