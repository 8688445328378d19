// QCOW version 1 images (IMG_QCOW): a two-level cluster table, clusters
// stored plain, raw-deflate compressed, or AES-128-CBC encrypted per 512-byte
// sector, and an optional backing file for the clusters the image lacks.
#pragma once
#include <zlib.h>

#include <cstdint>

#include "image/image.h"
#include "support/aes128.h"
#include "support/host_file.h"

struct ParentChain;

enum { QCOW_HEADER_SIZE = 48 };

struct QcowImage {
  ImageGeometry geometry;
  FileHandle file;                 // owned
  uint8_t header[QCOW_HEADER_SIZE];
  ImageHandle* backing;            // owned; null without a backing file
  uint64_t fileSize;
  uint64_t l1Offset;
  uint64_t l1Coverage;             // disk bytes per L1 entry
  uint32_t l1Count;
  uint64_t l1Bytes;
  uint64_t* l1Table;               // host order, owned; 0 = no L2 table
  uint32_t clusterBits;
  uint64_t clusterSize;
  uint32_t l2Count;                // entries per L2 table
  uint64_t l2Bytes;
  // L2 tables in a direct-mapped cache (L1 index i in slot i mod l2Slots), so
  // that reads which go back and forth between parts of the disk (metadata and
  // data) do not read the same tables again and again.
  uint64_t* l2Cache;               // l2Slots tables, host order, owned
  uint32_t* l2SlotIndex;           // per slot the L1 index it holds, 0xFFFFFFFF for none; owned
  uint32_t l2Slots;
  uint64_t* l2Table;               // the table LoadL2Table found last (inside l2Cache)
  uint64_t cachedCluster;          // L2 entry whose decoded cluster is in clusterBuffer, 0 for none
  uint64_t cachedClusterPosition;  // disk offset of that cluster (an encrypted cluster's IVs depend on it)
  uint8_t* clusterBuffer;          // a decoded cluster, owned
  uint8_t* rawBuffer;              // a cluster as stored, owned
  uint64_t compressedOffsetMask;   // 2^(63 - cluster bits) - 1
  z_stream inflater;               // allocation callbacks set; one stream per compressed cluster
  bool encrypted;
  AesContext decryptKey;           // the only copy of the key schedule; wiped on close
};

QcowImage* QcowImageNew();
void QcowImageInit(QcowImage* r);
// key may be null; an encrypted image then answers ERR_KEY_REQUIRED and a
// key of another length than 16 ERR_BAD_KEY_LENGTH. The key bytes are not
// kept, only the decryption schedule. On failure the record is closed.
int QcowImageOpen(QcowImage* r, const char* path, bool readOnly, const uint8_t* key, uint32_t keyLength,
                  ParentChain* namedBy);
int QcowImageOpenNoKey(QcowImage* r, const char* path, bool readOnly, ParentChain* namedBy);
int QcowImageRead(QcowImage* r, uint64_t offset, uint32_t count, void* buffer);
void QcowImageGetGeometry(const QcowImage* r, ImageGeometry* out);
void QcowImageClose(QcowImage* r);

// The IV of virtual sector n: n as a 64-bit little-endian number, then eight
// zero bytes.
void QcowSectorIv(uint64_t sector, uint8_t iv[AES_BLOCK_SIZE]);

int OpenAsQcow(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy);
int QcowImageReadEntry(void* record, uint64_t offset, uint32_t count, void* buffer);
void QcowImageGeometryEntry(void* record, ImageGeometry* out);
void QcowImageCloseEntry(void* record);
