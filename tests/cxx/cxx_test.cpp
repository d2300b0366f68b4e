// SPDX-License-Identifier: MIT
// kavra.hpp: the report of hosts that leak standard containers on purpose must be exactly
// the one each host expects (through kavra-capture on Windows, standard error on POSIX);
// in-process, the allocator's and the resource's contracts on sizes, alignment and equality.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kavra.hpp"
#include "support/report_text.h"
#include "support/run_program.h"

namespace {

// The header lines of a report, for a readable failure and for counting sites.
std::vector<std::string> Headers(const std::vector<std::string>& frames)
{
    std::vector<std::string> headers;
    for (const std::string& f : frames)
        if (f.find(" Addr 0x") != std::string::npos)
            headers.push_back(f);
    return headers;
}

// Runs the host and compares the report call by call (Windows) or byte by byte (POSIX) with
// the one it wrote; returns the expected frames for further checks.
std::vector<std::string> CheckReport(const std::string& host, const std::vector<std::string>& args,
                                     const std::string& expectedPath)
{
    std::vector<std::string> argv = args;
    argv.push_back(expectedPath);
    ProgramRun run = RunReportingHost(g_programDir, host, argv);
    EXPECT_EQ(run.nExit, 0) << run.output;
    std::vector<std::string> expected;
    EXPECT_TRUE(ParseFrames(ReadWholeFile(expectedPath), &expected));
#ifdef _WIN32
    std::vector<std::string> actual;
    EXPECT_TRUE(ParseFrames(run.output, &actual)) << run.output;
    EXPECT_EQ(Headers(actual), Headers(expected));
    EXPECT_EQ(actual, expected);
#else
    std::string joined;
    for (const std::string& f : expected)
        joined += f;
    if (run.output != joined) {
        std::vector<std::string> actualHeaders;
        std::istringstream in(run.output);
        for (std::string line; std::getline(in, line);)
            if (line.find(" Addr 0x") != std::string::npos)
                actualHeaders.push_back(line + "\n");
        EXPECT_EQ(actualHeaders, Headers(expected));
    }
    EXPECT_EQ(run.output, joined);
#endif
    return expected;
}

// The number of reported blocks per shown site "file(line)".
std::map<std::string, int> BlocksPerSite(const std::vector<std::string>& frames)
{
    std::map<std::string, int> sites;
    for (const std::string& h : Headers(frames))
        ++sites[h.substr(0, h.find(" Addr 0x"))];
    return sites;
}

TEST(ContainerReportTest, LeakedContainersAreReportedUnderTheirOwnLines)
{
    for (const char* host : {"cxx_host17", "cxx_host20"}) {
        SCOPED_TRACE(host);
        std::vector<std::string> expected =
            CheckReport(host, {"containers"}, g_programDir + "cxx_" + host + "_containers.expected");
        // A floor, so that a host that noted nothing cannot pass: every site of the scenario
        // appears, and none of them is a line inside a standard header.
        std::map<std::string, int> sites = BlocksPerSite(expected);
        EXPECT_GE(sites.size(), 18u);
        EXPECT_GE(sites.count("pmr pool(0)"), 1u);
        for (const auto& site : sites) {
            if (site.first != "pmr pool(0)") {
                EXPECT_NE(site.first.find("cxx_host.cpp("), std::string::npos) << site.first;
            }
        }
    }
}

TEST(ContainerReportTest, DestroyedAndRefusedLeaveNoRecord)
{
    for (const char* host : {"cxx_host17", "cxx_host20"}) {
        SCOPED_TRACE(host);
        std::vector<std::string> expected =
            CheckReport(host, {"empty"}, g_programDir + "cxx_" + host + "_empty.expected");
        EXPECT_TRUE(expected.empty());
    }
}

TEST(ContainerReportTest, GlobalNewTracksEveryNewUnderItsFixedName)
{
    std::vector<std::string> expected = CheckReport("global_new_host", {}, g_programDir + "cxx_global_new.expected");
    std::map<std::string, int> sites = BlocksPerSite(expected);
    EXPECT_EQ(sites, (std::map<std::string, int>{{"global new(0)", 3}}));
}

struct alignas(16) Vec4 {
    float af[4];
};
struct alignas(32) Line32 {
    unsigned char ab[32];
};

TEST(AllocatorTest, SizesBeyondTheEntryPointsAreRefusedUpFront)
{
    kavra::allocator<char> chars(KAVRA_SITE);
    kavra::allocator<int32_t> ints(KAVRA_SITE);
    kavra::allocator<Line32> lines(KAVRA_SITE);
    EXPECT_EQ(chars.max_size(), size_t(INT32_MAX));
    EXPECT_EQ(ints.max_size(), size_t(INT32_MAX) / 4);
    EXPECT_EQ(lines.max_size(), size_t(INT32_MAX) / 32);

    struct Case {
        size_t n;
        const char* what;
    };
    const Case kChars[] = {
        {size_t(INT32_MAX) + 1, "2^31"},
        {size_t(INT32_MAX) + 2, "2^31 + 1"},
        {size_t(0) - 1, "SIZE_MAX"},
        {sizeof(size_t) > 4 ? size_t((uint64_t(1) << 32) + 16) : size_t(0) - 16, "truncates to 16"},
    };
    for (const Case& c : kChars) {
        SCOPED_TRACE(c.what);
        EXPECT_THROW((void)chars.allocate(c.n), std::bad_array_new_length);
    }
    // 2^29 ints are 2^31 bytes; the last case's product wraps to 4 bytes.
    const Case kInts[] = {
        {size_t(1) << 29, "2^31 bytes"},
        {size_t(INT32_MAX) / 4 + 1, "just past"},
        {(size_t(0) - 1) / 4 + 2, "wraps"},
    };
    for (const Case& c : kInts) {
        SCOPED_TRACE(c.what);
        EXPECT_THROW((void)ints.allocate(c.n), std::bad_array_new_length);
    }
    // Representable, but the aligned family's padding of it would overflow: the library
    // refuses, and the refusal is a plain std::bad_alloc.
    try {
        lines.deallocate(lines.allocate(size_t(INT32_MAX) / 32), 0);
        ADD_FAILURE() << "an aligned request of INT32_MAX - 31 bytes succeeded";
    } catch (const std::bad_array_new_length&) {
        ADD_FAILURE() << "a representable size was refused up front";
    } catch (const std::bad_alloc&) {
    }
    EXPECT_THROW((void)lines.allocate(size_t(INT32_MAX) / 32 + 1), std::bad_array_new_length);

    kavra::memory_resource r("sizes");
    EXPECT_THROW((void)r.allocate(size_t(INT32_MAX) + 1, 8), std::bad_array_new_length);
    EXPECT_THROW((void)r.allocate(size_t(INT32_MAX) - 7, 32), std::bad_alloc);
    // Aligned inside a plain block: the padding must fit the 32-bit size too.
    EXPECT_THROW((void)r.allocate(size_t(INT32_MAX) - 64, 64), std::bad_alloc);
    EXPECT_THROW((void)r.allocate(16, size_t(1) << 31), std::bad_alloc);
}

// A tree whose nodes hold their children in a vector of the node type itself.
struct Node {
    explicit Node(const kavra::allocator<Node>& a) : children(a) {}
    std::vector<Node, kavra::allocator<Node>> children;
    size_t Count() const
    {
        size_t n = 1;
        for (const Node& child : children)
            n += child.Count();
        return n;
    }
};

TEST(AllocatorTest, AnElementTypeMayHoldAContainerOfItself)
{
    Node root(KAVRA_ALLOCATOR(Node));
    for (int i = 0; i < 3; ++i) {
        Node& child = root.children.emplace_back(root.children.get_allocator());
        for (int j = 0; j < 4; ++j)
            child.children.emplace_back(child.children.get_allocator());
    }
    EXPECT_EQ(root.Count(), 1u + 3u + 12u);
}

TEST(AllocatorTest, BlocksHaveTheirTypesAlignment)
{
    kavra::allocator<Line32> lines(KAVRA_SITE);
    kavra::allocator<Vec4> vecs(KAVRA_SITE);
    kavra::allocator<double> doubles(KAVRA_SITE);
    kavra::memory_resource r(KAVRA_SITE);
    for (size_t n : {1u, 2u, 3u, 17u, 100u}) {
        SCOPED_TRACE(n);
        Line32* pl = lines.allocate(n);
        Vec4* pv = vecs.allocate(n);
        double* pd = doubles.allocate(n);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(pl) % 32, 0u);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(pv) % 16, 0u);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(pd) % alignof(double), 0u);
        memset(pl, 0xab, n * sizeof(Line32)); // the whole request is usable
        memset(pv, 0xcd, n * sizeof(Vec4));
        lines.deallocate(pl, n);
        vecs.deallocate(pv, n);
        doubles.deallocate(pd, n);
        for (size_t nAlign : {1u, 8u, 16u, 32u, 64u, 128u, 4096u}) {
            void* p = r.allocate(n * 24, nAlign);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % nAlign, 0u) << nAlign;
            memset(p, 0xef, n * 24);
            r.deallocate(p, n * 24, nAlign);
        }
    }
    // A zero-byte request still gives a block of its own.
    void* p0 = r.allocate(0, 8);
    void* p1 = r.allocate(0, 8);
    EXPECT_NE(p0, nullptr);
    EXPECT_NE(p0, p1);
    r.deallocate(p0, 0, 8);
    r.deallocate(p1, 0, 8);
}

TEST(AllocatorTest, RebindingKeepsTheSiteAndAllCompareEqual)
{
    // clang-format off
    kavra::allocator<int> a(KAVRA_SITE); const int32_t nLine = __LINE__;
    // clang-format on
    kavra::allocator<std::string> b(a);
    kavra::allocator<Line32> c(b);
    std::allocator_traits<kavra::allocator<int>>::rebind_alloc<double> d(c);
    EXPECT_EQ(d.where().nLine, nLine);
    EXPECT_STREQ(d.where().pszFile, __FILE__);
    kavra::allocator<int> other(KAVRA_SITE);
    EXPECT_TRUE(a == other);
    EXPECT_TRUE(b == other);
    EXPECT_FALSE(a != c);
    // A block from one is freed by another: the family follows from the type alone.
    int* p = a.allocate(10);
    other.deallocate(p, 10);
    Line32* pl = c.allocate(3);
    kavra::allocator<Line32>(KAVRA_SITE).deallocate(pl, 3);

    kavra::memory_resource r1("one"), r2(KAVRA_SITE);
    std::pmr::monotonic_buffer_resource mono(&r1);
    EXPECT_TRUE(r1.is_equal(r2));
    EXPECT_FALSE(r1.is_equal(mono));
    EXPECT_STREQ(r1.where().pszFile, "one");
    EXPECT_EQ(r1.where().nLine, 0);
    void* pv = r1.allocate(40, 16);
    r2.deallocate(pv, 40, 16);
#if KAVRA_HAS_SOURCE_LOCATION
    // clang-format off
    kavra::allocator<int> h(kavra::here); const int32_t nHere = __LINE__;
    kavra::memory_resource rh(kavra::here); const int32_t nHereR = __LINE__;
    // clang-format on
    EXPECT_EQ(kavra::allocator<char>(h).where().nLine, nHere);
    EXPECT_EQ(rh.where().nLine, nHereR);
#endif
}

} // namespace
