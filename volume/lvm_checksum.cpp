#include "volume/lvm_checksum.h"

namespace {
// CRC of each 4-bit value, so a byte takes two table steps (low nibble first).
struct NibbleTable {
  uint32_t entries[16];
  constexpr NibbleTable() : entries() {
    for (uint32_t n = 0; n < 16; ++n) {
      uint32_t crc = n;
      for (int bit = 0; bit < 4; ++bit) crc = (crc >> 1) ^ ((crc & 1) ? 0xEDB88320u : 0u);
      entries[n] = crc;
    }
  }
};
constexpr NibbleTable kTable;
}  // namespace

uint32_t LvmChecksum(uint32_t initial, const uint8_t* bytes, uint32_t size) {
  uint32_t crc = initial;
  for (uint32_t i = 0; i < size; ++i) {
    crc ^= bytes[i];
    crc = (crc >> 4) ^ kTable.entries[crc & 0x0F];
    crc = (crc >> 4) ^ kTable.entries[crc & 0x0F];
  }
  return crc;
}
