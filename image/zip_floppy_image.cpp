/*
 * Loads a zip archive's single floppy-sized entry into memory at open, then serves reads from that
 * buffer. ReadEntry checks the archive and fills entryName, image and comment. ZipFloppyImageOpen
 * sets the path and geometry only on success. On any failure, ZipFloppyImageClose frees whatever
 * was filled and resets the record through ZipFloppyImageInit. The table entries at the end cast
 * the record and forward to these functions.
 */
#include "image/zip_floppy_image.h"

#include <minizip/unzip.h>

#include <cstring>

#include "image/parent_chain.h"
#include "image/image_dispatch.h"
#include "image/image_geometry.h"
#include "support/memory.h"
#include "support/zip_file_callbacks.h"

namespace {

// Reads are bounded by this geometry's byte size and served from the ZIP_FLOPPY_IMAGE_SIZE-byte
// buffer, so the two sizes must agree.
const ImageGeometry ZIP_FLOPPY_GEOMETRY = {2880, 2, 18, 512};

char* CopyText(const char* text) {
  // The count includes the terminator; the function returns null when allocation fails.
  size_t n = strlen(text) + 1;
  char* copy = static_cast<char*>(MemAlloc(n));
  if (copy) memcpy(copy, text, n);
  return copy;
}

// The archive's one entry: a file (not a directory) of exactly the floppy's size.
int ReadEntry(ZipFloppyImage* z) {
  unzFile zip = z->archive;
  unz_global_info global;
  unz_file_info info;
  // Only an archive with exactly one entry whose uncompressed size is the floppy's size gets past
  // here.
  if (unzGetGlobalInfo(zip, &global) != UNZ_OK || global.number_entry != 1 || unzGoToFirstFile(zip) != UNZ_OK ||
      unzGetCurrentFileInfo(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK ||
      info.uncompressed_size != ZIP_FLOPPY_IMAGE_SIZE)
    return ERR_BAD_FORMAT;
  // info.size_filename excludes the terminator, hence the extra byte.
  uLong nameSize = info.size_filename + 1;
  z->entryName = static_cast<char*>(MemAlloc(nameSize));
  if (!z->entryName) return ERR_NO_MEMORY;
  // This minizip writes the record even when it is not asked for, so one is always passed.
  unz_file_info again;
  if (unzGetCurrentFileInfo(zip, &again, z->entryName, nameSize, nullptr, 0, nullptr, 0) != UNZ_OK)
    return ERR_BAD_FORMAT;
  // The name is terminated here rather than relying on the zip reader to do it.
  z->entryName[info.size_filename] = 0;
  if (info.size_filename) {
    char last = z->entryName[info.size_filename - 1];
    // A name ending in a slash or backslash is a directory entry, not a floppy image.
    if (last == '/' || last == '\\') return ERR_BAD_FORMAT;
  }
  if (unzOpenCurrentFile(zip) != UNZ_OK) return ERR_BAD_FORMAT;
  z->image = static_cast<uint8_t*>(MemAlloc(ZIP_FLOPPY_IMAGE_SIZE));
  if (!z->image) {
    // The entry is closed before returning; the archive itself stays open until Close.
    unzCloseCurrentFile(zip);
    return ERR_NO_MEMORY;
  }
  int got = unzReadCurrentFile(zip, z->image, ZIP_FLOPPY_IMAGE_SIZE);
  // A CRC mismatch, reported only here, does not refuse the image: the
  // bytes are all there and a damaged archive can still be browsed.
  unzCloseCurrentFile(zip);
  // A short or failed read is refused, because every byte of the image must be present.
  if (got != int(ZIP_FLOPPY_IMAGE_SIZE)) return ERR_READ_FAILED;
  if (global.size_comment) {
    uLong commentSize = global.size_comment + 1;
    z->comment = static_cast<char*>(MemAlloc(commentSize));
    if (!z->comment) return ERR_NO_MEMORY;
    // The call returns the number of bytes read, so zero or a negative value is a failure.
    if (unzGetGlobalComment(zip, z->comment, commentSize) <= 0) return ERR_BAD_FORMAT;
  }
  // Fields filled before a failure stay in z; the caller's Close frees them.
  return 0;
}

}  // namespace

// The record is returned uninitialised; ZipFloppyImageInit must run before use.
ZipFloppyImage* ZipFloppyImageNew() { return static_cast<ZipFloppyImage*>(MemAlloc(sizeof(ZipFloppyImage))); }

// Close also ends by calling this, so a closed record is back in this empty state.
void ZipFloppyImageInit(ZipFloppyImage* z) {
  z->archive = nullptr;
  z->geometry = ImageGeometry{0, 0, 0, 0};
  // readOnly stays true until an open succeeds.
  z->readOnly = true;
  z->image = nullptr;
  z->path = nullptr;
  z->entryName = nullptr;
  z->comment = nullptr;
}

int ZipFloppyImageOpen(ZipFloppyImage* z, const char* path, bool readOnly, ParentChain* namedBy) {
  if (namedBy) {
    // Named by another image: the chain rules apply before the zip reader
    // opens the file itself.
    FileHandle f;
    ParentChain self;
    // Any chain refusal becomes ERR_BAD_FORMAT; the handle is closed at once because the zip
    // reader opens the path itself.
    if (ParentChainOpenFile(namedBy, path, &f, &self) != 0) return ERR_BAD_FORMAT;
    FileClose(f);
  }
  zlib_filefunc_def funcs;
  // The zip reader uses the host file callbacks for its own file access.
  ZipFileFuncsFill(&funcs);
  z->archive = unzOpen2(path, &funcs);
  if (!z->archive) return ERR_BAD_FORMAT;
  int rc = ReadEntry(z);
  // readOnly and the path copy are set only after the entry has been read successfully.
  if (rc == 0) {
    z->readOnly = readOnly;
    z->path = CopyText(path);
    if (!z->path) rc = ERR_NO_MEMORY;
  }
  if (rc != 0) {
    ZipFloppyImageClose(z);
    return rc;
  }
  // Geometry is set last, so a failed open leaves zero geometry and every read is out of range.
  z->geometry = ZIP_FLOPPY_GEOMETRY;
  return 0;
}

int ZipFloppyImageRead(ZipFloppyImage* z, uint64_t offset, uint32_t count, void* buffer) {
  if (!RangeInside(offset, count, GeometryByteSize(&z->geometry))) return ERR_OUT_OF_RANGE;
  // Serves the bytes from the in-memory copy without touching the archive.
  MemCopy(buffer, z->image + offset, count);
  return 0;
}

void ZipFloppyImageGetGeometry(const ZipFloppyImage* z, ImageGeometry* out) { *out = z->geometry; }

void ZipFloppyImageClose(ZipFloppyImage* z) {
  // The zip reader's handle is closed first, then the owned buffers are freed and the fields
  // reset.
  if (z->archive) unzClose(z->archive);
  MemFree(z->image);
  MemFree(z->path);
  MemFree(z->entryName);
  MemFree(z->comment);
  ZipFloppyImageInit(z);
}

int OpenAsZipFloppy(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy) {
  ZipFloppyImage* z = ZipFloppyImageNew();
  if (!z) return ERR_NO_MEMORY;
  ZipFloppyImageInit(z);
  // The open's result is passed on; ImageAdoptRecord decides what becomes of the record.
  return ImageAdoptRecord(h, IMG_ZIP_FLOPPY, z, ZipFloppyImageOpen(z, path, readOnly, namedBy));
}

// Table entry: casts the record and forwards the read.
int ZipFloppyImageReadEntry(void* record, uint64_t offset, uint32_t count, void* buffer) {
  return ZipFloppyImageRead(static_cast<ZipFloppyImage*>(record), offset, count, buffer);
}

void ZipFloppyImageGeometryEntry(void* record, ImageGeometry* out) {
  ZipFloppyImageGetGeometry(static_cast<ZipFloppyImage*>(record), out);
}

void ZipFloppyImageCloseEntry(void* record) { ZipFloppyImageClose(static_cast<ZipFloppyImage*>(record)); }
