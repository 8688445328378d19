/*
 * Encrypts each sector on its own, with an IV taken from its absolute sector number.
 */
#include "image/write/qcow_encrypt.h"

#include "image/qcow_image.h"

int QcowEncryptSectors(const uint8_t* in, uint8_t* out, const AesContext* ctx, uint32_t sectorSize,
                       uint32_t sectorCount, uint64_t firstSector) {
  if (sectorSize == 0 || sectorSize % AES_BLOCK_SIZE != 0) return 1;
  for (uint32_t i = 0; i < sectorCount; ++i) {
    uint8_t iv[AES_BLOCK_SIZE];
    QcowSectorIv(firstSector + i, iv);
    // i is widened before the multiply, so byte offsets past 4 GiB do not wrap.
    uint64_t at = uint64_t(i) * sectorSize;
    if (AesCbcEncrypt(in + at, out + at, sectorSize, iv, ctx) != 0) return 1;
  }
  return 0;
}
