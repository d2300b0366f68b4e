// SPDX-License-Identifier: MIT
// The force-included header in C++, one program per standard (C++11 to C++20): the C calls
// through std:: and ::, free as a deleter, functions of one's own named like the calls, and
// the standard library's own headers read after the header.
//
//   track_cxx17 EXPECTED-FILE LOG-FILE
#include <cstdlib>
#include <cstring>
#include <ext/malloc_allocator.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "track_expect.h"

namespace {

// A function of one's own named like a call: declared and called with its name in
// parentheses, which a function-like macro leaves alone. free needs nothing of the kind.
class Pool {
public:
    void* (malloc)(size_t cb)
    {
        ++m_nBlocks;
        return std::malloc(cb);
    }
    void free(void* pv)
    {
        --m_nBlocks;
        std::free(pv);
    }
    int Blocks() const { return m_nBlocks; }

private:
    int m_nBlocks = 0;
};

void RowCallsAtTheirLines()
{
    void* pv = std::malloc(24); ExpectTrackedLeak(pv, 24, __FILE__, __LINE__);
    std::memset(pv, 0x24, 24);
    pv = ::malloc(25); ExpectTrackedLeak(pv, 25, __FILE__, __LINE__);
    std::memset(pv, 0x25, 25);
    pv = std::calloc(2, 13); ExpectTrackedLeak(pv, 26, __FILE__, __LINE__);
    pv = std::realloc(std::malloc(1), 27); ExpectTrackedLeak(pv, 27, __FILE__, __LINE__);
    std::memset(pv, 0x27, 27);
    std::free(std::malloc(28));
    ::free(::malloc(29));
}

void RowFreeAsADeleter()
{
    std::unique_ptr<char, decltype(&free)> p(static_cast<char*>(malloc(30)), &free);
    std::unique_ptr<char, decltype(&std::free)> q(static_cast<char*>(std::malloc(31)), &std::free);
    std::unique_ptr<void, void (*)(void*)> r(std::calloc(4, 8), std::free);
    p.get()[0] = q.get()[0] = 'x';
    Log("deleters hold", p && q && r);
}

void RowOwnFunctionsNamedLikeTheCalls()
{
    Pool pool;
    void* pv = (pool.malloc)(32);
    pool.free(pv);
    Log("pool blocks", pool.Blocks());
}

void RowStandardLibrary()
{
    // Its std::malloc and std::free, in a header read after the macros.
    std::vector<int, __gnu_cxx::malloc_allocator<int>> v(100, 7);
    std::map<std::string, std::vector<int>> m;
    m["a key long enough to leave the string's own buffer"].assign(50, 1);
    std::shared_ptr<std::string> s = std::make_shared<std::string>(300, 's');
    Log("standard containers", static_cast<long>(v.size() + m.size() + s->size()));
}

} // namespace

#if __cplusplus >= 201703L
void RowNewAtItsLine();
#endif

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    RowCallsAtTheirLines();
    RowFreeAsADeleter();
    RowOwnFunctionsNamedLikeTheCalls();
    RowStandardLibrary();
#if __cplusplus >= 201703L
    RowNewAtItsLine();
#endif
    return Finish(argv[1], argv[2]);
}
