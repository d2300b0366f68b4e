// SPDX-License-Identifier: MIT
// Uses of kavra.hpp that must not compile; KAVRA_CASE picks one, 0 is the control that must.
#include <vector>

#include "kavra.hpp"

// 32 bytes is the strictest alignment the library serves; the failing cases ask for 64.
struct alignas(KAVRA_CASE == 0 || KAVRA_CASE == 2 ? 32 : 64) Wide {
    unsigned char ab[64];
};

// Only a base with a virtual destructor may hold an object made as its derived type: the
// block is then freed at the complete object's address.
struct Plain {
    int32_t n = 1;
};
struct FromPlain : Plain {
    int32_t m = 2;
};
struct Virtual {
    virtual ~Virtual() = default;
};
struct FromVirtual : Plain, Virtual {
};

int main()
{
#if KAVRA_CASE == 5
    kavra::unique_ptr<Plain> pBase = kavra::make_unique<FromPlain>(KAVRA_SITE);
#elif KAVRA_CASE == 0
    kavra::unique_ptr<Virtual> pBase = kavra::make_unique<FromVirtual>(KAVRA_SITE);
    kavra::unique_ptr<const FromPlain> pConst = kavra::make_unique<FromPlain>(KAVRA_SITE);
#endif
#if KAVRA_CASE == 2
    // No default constructor: a container would make it inside its own header.
    std::vector<int, kavra::allocator<int>> v;
#else
    std::vector<int, kavra::allocator<int>> v(KAVRA_ALLOCATOR(int));
#endif
#if KAVRA_CASE == 0 || KAVRA_CASE == 1
    std::vector<Wide, kavra::allocator<Wide>> w(KAVRA_ALLOCATOR(Wide));
    w.resize(2);
#endif
#if KAVRA_CASE == 0 || KAVRA_CASE == 3
    kavra::delete_object(KAVRA_NEW(Wide));
#endif
#if KAVRA_CASE == 0 || KAVRA_CASE == 4
    kavra::make_unique<Wide[]>(KAVRA_SITE, 3).reset();
#endif
    return static_cast<int>(v.size());
}
