// SPDX-License-Identifier: MIT
// kavra for C++ (C++17 and later, header-only): a standard allocator, a polymorphic memory
// resource, tracked single objects and arrays, and an opt-in tracked global new/delete, all
// over the tracked twins of kavra.h. Every block is recorded under a site, the file and line
// where its allocator or resource was made (or a name), and reported at unload if still live.
//
// Families. A type whose alignment the heap already gives (kavra::heap_alignment) takes the
// plain twins (_kavra15/_kavra05) and is reported under its own address and byte size. One
// aligned more strictly, up to 32, takes the aligned twins (_kavra19/_kavra09) and is reported
// under its heap block, padded as every aligned block is. Types aligned more strictly are
// refused at compile time; a resource or the global new asked for such an alignment at run
// time aligns inside a larger plain block instead.
//
// Sizes. The entry points take a signed 32-bit size. A request of more than INT32_MAX bytes,
// or one whose byte count overflows, is refused before the library sees it, with
// std::bad_array_new_length; it never wraps into a small request. A request the heap refuses
// (or the aligned family cannot pad) throws std::bad_alloc. Nothing is recorded for either.
// A request for zero bytes asks for one, so that every block has an address of its own.
//
// Sites. Write where the tracking starts, so the report names your line and not one inside a
// standard header:
//
//   std::vector<int, kavra::allocator<int>> v(KAVRA_ALLOCATOR(int));   // C++17 and later
//   kavra::allocator<int> a(KAVRA_SITE);                                // the same
//   kavra::allocator<int> b(kavra::here);                               // C++20: this line
//
// The allocator has no default constructor on purpose: a container that default-constructs
// its allocator does so inside the standard library, and that is the line a default would name.
#ifndef KAVRA_HPP
#define KAVRA_HPP

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <memory>
#include <memory_resource>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#if __cplusplus >= 202002L && __has_include(<source_location>)
#include <source_location>
#endif

#include "kavra.h"

#if defined(__cpp_lib_source_location) && __cpp_lib_source_location >= 201907L
#define KAVRA_HAS_SOURCE_LOCATION 1
#else
#define KAVRA_HAS_SOURCE_LOCATION 0
#endif

namespace kavra {

// The alignment every plain block is known to have: malloc's guarantee on the three targets
// (8 bytes on 32-bit Windows, 16 on the 64-bit ones), not __STDCPP_DEFAULT_NEW_ALIGNMENT__,
// which the 32-bit runtime's heap does not honour.
inline constexpr size_t heap_alignment = 2 * sizeof(void*);
// The strictest alignment the library serves: the aligned family's.
inline constexpr size_t max_alignment = 32;
// The largest request in bytes the entry points can be given.
inline constexpr size_t max_request = static_cast<size_t>(INT32_MAX);

#if KAVRA_HAS_SOURCE_LOCATION
// kavra::here names the line it is written on, wherever a site or an allocator is made of it.
struct here_t {
    explicit constexpr here_t() = default;
};
inline constexpr here_t here{};
#endif

// The position recorded with a block: a file name of static storage duration and a line.
struct site {
    constexpr site(const char* pszFileIn, int32_t nLineIn) noexcept : pszFile(pszFileIn), nLine(nLineIn) {}
#if KAVRA_HAS_SOURCE_LOCATION
    // Implicit, so that kavra::here can stand where a site is expected; the default argument
    // is taken where the conversion is written.
    constexpr site(here_t, const std::source_location& loc = std::source_location::current()) noexcept
        : pszFile(loc.file_name()), nLine(static_cast<int32_t>(loc.line()))
    {
    }
#endif
    const char* pszFile;
    int32_t nLine;
};

namespace detail {

// Which family serves an alignment: 0 plain, 1 aligned, 2 none.
constexpr int family_of(size_t nAlign) noexcept
{
    return nAlign <= heap_alignment ? 0 : nAlign <= max_alignment ? 1 : 2;
}

// Alignments beyond the aligned family, which only a resource or the global new can be asked
// for at run time (a pool resource aligns its chunks to their block size): a plain block with
// room to align inside it, and the block's address in the word below the result, as the
// aligned family keeps it. Reported under the plain block, cb + nAlign + a pointer in size.
inline void* allocate_wide(size_t cb, size_t nAlign, const site& s)
{
    if (nAlign > max_request || cb > max_request - nAlign - sizeof(void*))
        throw std::bad_alloc();
    char* pRaw = static_cast<char*>(_kavra15(static_cast<int32_t>(cb + nAlign + sizeof(void*)), s.pszFile, s.nLine));
    if (pRaw == nullptr)
        throw std::bad_alloc();
    uintptr_t a =
        (reinterpret_cast<uintptr_t>(pRaw) + sizeof(void*) + nAlign - 1) & ~static_cast<uintptr_t>(nAlign - 1);
    char* p = reinterpret_cast<char*>(a);
    memcpy(p - sizeof(void*), &pRaw, sizeof(pRaw));
    return p;
}

// cb bytes from the family of nAlign, recorded under s; throws as the header comment says.
inline void* allocate_bytes(size_t cb, size_t nAlign, const site& s)
{
    if (cb > max_request)
        throw std::bad_array_new_length();
    int32_t cbRequest = cb == 0 ? 1 : static_cast<int32_t>(cb);
    void* pv = nullptr;
    switch (family_of(nAlign)) {
    case 0:
        pv = _kavra15(cbRequest, s.pszFile, s.nLine);
        break;
    case 1:
        pv = _kavra19(cbRequest, s.pszFile, s.nLine);
        break;
    default:
        return allocate_wide(cb, nAlign, s);
    }
    if (pv == nullptr)
        throw std::bad_alloc();
    return pv;
}

// n objects of cbEach bytes: the product is checked before it can wrap.
inline void* allocate_array(size_t n, size_t cbEach, size_t nAlign, const site& s)
{
    if (n > max_request / cbEach)
        throw std::bad_array_new_length();
    return allocate_bytes(n * cbEach, nAlign, s);
}

// Gives back a block of allocate_bytes; the alignment must be the one it was allocated with.
inline void free_bytes(void* pv, size_t nAlign) noexcept
{
    switch (family_of(nAlign)) {
    case 0:
        _kavra05(pv);
        break;
    case 1:
        _kavra09(pv);
        break;
    default:
        if (pv != nullptr) {
            void* pvRaw = nullptr;
            memcpy(&pvRaw, static_cast<char*>(pv) - sizeof(void*), sizeof(pvRaw));
            _kavra05(pvRaw);
        }
    }
}

template <class T> constexpr bool check_alignment() noexcept
{
    static_assert(alignof(T) <= max_alignment,
                  "kavra: types aligned more strictly than 32 bytes cannot be tracked; the aligned "
                  "family of kavra.h gives 32-byte alignment at most");
    return true;
}

// The address a block was allocated at, for an object that may sit inside a larger one as
// its base: dynamic_cast to void gives the complete object, and needs no run-time type
// information on the compilers that build for the targets.
template <class T> void* whole_object(T* p) noexcept
{
    if constexpr (std::is_polymorphic_v<T>)
        return const_cast<void*>(dynamic_cast<const volatile void*>(p));
    else
        return const_cast<void*>(static_cast<const volatile void*>(p));
}

} // namespace detail

// A standard allocator whose blocks come from the tracked twins, recorded under the site it
// was made with. Rebound copies (a map's nodes, a deque's map) keep that site. All compare
// equal: every block can be freed by any of them, since the family follows from T alone.
//
// A container keeps its own allocator, and so its own site, through copy, move and swap, as
// with std::pmr::polymorphic_allocator: what it allocates afterwards is reported under the
// line it was made at. Propagating would buy nothing, since all compare equal, and would move
// a container's later blocks to the other container's line. A move still takes the buffer,
// which stays recorded where it was allocated.
//
// T may be incomplete where the allocator is named (a node holding a vector of nodes); its
// alignment is checked where a block is allocated or freed.
template <class T> class allocator {
public:
    using value_type = T;
    using size_type = size_t;
    using difference_type = ptrdiff_t;
    using propagate_on_container_move_assignment = std::false_type;
    using propagate_on_container_copy_assignment = std::false_type;
    using propagate_on_container_swap = std::false_type;
    using is_always_equal = std::true_type;
    template <class U> struct rebind {
        using other = allocator<U>;
    };

    explicit constexpr allocator(const site& s) noexcept : m_site(s) {}
#if KAVRA_HAS_SOURCE_LOCATION
    explicit allocator(here_t, const std::source_location& loc = std::source_location::current()) noexcept
        : m_site(here, loc)
    {
    }
#endif
    template <class U> constexpr allocator(const allocator<U>& other) noexcept : m_site(other.where()) {}

    [[nodiscard]] T* allocate(size_t n)
    {
        static_assert(detail::check_alignment<T>());
        return static_cast<T*>(detail::allocate_array(n, sizeof(T), alignof(T), m_site));
    }
    void deallocate(T* p, size_t) noexcept
    {
        static_assert(detail::check_alignment<T>());
        detail::free_bytes(p, alignof(T));
    }
    constexpr size_t max_size() const noexcept { return max_request / sizeof(T); }

    constexpr const site& where() const noexcept { return m_site; }

private:
    site m_site;
};

template <class T, class U> constexpr bool operator==(const allocator<T>&, const allocator<U>&) noexcept
{
    return true;
}
template <class T, class U> constexpr bool operator!=(const allocator<T>&, const allocator<U>&) noexcept
{
    return false;
}

// A memory resource over the tracked twins, recorded under the site it was made at or under
// a name (shown with line 0). It can sit under std::pmr::monotonic_buffer_resource or
// std::pmr::unsynchronized_pool_resource, which asks for alignments above 32 (see
// allocate_wide). Any two
// compare equal, as their blocks come from one heap and the family follows the alignment.
class memory_resource : public std::pmr::memory_resource {
public:
    explicit memory_resource(const site& s) : m_name(s.pszFile != nullptr ? s.pszFile : ""), m_nLine(s.nLine) {}
    explicit memory_resource(const char* pszName) : m_name(pszName != nullptr ? pszName : ""), m_nLine(0) {}
#if KAVRA_HAS_SOURCE_LOCATION
    explicit memory_resource(here_t, const std::source_location& loc = std::source_location::current())
        : memory_resource(site(here, loc))
    {
    }
#endif
    memory_resource(const memory_resource&) = delete;
    memory_resource& operator=(const memory_resource&) = delete;

    site where() const noexcept { return site{m_name.c_str(), m_nLine}; }

protected:
    void* do_allocate(size_t cb, size_t nAlign) override { return detail::allocate_bytes(cb, nAlign, where()); }
    void do_deallocate(void* pv, size_t, size_t nAlign) override { detail::free_bytes(pv, nAlign); }
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override
    {
#if defined(__cpp_rtti) || defined(__GXX_RTTI)
        return this == &other || dynamic_cast<const memory_resource*>(&other) != nullptr;
#else
        return this == &other;
#endif
    }

private:
    // A copy: the library copies the name into each record, so it need only outlive the calls.
    std::string m_name;
    int32_t m_nLine;
};

// Destroys and frees what new_object or make_unique made. T is the type it was made as, or a
// base of it with a virtual destructor: the whole object is destroyed and its block freed at
// the complete object's address, which for a second base is not the base's. A base without a
// virtual destructor cannot destroy the whole object, so that conversion does not compile.
template <class T> struct deleter {
    constexpr deleter() noexcept = default;
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*> && alignof(U) == alignof(T) &&
                                                (std::is_same_v<std::remove_cv_t<U>, std::remove_cv_t<T>> ||
                                                 std::has_virtual_destructor_v<T>)>>
    constexpr deleter(const deleter<U>&) noexcept
    {
    }
    void operator()(T* p) const noexcept
    {
        if (p == nullptr)
            return;
        void* pvBlock = detail::whole_object(p);
        p->~T();
        detail::free_bytes(pvBlock, alignof(T));
    }
};

// Arrays: the deleter carries the count, so the block holds the elements alone.
template <class T> struct deleter<T[]> {
    size_t n = 0;
    void operator()(T* p) const noexcept
    {
        if (p == nullptr)
            return;
        for (size_t i = n; i > 0; --i)
            p[i - 1].~T();
        detail::free_bytes(const_cast<void*>(static_cast<const volatile void*>(p)), alignof(T));
    }
};

template <class T> using unique_ptr = std::unique_ptr<T, deleter<T>>;

// One T made with args in a block recorded under s; free it with delete_object or deleter<T>.
template <class T, class... Args> T* new_object(const site& s, Args&&... args)
{
    static_assert(detail::check_alignment<T>());
    static_assert(!std::is_array_v<T>, "kavra: use make_unique<T[]> for arrays");
    void* pv = detail::allocate_bytes(sizeof(T), alignof(T), s);
    try {
        return ::new (pv) T(std::forward<Args>(args)...);
    } catch (...) {
        detail::free_bytes(pv, alignof(T));
        throw;
    }
}

template <class T> void delete_object(T* p) noexcept { deleter<T>()(p); }

template <class T, class... Args>
std::enable_if_t<!std::is_array_v<T>, unique_ptr<T>> make_unique(const site& s, Args&&... args)
{
    return unique_ptr<T>(new_object<T>(s, std::forward<Args>(args)...));
}

// n value-initialized elements in one block.
template <class T>
std::enable_if_t<std::is_array_v<T> && std::extent_v<T> == 0, unique_ptr<T>> make_unique(const site& s, size_t n)
{
    using E = std::remove_extent_t<T>;
    static_assert(detail::check_alignment<E>());
    E* p = static_cast<E*>(detail::allocate_array(n, sizeof(E), alignof(E), s));
    size_t i = 0;
    try {
        for (; i < n; ++i)
            ::new (static_cast<void*>(p + i)) E();
    } catch (...) {
        while (i > 0)
            p[--i].~E();
        detail::free_bytes(p, alignof(E));
        throw;
    }
    return unique_ptr<T>(p, deleter<T>{n});
}

namespace detail {

// The fixed site of every block of the tracked global new.
inline constexpr site global_new_site{"global new", 0};

inline void* global_new(size_t cb, size_t nAlign) { return allocate_bytes(cb, nAlign, global_new_site); }

inline void global_delete(void* pv, size_t nAlign) noexcept { free_bytes(pv, nAlign); }

} // namespace detail
} // namespace kavra

// The caller's own position, for the constructors and helpers above.
#define KAVRA_SITE (::kavra::site(__FILE__, __LINE__))
#define KAVRA_ALLOCATOR(...) (::kavra::allocator<__VA_ARGS__>(KAVRA_SITE))

// KAVRA_NEW(T, args...): one T made with args, recorded under this line; free it with
// kavra::delete_object. T itself may not contain a top-level comma (name such types first).
#define KAVRA_NEW(...) KAVRA_NEW_PICK_(__VA_ARGS__, M, M, M, M, M, M, M, M, M, M, M, M, M, M, M, 1, 0)(__VA_ARGS__)
#define KAVRA_NEW_PICK_(a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, n, ...) KAVRA_NEW_##n##_
#define KAVRA_NEW_1_(T) ::kavra::new_object<T>(KAVRA_SITE)
#define KAVRA_NEW_M_(T, ...) ::kavra::new_object<T>(KAVRA_SITE, __VA_ARGS__)

// Routes every global operator new and delete of the program through the tracked twins, all
// under the fixed name "global new". Expand once, at namespace scope, in one source file of a
// program that links the library. The README says what this costs and what it cannot see.
// With KAVRA_NO_TRACKING, as every KAVRA_ macro, it leaves the runtime's own new and delete.
#ifdef KAVRA_NO_TRACKING
#define KAVRA_TRACK_GLOBAL_NEW() static_assert(true, "")
#else
#define KAVRA_TRACK_GLOBAL_NEW()                                                                                       \
    void* operator new(size_t cb) { return ::kavra::detail::global_new(cb, 1); }                                       \
    void* operator new[](size_t cb) { return ::kavra::detail::global_new(cb, 1); }                                     \
    void* operator new(size_t cb, std::align_val_t a) { return ::kavra::detail::global_new(cb, (size_t)a); }           \
    void* operator new[](size_t cb, std::align_val_t a) { return ::kavra::detail::global_new(cb, (size_t)a); }         \
    void* operator new(size_t cb, const std::nothrow_t&) noexcept                                                      \
    {                                                                                                                  \
        try {                                                                                                          \
            return ::kavra::detail::global_new(cb, 1);                                                                 \
        } catch (...) {                                                                                                \
            return nullptr;                                                                                            \
        }                                                                                                              \
    }                                                                                                                  \
    void* operator new[](size_t cb, const std::nothrow_t&) noexcept                                                    \
    {                                                                                                                  \
        try {                                                                                                          \
            return ::kavra::detail::global_new(cb, 1);                                                                 \
        } catch (...) {                                                                                                \
            return nullptr;                                                                                            \
        }                                                                                                              \
    }                                                                                                                  \
    void* operator new(size_t cb, std::align_val_t a, const std::nothrow_t&) noexcept                                  \
    {                                                                                                                  \
        try {                                                                                                          \
            return ::kavra::detail::global_new(cb, (size_t)a);                                                         \
        } catch (...) {                                                                                                \
            return nullptr;                                                                                            \
        }                                                                                                              \
    }                                                                                                                  \
    void* operator new[](size_t cb, std::align_val_t a, const std::nothrow_t&) noexcept                                \
    {                                                                                                                  \
        try {                                                                                                          \
            return ::kavra::detail::global_new(cb, (size_t)a);                                                         \
        } catch (...) {                                                                                                \
            return nullptr;                                                                                            \
        }                                                                                                              \
    }                                                                                                                  \
    void operator delete(void* pv) noexcept { ::kavra::detail::global_delete(pv, 1); }                                 \
    void operator delete[](void* pv) noexcept { ::kavra::detail::global_delete(pv, 1); }                               \
    void operator delete(void* pv, size_t) noexcept { ::kavra::detail::global_delete(pv, 1); }                         \
    void operator delete[](void* pv, size_t) noexcept { ::kavra::detail::global_delete(pv, 1); }                       \
    void operator delete(void* pv, std::align_val_t a) noexcept { ::kavra::detail::global_delete(pv, (size_t)a); }     \
    void operator delete[](void* pv, std::align_val_t a) noexcept { ::kavra::detail::global_delete(pv, (size_t)a); }   \
    void operator delete(void* pv, size_t, std::align_val_t a) noexcept                                                \
    {                                                                                                                  \
        ::kavra::detail::global_delete(pv, (size_t)a);                                                                 \
    }                                                                                                                  \
    void operator delete[](void* pv, size_t, std::align_val_t a) noexcept                                              \
    {                                                                                                                  \
        ::kavra::detail::global_delete(pv, (size_t)a);                                                                 \
    }                                                                                                                  \
    void operator delete(void* pv, const std::nothrow_t&) noexcept { ::kavra::detail::global_delete(pv, 1); }          \
    void operator delete[](void* pv, const std::nothrow_t&) noexcept { ::kavra::detail::global_delete(pv, 1); }        \
    void operator delete(void* pv, std::align_val_t a, const std::nothrow_t&) noexcept                                 \
    {                                                                                                                  \
        ::kavra::detail::global_delete(pv, (size_t)a);                                                                 \
    }                                                                                                                  \
    void operator delete[](void* pv, std::align_val_t a, const std::nothrow_t&) noexcept                               \
    {                                                                                                                  \
        ::kavra::detail::global_delete(pv, (size_t)a);                                                                 \
    }                                                                                                                  \
    static_assert(true, "")
#endif

#endif // KAVRA_HPP
