// SPDX-License-Identifier: MIT
#include <kavra.h>
#include <stdio.h>

// Fails with exit code 1 unless kavra returns S_OK and a 32-byte-aligned block.
int main()
{
    void* pv = nullptr;
    if (_kavra07(&pv, 100, __FILE__, __LINE__) != S_OK || reinterpret_cast<uintptr_t>(pv) % 32 != 0)
        return 1;
    _kavra09(pv);
    puts("install host: ok");
    return 0;
}
