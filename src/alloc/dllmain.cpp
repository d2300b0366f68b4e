// SPDX-License-Identifier: MIT
// The library entry routine of the Windows module.
#include <windows.h>

#include "platform/platform.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE hinstDll, DWORD dwReason, LPVOID pvReserved)
{
    if (dwReason == DLL_PROCESS_ATTACH)
        DisableThreadLibraryCalls(hinstDll);
    // The database is destroyed right after this, from the runtime's exit list. A reserved
    // pointer means the process is ending and its other threads have already been ended.
    if (dwReason == DLL_PROCESS_DETACH)
        KAVRA::PlatNoteDetach(pvReserved != nullptr);
    return TRUE;
}
