// The entry points as a host reaches them: linked through the import library or shared
// object, or looked up after LoadLibrary/dlopen. Both ways give the same table.
#ifndef KAVRA_E2E_API_H
#define KAVRA_E2E_API_H

#include "kavra.h"

struct KavraApi {
    HRESULT(KAVRA_CALL* pfn01)(void**, int32_t, const char*, int32_t);
    HRESULT(KAVRA_CALL* pfn03)(void**, int32_t, const char*, int32_t);
    void(KAVRA_CALL* pfn04)(void*);
    void(KAVRA_CALL* pfn05)(void*);
    HRESULT(KAVRA_CALL* pfn07)(void**, int32_t, const char*, int32_t);
    void(KAVRA_CALL* pfn09)(void*);
    HRESULT(KAVRA_CALL* pfn11)(void**, int32_t, const char*, int32_t);
    void(KAVRA_CALL* pfn13)(void*);
    void*(KAVRA_CALL* pfn14)(int32_t);
    void*(KAVRA_CALL* pfn15)(int32_t, const char*, int32_t);
    void*(KAVRA_CALL* pfn17)(void*, int32_t, const char*, int32_t);
    void*(KAVRA_CALL* pfn19)(int32_t, const char*, int32_t);
};

// Loads the library (unless linked) and fills the table; false when anything is missing.
bool LoadKavra(KavraApi* pApi);
// Unloads a library loaded by LoadKavra; a linked one stays until the process ends.
void UnloadKavra();

#endif
