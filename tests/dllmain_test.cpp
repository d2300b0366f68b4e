// SPDX-License-Identifier: MIT
// The Windows entry routine answers TRUE for every reason code.
#include <gtest/gtest.h>
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE hinstDll, DWORD dwReason, LPVOID);

TEST(DllMainTest, ReturnsTrueForEveryReason)
{
    const DWORD kReasons[] = {DLL_PROCESS_ATTACH, DLL_THREAD_ATTACH, DLL_THREAD_DETACH, DLL_PROCESS_DETACH};
    for (DWORD dwReason : kReasons)
        EXPECT_TRUE(DllMain(GetModuleHandleA(nullptr), dwReason, nullptr)) << dwReason;
}
