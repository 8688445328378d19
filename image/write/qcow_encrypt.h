// Encryption of QCOW sectors, the inverse of the encrypted cluster read.
#pragma once
#include <cstdint>

#include "support/aes128.h"

// Encrypts sectorCount sectors of sectorSize bytes from in to out (they may
// be the same buffer), each on its own with AES-128-CBC under ctx (an
// encryption schedule) and the IV of its sector number (QcowSectorIv), the
// first being firstSector. 0, or 1 when sectorSize is not a multiple of the
// AES block or ctx is not an AES-128 schedule (nothing is trusted then:
// out may hold the sectors done so far).
int QcowEncryptSectors(const uint8_t* in, uint8_t* out, const AesContext* ctx, uint32_t sectorSize,
                       uint32_t sectorCount, uint64_t firstSector);
