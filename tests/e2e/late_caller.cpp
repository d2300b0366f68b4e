// SPDX-License-Identifier: MIT
// A module whose teardown makes tracked calls. Loaded before the library, it is torn down
// after it when the process ends, so its calls arrive after the report.
#include <windows.h>

#include "api.h"

namespace {

KavraApi g_api;
bool g_bArmed = false;

} // namespace

extern "C" __declspec(dllexport) void __cdecl LateCallerSetApi(const KavraApi* pApi)
{
    g_api = *pApi;
    g_bArmed = true;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD dwReason, LPVOID)
{
    if (dwReason == DLL_PROCESS_DETACH && g_bArmed) {
        MakeLateCalls(g_api);
        OutputDebugStringA("late calls done\n");
    }
    return TRUE;
}
