// SPDX-License-Identifier: MIT
// The entry points as a host reaches them: linked through the import library or shared
// object, or looked up after LoadLibrary/dlopen. Both ways give the same table, typed by the
// header's pointer types (the linked build deduces each one from the declared function).
#ifndef KAVRA_E2E_API_H
#define KAVRA_E2E_API_H

#include "kavra.h"

struct KavraApi {
    KAVRA_PFN01 pfn01;
    KAVRA_PFN03 pfn03;
    KAVRA_PFN04 pfn04;
    KAVRA_PFN05 pfn05;
    KAVRA_PFN07 pfn07;
    KAVRA_PFN09 pfn09;
    KAVRA_PFN11 pfn11;
    KAVRA_PFN13 pfn13;
    KAVRA_PFN14 pfn14;
    KAVRA_PFN15 pfn15;
    KAVRA_PFN17 pfn17;
    KAVRA_PFN19 pfn19;
};

// Loads the library (unless linked) and fills the table; false when anything is missing.
bool LoadKavra(KavraApi* pApi);
// Unloads a library loaded by LoadKavra; a linked one stays until the process ends.
void UnloadKavra();

// Tracked calls of every kind that a late module makes after the report, where they must do
// no harm and write nothing; the one leak they leave is never reported.
inline void MakeLateCalls(const KavraApi& api)
{
    void* pv = api.pfn15(16, "late.cpp", 1);
    pv = api.pfn17(pv, 40, "late.cpp", 2);
    api.pfn05(pv);
    void* pvA = nullptr;
    api.pfn11(&pvA, 64, "late.cpp", 3);
    api.pfn13(pvA);
    api.pfn15(8, "late.cpp", 4);
}

#endif
