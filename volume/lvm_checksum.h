// The checksum LVM2 puts on its label and metadata area header.
#pragma once
#include <cstdint>

// Starting value of every LVM2 checksum.
constexpr uint32_t LVM2_INITIAL_CRC = 0xF597A6CF;

// CRC-32 over the reflected IEEE 802.3 polynomial 0xEDB88320, started at `initial`
// and without the final inversion, as LVM2 computes it.
uint32_t LvmChecksum(uint32_t initial, const uint8_t* bytes, uint32_t size);
