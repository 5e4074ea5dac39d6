// Fixed-width types for the freestanding 16-bit viewer (no libc headers).
#pragma once

using u8 = unsigned char;
using i8 = signed char;
using u16 = unsigned short;
using i16 = short;
using u32 = unsigned int;

static_assert(sizeof(u16) == 2 && sizeof(u32) == 4, "unexpected type widths");

// A place in the program segment as a pointer the compiler can use.
template <typename T>
inline T* AtOffset(u16 offset) { return reinterpret_cast<T*>(static_cast<u32>(offset)); }

template <typename T>
inline u16 OffsetOf(const T* p) { return static_cast<u16>(reinterpret_cast<u32>(p)); }
