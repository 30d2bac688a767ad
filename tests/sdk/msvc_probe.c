/* Linked as MSVC's linker does, against lib/RUREVOV.lib alone: a DLL without a C runtime whose
   one export reaches the library through that import library, an alias included. */
#include "rurevov.h"

__declspec(dllexport) const char *Probe(void) {
    return KorGetDriveStatus1('D', 0, 0, 0, 0) == 0 ? KorGetIniFileName() : "";
}
