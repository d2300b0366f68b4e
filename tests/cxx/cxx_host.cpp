// SPDX-License-Identifier: MIT
// A host that keeps standard containers on kavra's allocator and memory resource. Some are
// left alive at exit on purpose, some destroyed, some swapped, moved and copied first; the
// host writes the report it expects, each block under the line where its allocator or
// resource was made, and the test compares it with what the library really reports.
//
//   cxx_host containers|empty EXPECTED-FILE
#include <deque>
#include <list>
#include <map>
#include <memory_resource>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "cxx/host_report.h"
#include "kavra.hpp"

namespace {

// kavra's allocator with eyes: every block it hands out is noted with the line the test
// gave it, which its rebound copies carry along as kavra's own copies carry the site.
template <class T> class Probe : public kavra::allocator<T> {
public:
    template <class U> struct rebind {
        using other = Probe<U>;
    };
    Probe(const kavra::allocator<T>& a, int32_t nLine) : kavra::allocator<T>(a), m_nLine(nLine) {}
    template <class U> Probe(const Probe<U>& other) : kavra::allocator<T>(other), m_nLine(other.Line()) {}
    T* allocate(size_t n)
    {
        T* p = kavra::allocator<T>::allocate(n);
        host::Note(p, n * sizeof(T), alignof(T) > kavra::heap_alignment, __FILE__, m_nLine);
        return p;
    }
    void deallocate(T* p, size_t n)
    {
        host::Forget(p);
        kavra::allocator<T>::deallocate(p, n);
    }
    int32_t Line() const { return m_nLine; }

private:
    int32_t m_nLine;
};

// An upstream in front of a kavra resource, noting what it hands to the pmr resources above.
class ProbeResource : public std::pmr::memory_resource {
public:
    ProbeResource(std::pmr::memory_resource* pUp, const char* pszFile, int32_t nLine)
        : m_pUp(pUp), m_pszFile(pszFile), m_nLine(nLine)
    {
    }

private:
    void* do_allocate(size_t cb, size_t nAlign) override
    {
        void* pv = m_pUp->allocate(cb, nAlign);
        host::NoteAligned(pv, cb, nAlign, m_pszFile, m_nLine);
        return pv;
    }
    void do_deallocate(void* pv, size_t cb, size_t nAlign) override
    {
        host::Forget(pv);
        m_pUp->deallocate(pv, cb, nAlign);
    }
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

    std::pmr::memory_resource* m_pUp;
    const char* m_pszFile;
    int32_t m_nLine;
};

struct alignas(16) Vec4 {
    float af[4];
};
struct alignas(32) Line32 {
    unsigned char ab[32];
};

template <class T> using Vector = std::vector<T, Probe<T>>;
using String = std::basic_string<char, std::char_traits<char>, Probe<char>>;
using Map = std::map<int, String, std::less<int>, Probe<std::pair<const int, String>>>;
using HashMap = std::unordered_map<int, int, std::hash<int>, std::equal_to<int>, Probe<std::pair<const int, int>>>;

// Containers that live until the process ends, never destroyed.
template <class C, class... Args> C& KeepAlive(Args&&... args) { return *new C(std::forward<Args>(args)...); }

bool Aligned(const void* pv, size_t nAlign) { return reinterpret_cast<uintptr_t>(pv) % nAlign == 0; }

bool Containers()
{
    // Every family of container, each left alive under its own line.
    Vector<int>& v = KeepAlive<Vector<int>>(Probe<int>(KAVRA_ALLOCATOR(int), __LINE__));
    for (int i = 0; i < 37; ++i)
        v.push_back(i * 3);

    Map& m =
        KeepAlive<Map>(Probe<std::pair<const int, String>>(KAVRA_ALLOCATOR(std::pair<const int, String>), __LINE__));
    for (int i = 0; i < 5; ++i)
        m.emplace(i, String("a value long enough to leave the inline buffer", m.get_allocator()));

    HashMap& h =
        KeepAlive<HashMap>(0, std::hash<int>(), std::equal_to<int>(),
                           Probe<std::pair<const int, int>>(KAVRA_ALLOCATOR(std::pair<const int, int>), __LINE__));
    for (int i = 0; i < 20; ++i)
        h[i * 7] = i;

    std::deque<short, Probe<short>>& d =
        KeepAlive<std::deque<short, Probe<short>>>(Probe<short>(KAVRA_ALLOCATOR(short), __LINE__));
    for (int i = 0; i < 700; ++i)
        d.push_front(static_cast<short>(i));

    String& s =
        KeepAlive<String>("a string that must sit in a block of its own", Probe<char>(KAVRA_ALLOCATOR(char), __LINE__));
    s += " and grow";

    // Destroyed: nothing of theirs may be reported.
    {
        Vector<double> gone(Probe<double>(KAVRA_ALLOCATOR(double), __LINE__));
        gone.assign(1000, 1.5);
        Map gone2(Probe<std::pair<const int, String>>(KAVRA_ALLOCATOR(std::pair<const int, String>), __LINE__));
        gone2.emplace(1, String(100, 'x', gone2.get_allocator()));
    }

    // Swap, move and copy between equal allocators made at different lines: each block stays
    // recorded under the line of the allocator that made it, wherever it ends up.
    Vector<int>& a = KeepAlive<Vector<int>>(Probe<int>(KAVRA_ALLOCATOR(int), __LINE__));
    Vector<int>& b = KeepAlive<Vector<int>>(Probe<int>(KAVRA_ALLOCATOR(int), __LINE__));
    a.assign(10, 0x11);
    b.assign(30, 0x22);
    a.swap(b);
    Vector<int>& moved = KeepAlive<Vector<int>>(std::move(a)); // takes a's block; a is empty
    Vector<int>& copied = KeepAlive<Vector<int>>(b.get_allocator());
    copied = moved; // a new block, from copied's own allocator
    {
        Vector<int> temp(Probe<int>(KAVRA_ALLOCATOR(int), __LINE__));
        temp.assign(50, 0x33);
        b = std::move(temp); // b's old block is freed, temp's block lives on in b
    }
    Map& m1 =
        KeepAlive<Map>(Probe<std::pair<const int, String>>(KAVRA_ALLOCATOR(std::pair<const int, String>), __LINE__));
    Map& m2 =
        KeepAlive<Map>(Probe<std::pair<const int, String>>(KAVRA_ALLOCATOR(std::pair<const int, String>), __LINE__));
    m1.emplace(1, String(40, 'p', m1.get_allocator()));
    m2.emplace(2, String(40, 'q', m2.get_allocator()));
    m2.emplace(3, String(40, 'r', m2.get_allocator()));
    std::swap(m1, m2);
    m1.erase(2); // a node made at m2's line, freed through m1's allocator

    // Without a probe, each line written here: a container keeps the site it was made with
    // through copy, move and swap, so what it allocates afterwards is reported under its own
    // line, while a buffer it took over stays under the line that allocated it.
    using Ints = std::vector<int, kavra::allocator<int>>;
    // clang-format off
    Ints& copyTo = KeepAlive<Ints>(KAVRA_ALLOCATOR(int)); const int32_t nCopyTo = __LINE__;
    Ints& copyFrom = KeepAlive<Ints>(KAVRA_ALLOCATOR(int)); const int32_t nCopyFrom = __LINE__;
    Ints& moveTo = KeepAlive<Ints>(KAVRA_ALLOCATOR(int)); const int32_t nMoveTo = __LINE__;
    Ints& moveFrom = KeepAlive<Ints>(KAVRA_ALLOCATOR(int)); const int32_t nMoveFrom = __LINE__;
    Ints& swapA = KeepAlive<Ints>(KAVRA_ALLOCATOR(int)); const int32_t nSwapA = __LINE__;
    Ints& swapB = KeepAlive<Ints>(KAVRA_ALLOCATOR(int)); const int32_t nSwapB = __LINE__;
    // clang-format on
    copyFrom.assign(20, 0x41);
    copyTo = copyFrom;
    copyTo.reserve(300);
    moveFrom.assign(30, 0x42);
    moveTo.assign(3, 0x43);
    moveTo = std::move(moveFrom); // takes moveFrom's buffer
    Ints& taken = KeepAlive<Ints>(std::move(moveTo));
    moveTo.assign(200, 0x44);
    swapA.assign(10, 0x45);
    swapB.assign(40, 0x46);
    swapA.swap(swapB);
    swapA.reserve(400);
    swapB.reserve(500);
    const std::pair<const Ints*, int32_t> kSites[] = {
        {&copyTo, nCopyTo}, {&copyFrom, nCopyFrom}, {&moveTo, nMoveTo}, {&taken, nMoveFrom},
        {&swapA, nSwapA},   {&swapB, nSwapB},
    };
    for (const auto& site : kSites)
        host::Note(site.first->data(), site.first->capacity() * sizeof(int), false, __FILE__, site.second);

    // The plain allocator with no probe: its one block is the vector's storage.
    // clang-format off
    kavra::allocator<Vec4> directAlloc(KAVRA_SITE); const int32_t nDirect = __LINE__;
    // clang-format on
    std::vector<Vec4, kavra::allocator<Vec4>>& direct =
        KeepAlive<std::vector<Vec4, kavra::allocator<Vec4>>>(directAlloc);
    direct.resize(9, Vec4{{1, 2, 3, 4}});
    direct.shrink_to_fit();
    host::Note(direct.data(), direct.capacity() * sizeof(Vec4), alignof(Vec4) > kavra::heap_alignment, __FILE__,
               nDirect);
#if KAVRA_HAS_SOURCE_LOCATION
    // clang-format off
    kavra::allocator<int> here(kavra::here); const int32_t nHere = __LINE__;
    // clang-format on
    std::vector<int, kavra::allocator<int>>& fromHere = KeepAlive<std::vector<int, kavra::allocator<int>>>(here);
    fromHere.assign(6, 0x5a5a);
    host::Note(fromHere.data(), fromHere.capacity() * sizeof(int), false, __FILE__, nHere);
#endif

    // Over-aligned elements: the aligned family, and the addresses say so.
    Vector<Line32>& lines = KeepAlive<Vector<Line32>>(Probe<Line32>(KAVRA_ALLOCATOR(Line32), __LINE__));
    lines.resize(3);
    for (Line32& l : lines)
        memset(l.ab, 0x5c, sizeof(l.ab));
    Vector<Vec4>& vecs = KeepAlive<Vector<Vec4>>(Probe<Vec4>(KAVRA_ALLOCATOR(Vec4), __LINE__));
    vecs.assign(5, Vec4{{0.5f, 0.25f, 0.125f, 1}});
    if (!Aligned(lines.data(), 32) || !Aligned(vecs.data(), 16) || !Aligned(direct.data(), 16))
        return host::Fail("an over-aligned element is not aligned");

    // pmr containers over kavra resources: one made at a line, one with a name.
    // clang-format off
    kavra::memory_resource& atLine = KeepAlive<kavra::memory_resource>(KAVRA_SITE); const int32_t nAtLine = __LINE__;
    // clang-format on
    ProbeResource& upLine = KeepAlive<ProbeResource>(&atLine, __FILE__, nAtLine);
    std::pmr::monotonic_buffer_resource& mono = KeepAlive<std::pmr::monotonic_buffer_resource>(&upLine);
    std::pmr::vector<std::pmr::string>& words = KeepAlive<std::pmr::vector<std::pmr::string>>(&mono);
    for (int i = 0; i < 12; ++i)
        words.emplace_back("monotonic words are never given back one by one");

    kavra::memory_resource& named = KeepAlive<kavra::memory_resource>("pmr pool");
    ProbeResource& upNamed = KeepAlive<ProbeResource>(&named, "pmr pool", 0);
    std::pmr::unsynchronized_pool_resource& pool = KeepAlive<std::pmr::unsynchronized_pool_resource>(&upNamed);
    std::pmr::map<int, std::pmr::string>& pm = KeepAlive<std::pmr::map<int, std::pmr::string>>(&pool);
    for (int i = 0; i < 9; ++i)
        pm.emplace(i, "pool strings are long enough to be allocated");
    {
        std::pmr::unsynchronized_pool_resource gone(&upNamed);
        std::pmr::deque<int> dq(&gone);
        dq.resize(5000, 7);
    }
    // Straight on the resource, over-aligned, and aligned beyond the aligned family.
    std::pmr::vector<Line32>& pl = KeepAlive<std::pmr::vector<Line32>>(&upLine);
    pl.resize(2);
    void* pvWide = upLine.allocate(100, 256);
    memset(pvWide, 0x77, 100);
    if (!Aligned(pl.data(), 32) || !Aligned(pvWide, 256))
        return host::Fail("a pmr block is not aligned");

    // Single objects and arrays.
    struct Point {
        int32_t x, y;
    };
    Point* pPoint = KAVRA_NEW(Point, Point{0x01020304, 0x05060708});
    host::Note(pPoint, sizeof(Point), false, __FILE__, __LINE__ - 1);
    Line32* pLine = KAVRA_NEW(Line32);
    host::Note(pLine, sizeof(Line32), true, __FILE__, __LINE__ - 1);
    kavra::unique_ptr<int[]>& arr = KeepAlive<kavra::unique_ptr<int[]>>(kavra::make_unique<int[]>(KAVRA_SITE, 11));
    host::Note(arr.get(), 11 * sizeof(int), false, __FILE__, __LINE__ - 1);
    arr[10] = 0x7f;
    kavra::unique_ptr<std::string>& u =
        KeepAlive<kavra::unique_ptr<std::string>>(kavra::make_unique<std::string>(KAVRA_SITE, "held"));
    host::Note(u.get(), sizeof(std::string), false, __FILE__, __LINE__ - 1);
#if KAVRA_HAS_SOURCE_LOCATION
    int64_t* pHere = kavra::new_object<int64_t>(kavra::here, 0x1122334455667788LL);
    host::Note(pHere, sizeof(int64_t), false, __FILE__, __LINE__ - 1);
#endif
    // Freed again: not reported.
    kavra::delete_object(KAVRA_NEW(Line32));
    kavra::delete_object(KAVRA_NEW(std::string, 200, 'z'));
    kavra::make_unique<Vec4[]>(KAVRA_SITE, 100).reset();
    return true;
}

// A complete object behind its second base: freed through the base, its block must be the
// one allocated, at the object's own address.
struct BaseA {
    virtual ~BaseA() = default;
    int32_t nA = 0x0a;
};
struct BaseB {
    virtual ~BaseB() = default;
    int32_t nB = 0x0b;
};
struct Both : BaseA, BaseB {
    explicit Both(int* pnDestroyed) : m_pnDestroyed(pnDestroyed) {}
    ~Both() override { ++*m_pnDestroyed; }
    int* m_pnDestroyed;
};

struct Throws {
    explicit Throws(int n)
    {
        if (n > 2)
            throw std::runtime_error("third");
    }
};

// Everything made here is given back, refused or unwound: the report must be empty.
bool Empty()
{
    {
        Vector<std::string> v(Probe<std::string>(KAVRA_ALLOCATOR(std::string), __LINE__));
        v.assign(100, std::string(300, 'e'));
        std::unordered_map<int, int, std::hash<int>, std::equal_to<int>, kavra::allocator<std::pair<const int, int>>> h(
            0, std::hash<int>(), std::equal_to<int>(), KAVRA_ALLOCATOR(std::pair<const int, int>));
        for (int i = 0; i < 1000; ++i)
            h[i] = i;
        kavra::memory_resource r("empty");
        std::pmr::unsynchronized_pool_resource pool(&r);
        std::pmr::list<int> l(&pool);
        l.resize(1000);
    }
    int nDestroyed = 0;
    {
        kavra::unique_ptr<BaseB> pB = kavra::make_unique<Both>(KAVRA_SITE, &nDestroyed);
        kavra::unique_ptr<BaseA> pA = kavra::make_unique<Both>(KAVRA_SITE, &nDestroyed);
        if (static_cast<void*>(pB.get()) == dynamic_cast<void*>(pB.get()))
            return host::Fail("the second base is at the object's own address");
    }
    if (nDestroyed != 2)
        return host::Fail("an object freed through its base was not destroyed as a whole");
#ifndef KAVRA_HOST_NO_CATCH
    // Refused requests record nothing; one that wrapped would leave a small block behind.
    kavra::allocator<char> chars(KAVRA_SITE);
    kavra::allocator<Line32> lines(KAVRA_SITE);
    kavra::memory_resource r(KAVRA_SITE);
    int nRefused = 0;
    // Just past the limit, a size that would wrap to 16 bytes, and on 64-bit one that would
    // truncate to 16.
    const size_t kHuge[] = {size_t(INT32_MAX) + 1, size_t(0) - 16,
                            sizeof(size_t) > 4 ? size_t((uint64_t(1) << 32) + 16) : size_t(INT32_MAX) + 2};
    for (size_t cb : kHuge) {
        try {
            chars.deallocate(chars.allocate(cb), cb);
        } catch (const std::bad_array_new_length&) {
            ++nRefused;
        }
        try {
            r.deallocate(r.allocate(cb, 8), cb, 8);
        } catch (const std::bad_array_new_length&) {
            ++nRefused;
        }
    }
    kavra::allocator<int> ints(KAVRA_SITE);
    try {
        ints.deallocate(ints.allocate((size_t(0) - 1) / sizeof(int) + 2), 0); // the product wraps to 4 bytes
    } catch (const std::bad_array_new_length&) {
        ++nRefused;
    }
    try {
        lines.deallocate(lines.allocate(size_t(INT32_MAX) / 32), 0); // padding overflows
    } catch (const std::bad_array_new_length&) {
        return host::Fail("a representable size refused up front");
    } catch (const std::bad_alloc&) {
        ++nRefused;
    }
    // Unwound: the block of an object whose constructor throws goes back at once.
    for (int i = 1; i <= 4; ++i) {
        try {
            kavra::delete_object(KAVRA_NEW(Throws, i));
        } catch (const std::runtime_error&) {
            ++nRefused;
        }
    }
    if (nRefused != 3 * 2 + 1 + 1 + 2)
        return host::Fail("a request was not refused");
#endif
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return host::Fail("usage: cxx_host SCENARIO EXPECTED-FILE"), 2;
    std::string scenario = argv[1];
    bool bOk = false;
    if (scenario == "containers")
        bOk = Containers();
    else if (scenario == "empty")
        bOk = Empty();
    else
        return host::Fail("unknown scenario"), 2;
    if (!bOk || !host::WriteExpected(argv[2]))
        return 4;
    fflush(stdout);
    return 0;
}
