// Format detection: the candidates of the file-name extension first, then a
// fixed probe order over every reachable format.
#include <cstring>

#include "image/image_dispatch.h"
#include "image/vhd_dynamic.h"
#include "image/vmdk_image.h"
#include "support/host_file.h"
#include "support/text_search.h"
#include "support/text_view.h"

namespace {

// Candidates are type codes (through IMAGE_OPEN_TABLE) or one of these.
enum : int32_t {
  CANDIDATE_MXI = IMG_RAW,          // IMG_RAW through the ".mxi" descriptor
  CANDIDATE_OVERLAY = IMG_OVERLAY,
  CANDIDATE_VMDK_WITH_POLICY = 100, // IMG_VMDK with the caller's parent policy
  CANDIDATE_VHD_WITH_POLICY = 101,  // IMG_VHD with the caller's parent policy
  CANDIDATE_END = 999,
};

struct ExtensionRow {
  const char* extensions[6];  // null-terminated
  int32_t candidates[4];      // CANDIDATE_END-terminated
};

const ExtensionRow EXTENSION_TABLE[] = {
    {{"vmdk"}, {CANDIDATE_VMDK_WITH_POLICY, IMG_COWD_SET, IMG_COWD_SET_CHILD, CANDIDATE_END}},
    {{"dsk"}, {IMG_COWD, IMG_COWD_CHILD, CANDIDATE_END}},
    {{"vhd"}, {CANDIDATE_VHD_WITH_POLICY, IMG_VHD_FIXED, CANDIDATE_END}},
    {{"qcow"}, {IMG_QCOW, CANDIDATE_END}},
    {{"hdd"}, {IMG_PARALLELS, IMG_PARALLELS_BUNDLE, IMG_HDD100, CANDIDATE_END}},
    {{"vdi"}, {IMG_VDI, CANDIDATE_END}},
    {{"hdi"}, {IMG_HDI, CANDIDATE_END}},
    {{"thd"}, {IMG_THD, CANDIDATE_END}},
    {{"nhd"}, {IMG_NHD, CANDIDATE_END}},
    {{"h0", "h1", "h2", "h3", "h4"}, {IMG_RAW_HN, CANDIDATE_END}},
    {{"fdi"}, {IMG_FDI, CANDIDATE_END}},
    {{"d88"}, {IMG_D88, CANDIDATE_END}},
    {{"nfd"}, {IMG_NFD_R0, IMG_NFD_R1, CANDIDATE_END}},
    {{"dcu", "dcp"}, {IMG_DCP, CANDIDATE_END}},
    {{"2hd", "2dd", "2d"}, {IMG_INDEX_DAT, CANDIDATE_END}},
    {{"imz"}, {IMG_ZIP_FLOPPY, CANDIDATE_END}},
    {{"rom"}, {IMG_RAW_512K, CANDIDATE_END}},
};

const int32_t PROBE_ORDER[] = {
    IMG_VMDK,       IMG_VHD,        IMG_VHD_FIXED, IMG_PARALLELS, IMG_PARALLELS_BUNDLE, IMG_BOCHS,
    IMG_CHAIN,      IMG_QCOW,       IMG_VDI,       CANDIDATE_MXI, IMG_COWD_SET,         IMG_COWD_SET_CHILD,
    IMG_COWD,       IMG_COWD_CHILD, IMG_HDI,       IMG_THD,       IMG_NHD,              IMG_HDD100,
    IMG_RAW_66M,    IMG_FDI,        IMG_D88,       IMG_NFD_R0,    IMG_NFD_R1,           IMG_DCP,
    IMG_INDEX_DAT,  IMG_ZIP_FLOPPY, IMG_FICT,      IMG_RAW_512K,  CANDIDATE_OVERLAY,
};

// The row whose texts hold the path's extension (after the last '.' of the
// file name, empty without one), compared whole and ignoring ASCII case.
const ExtensionRow* FindExtensionRow(const char* path) {
  TextView extension;
  Utf8SplitExtension(MakeTextView(path, uint32_t(strlen(path))), nullptr, nullptr, &extension);
  for (const ExtensionRow& row : EXTENSION_TABLE)
    for (const char* const* e = row.extensions; *e; ++e)
      if (Utf8CompareN(extension, MakeTextView(*e, uint32_t(strlen(*e))), TEXT_WHOLE, true) == 0) return &row;
  return nullptr;
}

int TryCandidate(int32_t candidate, ImageHandle* h, const char* path, bool readOnly, int policy,
                 ParentChain* namedBy) {
  switch (candidate) {
    case CANDIDATE_MXI: return ImageOpenMxiNamed(h, path, readOnly, namedBy);
    case CANDIDATE_OVERLAY: return ImageOpenOverlayNamed(h, path, readOnly, namedBy);
    case CANDIDATE_VMDK_WITH_POLICY: return OpenAsVmdkWithPolicy(h, path, readOnly, policy, namedBy);
    case CANDIDATE_VHD_WITH_POLICY: return OpenAsVhdWithPolicy(h, path, readOnly, policy, namedBy);
    default: return ImageOpenAsNamed(h, path, readOnly, candidate, namedBy);
  }
}

// 0, ERR_OPEN_FAILED, ERR_KEY_REQUIRED and ERR_CHAIN_TOO_DEEP (the file is
// an image whose parents go too deep) end the search; any other code lets the
// next candidate try.
bool EndsSearch(int rc) {
  return rc == 0 || rc == ERR_OPEN_FAILED || rc == ERR_KEY_REQUIRED || rc == ERR_CHAIN_TOO_DEEP;
}

// The probe candidate that the extension candidate c amounts to under the
// policy (the policy candidates are their type under policy 0).
int32_t SameAsProbe(int32_t c, int policy) {
  if (c == CANDIDATE_VMDK_WITH_POLICY) return policy == 0 ? int32_t(IMG_VMDK) : CANDIDATE_END;
  if (c == CANDIDATE_VHD_WITH_POLICY) return policy == 0 ? int32_t(IMG_VHD) : CANDIDATE_END;
  return c;
}

bool TriedByExtension(const ExtensionRow* row, int32_t candidate, int policy) {
  if (!row) return false;
  for (const int32_t* c = row->candidates; *c != CANDIDATE_END; ++c)
    if (SameAsProbe(*c, policy) == candidate) return true;
  return false;
}

// Signatures of the container formats at the start of their files (at the
// end for the VHD footer, see below).
struct LeadingSignature {
  uint32_t offset;
  const char* bytes;
  uint32_t length;
};

const LeadingSignature LEADING_SIGNATURES[] = {
    {0, "KDMV", 4},                                 // VMDK sparse extent
    {0, "# Disk DescriptorFile", 21},               // VMDK descriptor
    {0, "COWD", 4},                                 // older VMware sparse disk
    {0, "conectix", 8},                             // copy of a dynamic VHD's footer
    {0, "QFI\xFB", 4},                              // QCOW, any version
    {0, "WithoutFreeSpace", 16},                    // Parallels expanding image
    {0, "WithouFreSpacExt", 16},                    // Parallels, large-disk variant
    {0, "Bochs Virtual HD Image", 22},              // Bochs
    {64, "\x7F\x10\xDA\xBE", 4},                    // VDI (0xBEDA107F, little-endian)
};

const uint32_t SIGNATURE_AREA = 512;

bool HasBytesAt(const uint8_t* area, uint32_t areaLength, uint32_t offset, const char* bytes, uint32_t length) {
  return offset <= areaLength && length <= areaLength - offset && memcmp(area + offset, bytes, length) == 0;
}

}  // namespace

bool ImageFileHasContainerSignature(const char* path) {
  FileHandle file;
  if (!FileOpen(path, true, &file)) return false;
  uint64_t size = 0;
  uint8_t head[SIGNATURE_AREA], tail[SIGNATURE_AREA];
  bool found = false;
  if (GetFileSize64(file, &size)) {
    uint32_t n = size < SIGNATURE_AREA ? uint32_t(size) : SIGNATURE_AREA;
    if (ReadAt(file, 0, n, head)) {
      for (const LeadingSignature& s : LEADING_SIGNATURES)
        found = found || HasBytesAt(head, n, s.offset, s.bytes, s.length);
    }
    // A VHD ends with its 512-byte footer, which some writers cut to 511 (a
    // file of 511 bytes or less was looked at from the start above).
    if (!found && size >= SIGNATURE_AREA && ReadAt(file, size - SIGNATURE_AREA, SIGNATURE_AREA, tail))
      found = HasBytesAt(tail, SIGNATURE_AREA, 0, "conectix", 8) || HasBytesAt(tail, SIGNATURE_AREA, 1, "conectix", 8);
  }
  FileClose(file);
  return found;
}

int ImageOpenDetectNamed(ImageHandle* h, const char* path, bool readOnly, int parentPolicy, ParentChain* namedBy) {
  const ExtensionRow* row = FindExtensionRow(path);
  if (row) {
    for (const int32_t* c = row->candidates; *c != CANDIDATE_END; ++c) {
      int rc = TryCandidate(*c, h, path, readOnly, parentPolicy, namedBy);
      if (EndsSearch(rc)) return rc;
    }
  }
  for (int32_t candidate : PROBE_ORDER) {
    // A candidate the extension step already tried answers the same again;
    // trying it twice would double the work at every level of a parent chain
    // that fails deep down (2^depth opens).
    if (TriedByExtension(row, candidate, parentPolicy)) continue;
    int rc = TryCandidate(candidate, h, path, readOnly, parentPolicy, namedBy);
    if (EndsSearch(rc)) return rc;
  }
  return ERR_OUT_OF_RANGE;
}

int ImageOpenDetect(ImageHandle* h, const char* path, bool readOnly, int parentPolicy) {
  return ImageOpenDetectNamed(h, path, readOnly, parentPolicy, nullptr);
}

int ImageOpen(ImageHandle* h, const char* path, bool readOnly) { return ImageOpenDetect(h, path, readOnly, 0); }
