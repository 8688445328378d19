// Byte-level access to texts held as char: bytes as unsigned values, and
// UTF-16 code units loaded and stored in either byte order.
#pragma once
#include <cstdint>

inline const uint8_t* U8(const char* p) { return reinterpret_cast<const uint8_t*>(p); }

// The 16-bit unit at p, little-endian when `le`, else big-endian.
inline uint32_t LoadUnit(const char* p, bool le) {
  return le ? (uint32_t(U8(p)[0]) | (uint32_t(U8(p)[1]) << 8)) : ((uint32_t(U8(p)[0]) << 8) | uint32_t(U8(p)[1]));
}
inline uint32_t LoadUnitLe(const char* p) { return LoadUnit(p, true); }
inline uint32_t LoadUnitBe(const char* p) { return LoadUnit(p, false); }

// Stores the low 16 bits of u at p in the given order.
inline void StoreUnit(char* p, uint32_t u, bool le) {
  p[le ? 0 : 1] = char(u & 0xFF);
  p[le ? 1 : 0] = char((u >> 8) & 0xFF);
}
