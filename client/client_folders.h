// The client folders that the library's INI file lists, read as the library reads them; ZIVIDIV
// FENCE reads them the same way to explain the library's decision.
#ifndef KOR_CLIENT_FOLDERS_H
#define KOR_CLIENT_FOLDERS_H

#include <cstddef>

namespace kor {

// The list of key names that one call of the profile API reads.
constexpr size_t kClientFolderListSize = 4096;
// A client folder's profile path with its NUL.
constexpr size_t kClientProfilePathSize = 300;

// Reads the key names of the INI file's section of client folders into `names`, of
// kClientFolderListSize bytes: each name ends in NUL, the list in an empty name. A list longer
// than the buffer arrives cut, and its last name may be cut too; a cut name names some other
// folder, so a name that may have been cut is dropped like the names beyond it. An empty INI
// name gives the empty list.
void ReadClientFolders(const char *iniFile, char *names);

// The folder's profile path, the folder followed by "\pconfig.rcf"; false when that does not
// fit in 299 characters, since a cut path names some other file.
bool ClientProfilePath(const char *folder, char (&path)[kClientProfilePathSize]);

}  // namespace kor

#endif
