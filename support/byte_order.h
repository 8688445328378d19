// Loads and conversions between on-disk byte orders and the (little-endian) host.
// Loads go through memcpy so unaligned on-disk fields are safe.
#pragma once
#include <cstdint>
#include <cstring>

// Copying into a local avoids unaligned or type-punned access; the value comes back in host order,
// which is little-endian here.
inline uint16_t ReadLe16(const void* p) { uint16_t v; std::memcpy(&v, p, 2); return v; }
inline uint32_t ReadLe32(const void* p) { uint32_t v; std::memcpy(&v, p, 4); return v; }
inline uint64_t ReadLe64(const void* p) { uint64_t v; std::memcpy(&v, p, 8); return v; }
// The Be forms swap after the copy: ReadBe32 of the bytes 12 34 56 78 gives 0x12345678.
inline uint16_t ReadBe16(const void* p) { uint16_t v; std::memcpy(&v, p, 2); return __builtin_bswap16(v); }
inline uint32_t ReadBe32(const void* p) { uint32_t v; std::memcpy(&v, p, 4); return __builtin_bswap32(v); }
inline uint64_t ReadBe64(const void* p) { uint64_t v; std::memcpy(&v, p, 8); return __builtin_bswap64(v); }

// The 16-bit writers store byte by byte, so the layout does not depend on the host order; for
// example, WriteBe16(0x1234) stores 12, then 34.
inline void WriteLe16(uint16_t v, void* dst) { uint8_t* d = static_cast<uint8_t*>(dst); d[0] = uint8_t(v); d[1] = uint8_t(v >> 8); }
inline void WriteBe16(uint16_t v, void* dst) { uint8_t* d = static_cast<uint8_t*>(dst); d[0] = uint8_t(v >> 8); d[1] = uint8_t(v); }
inline void WriteLe32(uint32_t v, void* dst) { std::memcpy(dst, &v, 4); }
// Swapping first and then copying puts the most significant byte at dst[0].
inline void WriteBe32(uint32_t v, void* dst) { v = __builtin_bswap32(v); std::memcpy(dst, &v, 4); }
inline void WriteBe64(uint64_t v, void* dst) { v = __builtin_bswap64(v); std::memcpy(dst, &v, 8); }

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// On a little-endian host only big-endian values need a swap; the other branch mirrors this.
inline uint16_t Be16ToHost(uint16_t v) { return __builtin_bswap16(v); }
inline uint32_t Be32ToHost(uint32_t v) { return __builtin_bswap32(v); }
inline uint64_t Be64ToHost(uint64_t v) { return __builtin_bswap64(v); }
inline uint16_t Le16ToHost(uint16_t v) { return v; }
inline uint32_t Le32ToHost(uint32_t v) { return v; }
inline uint64_t Le64ToHost(uint64_t v) { return v; }
#else
inline uint16_t Be16ToHost(uint16_t v) { return v; }
inline uint32_t Be32ToHost(uint32_t v) { return v; }
inline uint64_t Be64ToHost(uint64_t v) { return v; }
inline uint16_t Le16ToHost(uint16_t v) { return __builtin_bswap16(v); }
inline uint32_t Le32ToHost(uint32_t v) { return __builtin_bswap32(v); }
inline uint64_t Le64ToHost(uint64_t v) { return __builtin_bswap64(v); }
#endif
// A byte swap is its own inverse, so converting to a byte order is the same operation as
// converting from it.
inline uint16_t HostToBe16(uint16_t v) { return Be16ToHost(v); }
inline uint32_t HostToBe32(uint32_t v) { return Be32ToHost(v); }
inline uint64_t HostToBe64(uint64_t v) { return Be64ToHost(v); }
inline uint16_t HostToLe16(uint16_t v) { return Le16ToHost(v); }
inline uint32_t HostToLe32(uint32_t v) { return Le32ToHost(v); }
inline uint64_t HostToLe64(uint64_t v) { return Le64ToHost(v); }

// Byte 0 is the least significant: U32Byte0(0x12345678) is 0x78 and U32Byte3 is 0x12.
inline uint8_t U32Byte0(uint32_t v) { return uint8_t(v); }
inline uint8_t U32Byte1(uint32_t v) { return uint8_t(v >> 8); }
inline uint8_t U32Byte2(uint32_t v) { return uint8_t(v >> 16); }
inline uint8_t U32Byte3(uint32_t v) { return uint8_t(v >> 24); }
