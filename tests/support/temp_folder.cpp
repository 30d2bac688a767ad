/*
 * File helpers for tests, built on wide Win32 calls with extended-length paths, and a scratch
 * folder that is emptied on creation and removed at the end. Folder strings end in a backslash, so
 * callers append a file name directly.
 */
#include "temp_folder.h"

#include <windows.h>

#include <algorithm>

namespace {

// The prefix lifts the MAX_PATH limit but also turns off path normalization, so the path must be
// absolute, with backslashes and no dot parts. Each char is widened by itself, which suits ASCII.
std::wstring Long(const std::string &path) {
    return L"\\\\?\\" + std::wstring(path.begin(), path.end());
}

// Works depth first, because RemoveDirectoryW takes only empty folders. For a folder that does not
// exist it changes nothing.
void RemoveTree(const std::wstring &folder) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") continue;
            std::wstring path = folder + L"\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(path);
            } else {
                // DeleteFileW refuses a read-only file.
                SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(path.c_str());
            }
        } while (FindNextFileW(search, &found));
        // An open search handle would keep the folder in use and hinder its removal below.
        FindClose(search);
    }
    RemoveDirectoryW(folder.c_str());
}

}  // namespace

TempFolder::TempFolder(const char *name) {
    static int count = 0;
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    // Process id and counter keep folders apart: name "scan" in process 1234 first gives
    // scan-1234-1.
    path_ = std::string(temp) + name + "-" + std::to_string(GetCurrentProcessId()) + "-" +
            std::to_string(++count);
    // Clears what an earlier process with the same id may have left.
    RemoveTree(Long(path_));
    MakeFolder(path_);
    path_ += "\\";
}

// The final backslash is cut off because RemoveTree adds its own, and a doubled one is not
// collapsed in an extended-length path.
TempFolder::~TempFolder() { RemoveTree(Long(path_.substr(0, path_.size() - 1))); }

bool MakeFolder(const std::string &path) {
    // Also false when the folder already exists; parent folders are not created.
    return CreateDirectoryW(Long(path).c_str(), nullptr) != 0;
}

bool WriteBytes(const std::string &path, const std::string &bytes) {
    // Replaces an existing file's contents.
    HANDLE file = CreateFileW(Long(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
              written == bytes.size();
    CloseHandle(file);
    return ok;
}

bool ReadBytes(const std::string &path, std::string &bytes) {
    HANDLE file = CreateFileW(Long(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    // Cleared only after the open succeeded, so a file that cannot be opened leaves the caller's
    // bytes untouched.
    bytes.clear();
    char chunk[4096];
    DWORD count = 0;
    while (ReadFile(file, chunk, sizeof chunk, &count, nullptr) && count != 0)
        bytes.append(chunk, count);
    CloseHandle(file);
    return true;
}

bool CopyBytes(const std::string &from, const std::string &to) {
    return CopyFileW(Long(from).c_str(), Long(to).c_str(), FALSE) != 0;
}

// The folder must end in a backslash, since the wildcard is appended as is. Subfolders are left
// out.
std::vector<std::string> FilesIn(const std::string &folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(Long(folder + "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        std::wstring name = found.cFileName;
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            names.push_back(std::string(name.begin(), name.end()));
    } while (FindNextFileW(search, &found));
    FindClose(search);
    // Enumeration order depends on the file system; sorting makes results comparable.
    std::sort(names.begin(), names.end());
    return names;
}

std::string ProgramFolder() {
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string folder(path, length);
    // The + 1 keeps the backslash.
    return folder.substr(0, folder.rfind('\\') + 1);
}
