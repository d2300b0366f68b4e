// SPDX-License-Identifier: MIT
#include "api.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

#if defined(KAVRA_HOST_LINKED)
// Fills the table in one of two ways, chosen at build time: a linked host copies the declared
// functions' addresses with Set, while any other host opens the library and looks up each name
// with Find. LoadKavra must set g_hLib before the first Find. Set deduces F from both arguments,
// so a function whose type differs from its table field does not compile.
template <typename F> void Set(F* ppfn, F pfn) { *ppfn = pfn; }
#elif defined(_WIN32)
HMODULE g_hLib = nullptr;
#else
void* g_hLib = nullptr;
#endif

// The cast takes its type from the field, so nothing checks that pszName really has that
// signature.
template <typename F> bool Find(F* ppfn, const char* pszName)
{
#if defined(KAVRA_HOST_LINKED)
    (void)ppfn;
    (void)pszName;
    return true;
#elif defined(_WIN32)
    *ppfn = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(g_hLib, pszName)));
    return *ppfn != nullptr;
#else
    *ppfn = reinterpret_cast<F>(dlsym(g_hLib, pszName));
    return *ppfn != nullptr;
#endif
}

} // namespace

bool LoadKavra(KavraApi* p)
{
#if defined(KAVRA_HOST_LINKED)
    Set(&p->pfn01, &_kavra01);
    Set(&p->pfn03, &_kavra03);
    Set(&p->pfn04, &_kavra04);
    Set(&p->pfn05, &_kavra05);
    Set(&p->pfn07, &_kavra07);
    Set(&p->pfn09, &_kavra09);
    Set(&p->pfn11, &_kavra11);
    Set(&p->pfn13, &_kavra13);
    Set(&p->pfn14, &_kavra14);
    Set(&p->pfn15, &_kavra15);
    Set(&p->pfn17, &_kavra17);
    Set(&p->pfn19, &_kavra19);
    return true;
#else
#ifdef _WIN32
    g_hLib = LoadLibraryA("kavra.dll");
#else
    // RTLD_NOW makes an unresolved symbol fail here instead of at a later call.
    g_hLib = dlopen(KAVRA_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
#endif
    if (g_hLib == nullptr)
        return false;
    // Stops at the first missing name, leaving the later fields as they were.
    return Find(&p->pfn01, "_kavra01") && Find(&p->pfn03, "_kavra03") && Find(&p->pfn04, "_kavra04") &&
           Find(&p->pfn05, "_kavra05") && Find(&p->pfn07, "_kavra07") && Find(&p->pfn09, "_kavra09") &&
           Find(&p->pfn11, "_kavra11") && Find(&p->pfn13, "_kavra13") && Find(&p->pfn14, "_kavra14") &&
           Find(&p->pfn15, "_kavra15") && Find(&p->pfn17, "_kavra17") && Find(&p->pfn19, "_kavra19");
#endif
}

// Pointers already copied into a table are not cleared and must not be called afterwards.
void UnloadKavra()
{
#if !defined(KAVRA_HOST_LINKED)
#ifdef _WIN32
    FreeLibrary(g_hLib);
#else
    dlclose(g_hLib);
#endif
    g_hLib = nullptr;
#endif
}
