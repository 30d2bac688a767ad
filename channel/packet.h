// Field access to a KorRequest, by the fields of fields.h or by byte offset, and the two
// text-copy rules. Used by the library, the simulator and the tests alike; pure C++, no
// <windows.h>.
#ifndef KOR_PACKET_H
#define KOR_PACKET_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fields.h"
#include "kor_request.h"

namespace kor {

inline uint8_t *Bytes(KorRequest &request) { return reinterpret_cast<uint8_t *>(&request); }
inline const uint8_t *Bytes(const KorRequest &request) {
    return reinterpret_cast<const uint8_t *>(&request);
}

template <typename T> inline T GetAt(const KorRequest &request, size_t offset) {
    T value;
    std::memcpy(&value, Bytes(request) + offset, sizeof value);
    return value;
}

template <typename T> inline void PutAt(KorRequest &request, size_t offset, T value) {
    std::memcpy(Bytes(request) + offset, &value, sizeof value);
}

template <typename T> inline T GetAt(const KorRequest &request, ValueField<T> field) {
    return GetAt<T>(request, field.offset);
}

// The value converts to the field's type, which alone gives the width written.
template <typename T> struct NoDeduce {
    using Type = T;
};
template <typename T>
inline void PutAt(KorRequest &request, ValueField<T> field, typename NoDeduce<T>::Type value) {
    PutAt<T>(request, field.offset, value);
}

// The first bytes of a field, for the blocks copied whole.
template <typename F> inline const uint8_t *FieldBytes(const KorRequest &request, F field) {
    return Bytes(request) + field.offset;
}

inline void PutDrive(KorRequest &request, int drive) {
    PutAt(request, field::drive, static_cast<uint16_t>(drive));
}

// The status-byte result form: the answer's status taken as signed 8-bit and widened.
inline int StatusByte(const KorRequest &request) { return request.status; }

// Copies an answer field to an optional output.
template <typename T> inline void GetOut(const KorRequest &request, ValueField<T> field, T *out) {
    if (out != nullptr) *out = GetAt(request, field);
}

// Copies text into a fixed field of fieldSize bytes: at most fieldSize bytes, stopping after
// the text's NUL, then forces the field's last byte to NUL. A null text leaves the field as it
// is (zero in a fresh request).
inline void CopyTextIn(uint8_t *field, size_t fieldSize, const char *text) {
    if (text != nullptr) {
        size_t i = 0;
        for (; i < fieldSize && text[i] != '\0'; ++i) field[i] = static_cast<uint8_t>(text[i]);
        if (i < fieldSize) field[i] = 0;
    }
    field[fieldSize - 1] = 0;
}

inline void PutText(KorRequest &request, size_t offset, size_t fieldSize, const char *text) {
    CopyTextIn(Bytes(request) + offset, fieldSize, text);
}

inline void PutText(KorRequest &request, TextField field, const char *text) {
    PutText(request, field.offset, field.size, text);
}

// Length of a text that ends at its NUL or at the end of its field.
inline size_t FieldTextLength(const char *text, size_t fieldSize) {
    size_t n = 0;
    while (n < fieldSize && text[n] != '\0') ++n;
    return n;
}

// Copies a text of at most sourceSize bytes out to a caller's buffer of bufferSize bytes:
// nothing when the buffer is null or its size 0; otherwise at most bufferSize - 1 characters,
// the rest zero-filled. Returns the number of characters stored.
inline size_t CopyTextOut(char *buffer, size_t bufferSize, const char *source, size_t sourceSize) {
    if (buffer == nullptr || bufferSize == 0) return 0;
    size_t n = FieldTextLength(source, sourceSize);
    if (n > bufferSize - 1) n = bufferSize - 1;
    std::memcpy(buffer, source, n);
    std::memset(buffer + n, 0, bufferSize - n);
    return n;
}

inline size_t GetText(const KorRequest &request, size_t offset, size_t fieldSize, char *buffer,
                      size_t bufferSize) {
    return CopyTextOut(buffer, bufferSize, reinterpret_cast<const char *>(Bytes(request)) + offset,
                       fieldSize);
}

inline size_t GetText(const KorRequest &request, TextField field, char *buffer, size_t bufferSize) {
    return GetText(request, field.offset, field.size, buffer, bufferSize);
}

}  // namespace kor

#endif
