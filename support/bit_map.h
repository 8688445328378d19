// Bit maps held as byte arrays: bit n lives in byte n / 8.
#pragma once
#include <cstdint>

// TestBit/SetBit count the bits of a byte from the least significant one.
inline bool TestBit(uint32_t n, const uint8_t* bytes) { return (bytes[n >> 3] >> (n & 7)) & 1; }
inline void SetBit(uint32_t n, uint8_t* bytes, bool value) {
  if (value)
    bytes[n >> 3] |= uint8_t(1u << (n & 7));
  else
    bytes[n >> 3] &= uint8_t(~(1u << (n & 7)));
}

// TestBitMsbFirst counts from the most significant bit (HFS+, VHD sector bitmaps).
inline bool TestBitMsbFirst(uint32_t n, const uint8_t* bytes) { return (bytes[n >> 3] >> (7 - (n & 7))) & 1; }
inline void SetBitMsbFirst(uint32_t n, uint8_t* bytes) { bytes[n >> 3] = uint8_t(bytes[n >> 3] | (0x80u >> (n & 7))); }
