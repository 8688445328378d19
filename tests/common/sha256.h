// SHA-256 for comparing extracted bytes with fixture manifests (tests only).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct Sha256 {
  uint32_t state[8];
  uint64_t bytes;
  uint8_t block[64];
  size_t used;
};

void Sha256Init(Sha256* s);
void Sha256Update(Sha256* s, const void* data, size_t size);
std::string Sha256HexFinal(Sha256* s);  // lower-case hex
