// SPDX-License-Identifier: MIT
// kavra demo: blocks of every kind, freed and leaked, and the leak report at unload.
//
// It allocates plain, aligned and staggered blocks in both result styles and prints what a
// user wants to see of each: status, address, alignment and the stagger offset. Most blocks
// are freed; one of each tracked family is leaked on purpose, filled with text you can
// recognise in the report that the library writes when it unloads.
#include <stdio.h>
#include <string.h>

#include <initializer_list>

#include "kavra.hpp" // and with it kavra.h

namespace {

const char* Status(HRESULT hr) { return hr == S_OK ? "S_OK" : hr == E_OUTOFMEMORY ? "E_OUTOFMEMORY" : "?"; }

unsigned long long Address(const void* pv) { return static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(pv)); }

// The largest power of two (up to 4096) that divides the address.
unsigned Alignment(const void* pv)
{
    uintptr_t a = reinterpret_cast<uintptr_t>(pv);
    unsigned n = 1;
    while (n < 4096 && (a & (n * 2 - 1)) == 0)
        n *= 2;
    return n;
}

const char* HeapBlock(const void* pvA)
{
    const char* pRaw = nullptr;
    memcpy(&pRaw, static_cast<const char*>(pvA) - sizeof(void*), sizeof(void*));
    return pRaw;
}

void Fill(void* pv, const char* pszText, size_t cb)
{
    for (size_t i = 0; i < cb; ++i)
        static_cast<char*>(pv)[i] = pszText[i % strlen(pszText)];
}

} // namespace

int main()
{
    printf("kavra demo (%u-bit)\n\n", static_cast<unsigned>(sizeof(void*) * 8));

    printf("Plain blocks\n");
    void* pv = nullptr;
    HRESULT hr = _kavra00(&pv, 100);
    printf("  _kavra00(100)        %-13s 0x%08llx\n", Status(hr), Address(pv));
    hr = _kavra02(&pv, 4000);
    printf("  _kavra02(4000)       %-13s 0x%08llx  resized\n", Status(hr), Address(pv));
    hr = _kavra02(&pv, -1);
    printf("  _kavra02(-1)         %-13s 0x%08llx  refused, block kept\n", Status(hr), Address(pv));
    _kavra04(pv);
    void* pvNull = reinterpret_cast<void*>(1);
    hr = _kavra00(&pvNull, -5);
    printf("  _kavra00(-5)         %-13s 0x%08llx  a size of zero or less is no failure\n", Status(hr),
           Address(pvNull));

    printf("\nAligned blocks (start a multiple of 32)\n");
    for (int32_t cb : {0, 1, 100}) {
        void* pvA = nullptr;
        hr = _kavra06(&pvA, cb);
        printf("  _kavra06(%3d)        %-13s 0x%08llx  aligned to %u, %u bytes above its heap block\n", cb, Status(hr),
               Address(pvA), Alignment(pvA), static_cast<unsigned>(static_cast<char*>(pvA) - HeapBlock(pvA)));
        _kavra08(pvA);
    }

    printf("\nStaggered blocks (aligned, then shifted by 128 x k mod 16, k counting every staggered block)\n");
    for (int i = 1; i <= 17; ++i) {
        void* pvS = nullptr;
        hr = _kavra10(&pvS, 64);
        size_t off = static_cast<char*>(pvS) - HeapBlock(pvS);
        printf("  #%-2d _kavra10(64)     %-13s 0x%08llx  aligned to %-4u stagger offset %4u\n", i, Status(hr),
               Address(pvS), Alignment(pvS), static_cast<unsigned>(off / 128 * 128));
        _kavra12(pvS);
    }

    printf("\nTracked blocks (file and line recorded; the ones never freed are reported at unload)\n");
    void* pvT = nullptr;
    _kavra01(&pvT, 32, __FILE__, __LINE__);
    _kavra05(pvT); // freed: not reported
    void* pvFreed = KAVRA_ALIGNED_MALLOC(500);
    KAVRA_ALIGNED_FREE(pvFreed);

    void* pvLeak1 = nullptr;
    _kavra01(&pvLeak1, 20, __FILE__, __LINE__);
    Fill(pvLeak1, "plain leak ", 20);
    void* pvLeak2 = KAVRA_MALLOC(24);
    Fill(pvLeak2, "pointer-style leak ", 24);
    pvLeak2 = KAVRA_REALLOC(pvLeak2, 40);
    Fill(static_cast<char*>(pvLeak2) + 24, "..resized here..", 16);
    void* pvLeak3 = nullptr;
    _kavra07(&pvLeak3, 16, __FILE__, __LINE__);
    Fill(pvLeak3, "aligned leak ", 16);
    void* pvLeak4 = nullptr;
    KAVRA_STAGGERED_MALLOC(&pvLeak4, 8);
    Fill(pvLeak4, "stagger!", 8);
    printf("  leaked: plain 0x%08llx (20 bytes), pointer style 0x%08llx (40 bytes),\n", Address(pvLeak1),
           Address(pvLeak2));
    printf("          aligned 0x%08llx (heap block 0x%08llx, 164 bytes),\n", Address(pvLeak3),
           Address(HeapBlock(pvLeak3)));
    printf("          staggered 0x%08llx (heap block 0x%08llx, 2212 bytes)\n", Address(pvLeak4),
           Address(HeapBlock(pvLeak4)));
    // A standard container on kavra's allocator, never destroyed: its one block is reported
    // under the line that made the allocator.
    using TrackedString = std::basic_string<char, std::char_traits<char>, kavra::allocator<char>>;
    auto* pName = new TrackedString("a std::string on kavra's allocator", KAVRA_ALLOCATOR(char));
    printf("          container: a string's characters at 0x%08llx\n", Address(pName->data()));
    printf("\nThe leak report follows as the library unloads.\n");
    fflush(stdout);
    return 0;
}
