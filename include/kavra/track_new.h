// SPDX-License-Identifier: MIT
// kavra/track_new.h (C++17 and later): new and new[] recorded at the line they are written on.
// Opt-in, one line per file: include it after every other include of the file, since from
// there on `new` is a macro,
//
//   #define new new (::kavra::new_site{__FILE__, __LINE__})
//
// which turns `new T(args)`, `new T[n]` and `::new T` into a placement new with this file and
// line. What it breaks, after the include only: placement new (`new (buffer) T`, `::new (p) T`),
// `new (std::nothrow) T`, declarations and explicit calls of an `operator new`; the standard
// headers use all of them, hence the include after them. `delete` and `delete[]` need nothing:
// every block comes from the plain or aligned family, as those of the global routing do, so
// the program routes the global new and delete through kavra.hpp once,
//
//   KAVRA_TRACK_GLOBAL_NEW();   // in one source file, at namespace scope
//
// and then deletes a block of either kind through the tracked free of its family. Everything
// `new` outside such files (the standard library's own) stays under "global new(0)".
#ifndef KAVRA_TRACK_NEW_H
#define KAVRA_TRACK_NEW_H

#if defined(__cplusplus) && !defined(KAVRA_NO_TRACKING)
#include <new>

#include "../kavra.hpp"

namespace kavra {
// The position a new expression of a file that includes this header was written at.
struct new_site {
    const char* pszFile;
    int nLine;
};
} // namespace kavra

inline void* operator new(size_t cb, const kavra::new_site& s)
{
    return ::kavra::detail::allocate_bytes(cb, 1, ::kavra::site(s.pszFile, s.nLine));
}
inline void* operator new[](size_t cb, const kavra::new_site& s)
{
    return ::kavra::detail::allocate_bytes(cb, 1, ::kavra::site(s.pszFile, s.nLine));
}
inline void* operator new(size_t cb, std::align_val_t a, const kavra::new_site& s)
{
    return ::kavra::detail::allocate_bytes(cb, static_cast<size_t>(a), ::kavra::site(s.pszFile, s.nLine));
}
inline void* operator new[](size_t cb, std::align_val_t a, const kavra::new_site& s)
{
    return ::kavra::detail::allocate_bytes(cb, static_cast<size_t>(a), ::kavra::site(s.pszFile, s.nLine));
}
// Called only when a constructor throws, with the block the matching new gave.
inline void operator delete(void* pv, const kavra::new_site&) noexcept { ::kavra::detail::free_bytes(pv, 1); }
inline void operator delete[](void* pv, const kavra::new_site&) noexcept { ::kavra::detail::free_bytes(pv, 1); }
inline void operator delete(void* pv, std::align_val_t a, const kavra::new_site&) noexcept
{
    ::kavra::detail::free_bytes(pv, static_cast<size_t>(a));
}
inline void operator delete[](void* pv, std::align_val_t a, const kavra::new_site&) noexcept
{
    ::kavra::detail::free_bytes(pv, static_cast<size_t>(a));
}

#define new new (::kavra::new_site{__FILE__, __LINE__})
#endif

#endif // KAVRA_TRACK_NEW_H
