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
        void* pv = g_api.pfn15(16, "late.cpp", 1);
        pv = g_api.pfn17(pv, 40, "late.cpp", 2);
        g_api.pfn05(pv);
        void* pvA = nullptr;
        g_api.pfn11(&pvA, 64, "late.cpp", 3);
        g_api.pfn13(pvA);
        g_api.pfn15(8, "late.cpp", 4);
        OutputDebugStringA("late calls done\n");
    }
    return TRUE;
}
