// SPDX-License-Identifier: MIT
// The real library through the real loader: every name and (on Windows) every ordinal
// resolves, the shared entry points are one function, the version resource holds its
// values, and the blocks behave on the real heap.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <type_traits>

#include "kavra.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

// Loads the built kavra library at run time and checks it from outside, as a host would. The load
// runs once for the suite, and the tests share its handle through g_hLib. The kExports table
// drives the name and ordinal lookups, while the heap test casts looked-up addresses to the
// header's KAVRA_PFN types and calls through them.
struct Export {
    int nOrdinal;
    const char* pszName;
};

// Names and ordinals as hosts know them.
const Export kExports[] = {
    {1, "_kavra00"},  {2, "_kavra01"},  {3, "_kavra02"},  {4, "_kavra03"},  {5, "_kavra06"},
    {6, "_kavra07"},  {7, "_kavra10"},  {8, "_kavra11"},  {9, "_kavra04"},  {10, "_kavra05"},
    {11, "_kavra08"}, {12, "_kavra09"}, {13, "_kavra12"}, {14, "_kavra13"}, {15, "_kavra14"},
    {16, "_kavra15"}, {17, "_kavra16"}, {18, "_kavra17"}, {19, "_kavra18"}, {20, "_kavra19"},
};

#ifdef _WIN32
HMODULE g_hLib = nullptr;
void Load() { g_hLib = LoadLibraryA("kavra.dll"); }
void* ByName(const char* psz) { return reinterpret_cast<void*>(GetProcAddress(g_hLib, psz)); }
void* ByOrdinal(int n) { return reinterpret_cast<void*>(GetProcAddress(g_hLib, MAKEINTRESOURCEA(n))); }
#else
void* g_hLib = nullptr;
// RTLD_NOW makes an unresolved symbol fail the load here instead of at a first call, and
// RTLD_LOCAL keeps the library's names out of the global scope, so they are reached through this
// handle.
void Load() { g_hLib = dlopen(KAVRA_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL); }
void* ByName(const char* psz) { return dlsym(g_hLib, psz); }
#endif

// The header's pointer types are exactly the declared functions' types, so a host that looks
// an entry point up calls it as the linker would.
#define KAVRA_SAME_TYPE(n) static_assert(std::is_same<KAVRA_PFN##n, decltype(&_kavra##n)>::value, "KAVRA_PFN" #n)
KAVRA_SAME_TYPE(00);
KAVRA_SAME_TYPE(01);
KAVRA_SAME_TYPE(02);
KAVRA_SAME_TYPE(03);
KAVRA_SAME_TYPE(04);
KAVRA_SAME_TYPE(05);
KAVRA_SAME_TYPE(06);
KAVRA_SAME_TYPE(07);
KAVRA_SAME_TYPE(08);
KAVRA_SAME_TYPE(09);
KAVRA_SAME_TYPE(10);
KAVRA_SAME_TYPE(11);
KAVRA_SAME_TYPE(12);
KAVRA_SAME_TYPE(13);
KAVRA_SAME_TYPE(14);
KAVRA_SAME_TYPE(15);
KAVRA_SAME_TYPE(16);
KAVRA_SAME_TYPE(17);
KAVRA_SAME_TYPE(18);
KAVRA_SAME_TYPE(19);
#undef KAVRA_SAME_TYPE

// F must be the KAVRA_PFN type with the same number as psz, since the cast accepts any pointer
// type; a missing name gives null.
template <typename F> F Get(const char* psz) { return reinterpret_cast<F>(ByName(psz)); }

class LoaderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Load(); }
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no lookup runs with a null
    // handle.
    void SetUp() override { ASSERT_NE(g_hLib, nullptr) << "the library did not load"; }
};

TEST_F(LoaderTest, EveryNameResolvesAndSharedEntryPointsAreOne)
{
    for (const Export& e : kExports)
        EXPECT_NE(ByName(e.pszName), nullptr) << e.pszName;
    // Aliases must come out at one address; the unequal pair shows that the two equalities are not
    // met by one function behind all four names.
    EXPECT_EQ(ByName("_kavra12"), ByName("_kavra08"));
    EXPECT_EQ(ByName("_kavra13"), ByName("_kavra09"));
    EXPECT_NE(ByName("_kavra08"), ByName("_kavra09"));
    EXPECT_EQ(ByName("g_memoryDB"), nullptr);
    EXPECT_EQ(ByName("_kavra20"), nullptr);
}

#ifdef _WIN32
TEST_F(LoaderTest, EveryOrdinalResolvesToItsName)
{
    for (const Export& e : kExports)
        EXPECT_EQ(ByOrdinal(e.nOrdinal), ByName(e.pszName)) << e.nOrdinal;
    EXPECT_EQ(ByOrdinal(21), nullptr);
}

TEST_F(LoaderTest, VersionResource)
{
    char szPath[MAX_PATH];
    ASSERT_NE(GetModuleFileNameA(g_hLib, szPath, MAX_PATH), 0u);
    DWORD dwHandle = 0;
    DWORD cb = GetFileVersionInfoSizeA(szPath, &dwHandle);
    ASSERT_GT(cb, 0u);
    std::string data(cb, '\0');
    ASSERT_TRUE(GetFileVersionInfoA(szPath, 0, cb, &data[0]));

    VS_FIXEDFILEINFO* pFixed = nullptr;
    UINT cbFixed = 0;
    // VerQueryValueA returns pointers into data, so data must stay alive and unresized while
    // pFixed and the later pointers are used.
    ASSERT_TRUE(VerQueryValueA(&data[0], "\\", reinterpret_cast<void**>(&pFixed), &cbFixed));
    EXPECT_EQ(pFixed->dwSignature, 0xFEEF04BDu);
    // Each DWORD packs two 16-bit parts, high part first: 1 and 0 here, 2 and 4309 below, together
    // 1.0.2.4309.
    EXPECT_EQ(pFixed->dwFileVersionMS, (1u << 16) | 0u);
    EXPECT_EQ(pFixed->dwFileVersionLS, (2u << 16) | 4309u);
    EXPECT_EQ(pFixed->dwProductVersionMS, (1u << 16) | 0u);
    EXPECT_EQ(pFixed->dwProductVersionLS, (2u << 16) | 4309u);
    EXPECT_EQ(pFixed->dwFileType, static_cast<DWORD>(VFT_DLL));
    // 32-bit Windows for the 32-bit module; a 64-bit module claims only Windows NT.
    EXPECT_EQ(pFixed->dwFileOS, sizeof(void*) == 4 ? static_cast<DWORD>(VOS__WINDOWS32) : static_cast<DWORD>(VOS_NT));

    WORD* pwTranslation = nullptr;
    UINT cbTranslation = 0;
    ASSERT_TRUE(VerQueryValueA(&data[0], "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&pwTranslation),
                               &cbTranslation));
    ASSERT_EQ(cbTranslation, 4u);
    EXPECT_EQ(pwTranslation[0], 0x0409);
    EXPECT_EQ(pwTranslation[1], 1200);

    struct Value {
        const char* pszKey;
        const char* pszValue;
    };
    const Value kValues[] = {{"FileVersion", "1.0.2.4309"}, {"ProductVersion", "1.0.2.4309"},
                             {"FileDescription", "kavra"},  {"InternalName", "kavra"},
                             {"ProductName", "kavra"},      {"OriginalFilename", "kavra.dll"}};
    for (const Value& v : kValues) {
        SCOPED_TRACE(v.pszKey);
        char* psz = nullptr;
        UINT cch = 0;
        // The block name is the translation pair above in hex: 0409 for the language, then 04b0,
        // which is 1200.
        std::string key = std::string("\\StringFileInfo\\040904b0\\") + v.pszKey;
        ASSERT_TRUE(VerQueryValueA(&data[0], key.c_str(), reinterpret_cast<void**>(&psz), &cch));
        EXPECT_STREQ(psz, v.pszValue);
    }
}
#endif

TEST_F(LoaderTest, BlocksOnTheRealHeap)
{
    auto pfnAlloc = Get<KAVRA_PFN00>("_kavra00");
    auto pfnFree = Get<KAVRA_PFN04>("_kavra04");
    auto pfnStaggered = Get<KAVRA_PFN10>("_kavra10");
    auto pfnAligned = Get<KAVRA_PFN18>("_kavra18");
    auto pfnAlignedFree = Get<KAVRA_PFN12>("_kavra12");

    // A non-null start value shows that the refused call itself writes null. The result is S_OK
    // even so, so the pointer tells whether there is a block.
    void* pv = reinterpret_cast<void*>(1);
    EXPECT_EQ(pfnAlloc(&pv, -5), S_OK); // the heap refuses the enormous request
    EXPECT_EQ(pv, nullptr);
    ASSERT_EQ(pfnAlloc(&pv, 64), S_OK);
    memset(pv, 0x11, 64);
    pfnFree(pv);

    // This process loaded the library once, so its stagger counter started at 0: the first
    // staggered block gets offset 128, the sixteenth 0, the seventeenth 128 again.
    const size_t cbWord = sizeof(void*);
    for (int i = 1; i <= 17; ++i) {
        SCOPED_TRACE(i);
        void* pvA = nullptr;
        ASSERT_EQ(pfnStaggered(&pvA, 100), S_OK);
        ASSERT_EQ(reinterpret_cast<uintptr_t>(pvA) % 32, 0u);
        char* pRaw = nullptr;
        // The word just below the aligned address holds the raw block's start; memcpy reads it
        // without an aliased pointer cast.
        memcpy(&pRaw, static_cast<char*>(pvA) - cbWord, cbWord);
        size_t s = 128 * (i % 16);
        size_t off = static_cast<char*>(pvA) - pRaw;
        // The offset is the stagger plus one word, then rounding up to 32 adds at most 31. For i =
        // 1 with 8-byte words that is 136 to 167; for i = 16 the stagger is 0, giving 8 to 39.
        EXPECT_GE(off, s + cbWord);
        EXPECT_LE(off, s + 31 + cbWord);
        memset(pvA, 0x22, 100);
        pfnAlignedFree(pvA);
    }
    // A size of 0 still yields a real aligned block, which has to be freed like the others.
    void* pvA = pfnAligned(0);
    ASSERT_NE(pvA, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(pvA) % 32, 0u);
    pfnAlignedFree(pvA);
}

} // namespace
