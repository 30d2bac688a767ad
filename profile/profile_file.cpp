#include "profile_file.h"

#include "descramble.h"

namespace {

// Read and write access first, then read only with writers allowed, then read only.
HANDLE OpenExistingFile(const char *name) {
    static const struct {
        DWORD access, share;
    } kAttempts[] = {
        {GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE},
        {GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE},
        {GENERIC_READ, FILE_SHARE_READ},
    };
    for (const auto &attempt : kAttempts) {
        HANDLE file = CreateFileA(name, attempt.access, attempt.share, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) return file;
    }
    return INVALID_HANDLE_VALUE;
}

HANDLE CreateNewFile(const char *name) {
    return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool FileExists(const char *name) { return GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES; }

bool FileSize(HANDLE file, DWORD &size) {
    size = SetFilePointer(file, 0, nullptr, FILE_END);
    if (size != INVALID_SET_FILE_POINTER) return true;
    size = 0;
    return false;
}

bool SeekTo(HANDLE file, DWORD offset) {
    return SetFilePointer(file, static_cast<LONG>(offset), nullptr, FILE_BEGIN) == offset;
}

bool ReadBytes(HANDLE file, void *bytes, DWORD count) {
    DWORD moved = 0;
    return ReadFile(file, bytes, count, &moved, nullptr) && moved == count;
}

// One write of a counted text; the empty text writes nothing and succeeds.
bool WriteText(HANDLE file, const ProfilePiece &text) {
    if (text.length == 0) return true;
    DWORD moved = 0;
    return WriteFile(file, text.bytes, static_cast<DWORD>(text.length), &moved, nullptr) &&
           moved == text.length;
}

// The first of the names A to Z that can be created; `allTaken` tells a failure because every
// name exists from one because the folder itself refuses.
HANDLE CreateFirstFreeName(char (&name)[kTempNameSize], size_t letter, bool &allTaken) {
    allTaken = false;
    for (name[letter] = 'A';; ++name[letter]) {
        HANDLE file = CreateNewFile(name);
        if (file != INVALID_HANDLE_VALUE) return file;
        if (!FileExists(name)) return INVALID_HANDLE_VALUE;
        if (name[letter] == 'Z') {
            allTaken = true;
            return INVALID_HANDLE_VALUE;
        }
    }
}

uint8_t *ReadImage(HANDLE file, const char *fileName, size_t *size, bool *scrambled) {
    DWORD length;
    if (!FileSize(file, length) || length >= kProfileSizeLimit) return nullptr;
    auto *image = static_cast<uint8_t *>(HeapAlloc(GetProcessHeap(), 0, length != 0 ? length : 1));
    if (image == nullptr) return nullptr;
    if (!SeekTo(file, 0) || (length != 0 && !ReadBytes(file, image, length))) {
        ReleaseProfileImage(image);
        return nullptr;
    }
    *size = length;
    if (IsScrambledName(fileName)) {
        if (scrambled != nullptr) *scrambled = true;
        if (!DescrambleBuffer(image, static_cast<int>(length))) {
            ReleaseProfileImage(image);
            return nullptr;
        }
    }
    return image;
}

}  // namespace

uint8_t *LoadProfileFile(const char *fileName, size_t *size, bool *scrambled) {
    if (scrambled != nullptr) *scrambled = false;
    HANDLE file = OpenExistingFile(fileName);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD attributes = GetFileAttributesA(fileName);
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            // Only a file that is not there reads as empty. A name that these calls cannot
            // reach (longer than they take, say) is not known to be missing, and a set that
            // took it for missing would replace whatever is there with one key.
            DWORD error = GetLastError();
            if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) return nullptr;
            *size = 0;
            return static_cast<uint8_t *>(HeapAlloc(GetProcessHeap(), 0, 1));
        }
        // Attributes such as read-only can stand in the way of the open. They go back as they
        // were whatever the second open gives: a read leaves the file's protection alone.
        if (!SetFileAttributesA(fileName, 0)) return nullptr;
        file = OpenExistingFile(fileName);
        SetFileAttributesA(fileName, attributes);
        if (file == INVALID_HANDLE_VALUE) return nullptr;
    }
    uint8_t *image = ReadImage(file, fileName, size, scrambled);
    CloseHandle(file);
    return image;
}

void ReleaseProfileImage(uint8_t *image) { HeapFree(GetProcessHeap(), 0, image); }

HANDLE CreateTempFile(char (&name)[kTempNameSize], size_t letter) {
    bool allTaken;
    HANDLE file = CreateFirstFreeName(name, letter, allTaken);
    if (!allTaken) return file;
    // Rewrites that never came to their rename (a process ended in the middle) leave their
    // files behind, and once all 26 names are taken no rewrite could ever succeed again. A
    // rewrite holds its file open without delete sharing while it writes, so a name that can be
    // deleted is a leftover: those go, and the names are tried once more. (A rewrite that has
    // closed its file and not yet renamed it loses it and fails.)
    for (name[letter] = 'A'; name[letter] <= 'Z'; ++name[letter]) DeleteFileA(name);
    return CreateFirstFreeName(name, letter, allTaken);
}

bool ReplaceProfileFile(const char *fileName, const ProfileRewrite &rewrite) {
    // The replace below takes the old file's place in one step, and does so over a read-only
    // file too; a file that could not be deleted is not replaced.
    DWORD attributes = GetFileAttributesA(fileName);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
        return false;
    char tempName[kTempNameSize];
    size_t letter;
    if (!BuildTempName(fileName, tempName, letter)) return false;
    HANDLE file = CreateTempFile(tempName, letter);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool written = true;
    for (size_t i = 0; written && i < rewrite.count; ++i) written = WriteText(file, rewrite.pieces[i]);
    CloseHandle(file);
    if (written && MoveFileExA(tempName, fileName, MOVEFILE_REPLACE_EXISTING)) return true;
    DeleteFileA(tempName);
    return false;
}
