// SPDX-License-Identifier: MIT
// A host whose whole program allocates through kavra's tracked global new and delete. It
// leaks a few arrays and objects on purpose, frees everything else, and writes the report it
// expects: every leaked block under the fixed name of global new.
//
//   global_new_host EXPECTED-FILE
#include <memory>
#include <string>
#include <vector>

#include "cxx/host_report.h"
#include "kavra.hpp"

KAVRA_TRACK_GLOBAL_NEW();

namespace {

struct alignas(32) Line32 {
    unsigned char ab[32];
};
struct alignas(64) Line64 {
    unsigned char ab[64];
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return host::Fail("usage: global_new_host EXPECTED-FILE"), 2;
    // The host's own list of live blocks must exist before the blocks it lists.
    host::Live().reserve(16);

    int* pn = new int[10];
    for (int i = 0; i < 10; ++i)
        pn[i] = 0x01010101 * (i + 1);
    host::Note(pn, 10 * sizeof(int), false, "global new", 0);

    Line32* p32 = new Line32;
    memset(p32->ab, 0x32, sizeof(p32->ab));
    host::Note(p32, sizeof(Line32), true, "global new", 0);
    if (reinterpret_cast<uintptr_t>(p32) % 32 != 0)
        return host::Fail("new of a 32-byte aligned type is not aligned"), 5;

    // Stricter than the aligned family: a plain block large enough to align inside.
    Line64* p64 = new Line64;
    memset(p64->ab, 0x64, sizeof(p64->ab));
    if (reinterpret_cast<uintptr_t>(p64) % 64 != 0)
        return host::Fail("new of a 64-byte aligned type is not aligned"), 5;
    const unsigned char* pRaw = host::RawOf(p64);
    host::Note(pRaw, sizeof(Line64) + 64 + sizeof(void*), false, "global new", 0);

    // Given back: none of these may show.
    delete new int(5);
    delete[] new double[300];
    delete new Line32;
    delete[] new Line64[3];
    {
        std::vector<std::string> words(50, std::string(100, 'w'));
        auto sp = std::make_shared<std::string>(80, 's');
        std::unique_ptr<int[]> up(new int[1000]);
    }
    int* pNothrow = new (std::nothrow) int[4];
    delete[] pNothrow;
#ifndef KAVRA_HOST_NO_CATCH
    bool bRefused = false;
    // More than the entry points' 32-bit size: refused, never wrapped into a small block.
    const size_t cbHuge = size_t(INT32_MAX) + static_cast<size_t>(argc) + 15; // opaque to the compiler
    try {
        ::operator delete(::operator new(cbHuge));
    } catch (const std::bad_alloc&) {
        bRefused = true;
    }
    if (!bRefused || ::operator new[](cbHuge, std::nothrow) != nullptr)
        return host::Fail("a request beyond 32 bits was not refused"), 5;
#endif

    if (!host::WriteExpected(argv[1]))
        return 4;
    fflush(stdout);
    return 0;
}
