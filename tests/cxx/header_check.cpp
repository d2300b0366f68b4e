// SPDX-License-Identifier: MIT
// kavra.hpp with everything in it instantiated, compiled warning-free as C++17 and C++20;
// compiling is the check.
#include <deque>
#include <list>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "kavra.hpp"

KAVRA_TRACK_GLOBAL_NEW();

namespace {

struct alignas(32) Line32 {
    unsigned char ab[32];
};

// A type that holds a container of itself, as std::allocator allows since C++17: the
// allocator must not need the element type complete before its members are used.
struct Node {
    explicit Node(const kavra::allocator<Node>& a) : children(a) {}
    std::vector<Node, kavra::allocator<Node>> children;
};

[[maybe_unused]] void Everything()
{
    Node tree(KAVRA_ALLOCATOR(Node));
    tree.children.emplace_back(tree.children.get_allocator());
    std::vector<int, kavra::allocator<int>> v(KAVRA_ALLOCATOR(int));
    std::map<int, int, std::less<int>, kavra::allocator<std::pair<const int, int>>> m(
        KAVRA_ALLOCATOR(std::pair<const int, int>));
    std::unordered_map<int, int, std::hash<int>, std::equal_to<int>, kavra::allocator<std::pair<const int, int>>> h(
        0, std::hash<int>(), std::equal_to<int>(), KAVRA_ALLOCATOR(std::pair<const int, int>));
    std::deque<Line32, kavra::allocator<Line32>> d(KAVRA_ALLOCATOR(Line32));
    std::list<Line32, kavra::allocator<Line32>> l(KAVRA_ALLOCATOR(Line32));
    std::basic_string<char, std::char_traits<char>, kavra::allocator<char>> s("x", KAVRA_ALLOCATOR(char));
    kavra::memory_resource r(KAVRA_SITE), named("name");
    std::pmr::monotonic_buffer_resource mono(&r);
    std::pmr::unsynchronized_pool_resource pool(&named);
    std::pmr::vector<Line32> pv(&pool);
    kavra::delete_object(KAVRA_NEW(int));
    kavra::delete_object(KAVRA_NEW(std::string, 3, 'c'));
    kavra::unique_ptr<Line32> u = kavra::make_unique<Line32>(KAVRA_SITE);
    kavra::unique_ptr<Line32[]> a = kavra::make_unique<Line32[]>(KAVRA_SITE, 4);
#if KAVRA_HAS_SOURCE_LOCATION
    kavra::allocator<int> here(kavra::here);
    kavra::memory_resource rh(kavra::here);
    kavra::unique_ptr<int> uh = kavra::make_unique<int>(kavra::here, 1);
#endif
}

} // namespace
