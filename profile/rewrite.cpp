/*
 * Builds a rewrite as a list of byte ranges without copying any text, so the image, section, key
 * and value must stay alive until the pieces are written. The scan result selects which image
 * ranges are kept and where the new line goes. Two path helpers work on the file name alone.
 */
#include "rewrite.h"

#include <cstring>

#include "scan.h"

namespace {

const char kLineEnd[] = "\r\n";

void Add(ProfileRewrite &rewrite, const void *bytes, size_t length) {
    // No bound is checked: the longest case, a new section, fills exactly 8 slots, one for the
    // image, three for the header and four for the key line.
    rewrite.pieces[rewrite.count++] = {static_cast<const uint8_t *>(bytes), length};
    rewrite.size += length;
}

void AddText(ProfileRewrite &rewrite, const char *text) { Add(rewrite, text, std::strlen(text)); }

void AddKeyLine(ProfileRewrite &rewrite, const char *key, const char *value) {
    AddText(rewrite, key);
    AddText(rewrite, "=");
    AddText(rewrite, value);
    AddText(rewrite, kLineEnd);
}

}  // namespace

void ComposeRewrite(const uint8_t *image, size_t size, const ProfileScan &scan,
                    const char *section, const char *key, const char *value,
                    ProfileRewrite &rewrite) {
    rewrite.count = 0;
    rewrite.size = 0;
    if (scan.found) {
        Add(rewrite, image, scan.regionStart);
        if (value != nullptr) AddKeyLine(rewrite, key, value);
        Add(rewrite, image + scan.afterKeyLine, size - scan.afterKeyLine);
    } else if (scan.inSection) {
        Add(rewrite, image, scan.insertPos);
        // Reads the byte before insertPos, which must therefore be at least 1. Without the added
        // line end, the new key would join an unterminated last line.
        if (image[scan.insertPos - 1] != '\n') AddText(rewrite, kLineEnd);
        AddKeyLine(rewrite, key, value);
        Add(rewrite, image + scan.insertPos, size - scan.insertPos);
    } else {
        Add(rewrite, image, size);
        AddText(rewrite, "\r\n[");
        AddText(rewrite, section);
        AddText(rewrite, "]\r\n");
        AddKeyLine(rewrite, key, value);
    }
}

bool BuildTempName(const char *fileName, char (&name)[kTempNameSize], size_t &letter) {
    static const char kTempName[] = "@temp.tmp";
    size_t nameLength = std::strlen(fileName);
    if (nameLength >= kTempNameSize) return false;
    const char *separator = std::strrchr(fileName, '\\');
    // For "C:\a\b.ini" the separator is at 4, so 5 bytes are kept and letter becomes 5.
    size_t folderLength = separator != nullptr ? static_cast<size_t>(separator - fileName) + 1 : 0;
    if (folderLength + sizeof kTempName > kTempNameSize) return false;
    std::memcpy(name, fileName, folderLength);
    std::memcpy(name + folderLength, kTempName, sizeof kTempName);
    letter = folderLength;
    return true;
}

bool IsScrambledName(const char *fileName) {
    size_t length = std::strlen(fileName);
    // The length test also keeps the pointer from starting before the name.
    return length > 4 &&
           EqualNoCase(reinterpret_cast<const uint8_t *>(fileName + length - 4),
                       reinterpret_cast<const uint8_t *>(".RCF"), 4);
}
