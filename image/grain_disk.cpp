/*
 * Resolves a parent name against the child's path into fixed-size buffers, opens it through the
 * ParentChain as a new image, and accepts it only when its sector count equals the child's
 * `total`.
 */
#include "image/grain_disk.h"

#include "image/parent_chain.h"
#include "support/text_buffer.h"
#include "support/text_path.h"
#include "support/text_search.h"

int GrainDiskOpenParentHandle(ParentChain* self, const char* path, TextView name, uint64_t total,
                              ImageHandle** parent, ImageGeometry* geometry) {
  char scratchMem[IMAGE_PATH_CAPACITY], resolvedMem[IMAGE_PATH_CAPACITY];
  TextBuffer scratch, resolved;
  TextBufferInit(&scratch, scratchMem, 0, sizeof scratchMem);
  TextBufferInit(&resolved, resolvedMem, 0, sizeof resolvedMem);
  if (name.length == 0 || !PathResolve(name, Utf8View(path), &scratch, &resolved) || !Utf8BufferTerminate(&resolved))
    return ERR_BAD_FORMAT;
  int rc = ParentChainOpenNewImage(self, resolvedMem, parent);
  if (rc != 0) return rc;
  ImageGetGeometry(*parent, geometry);
  // A parent of another size is refused here but stays open in *parent, so the caller's close must
  // still release it.
  return geometry->totalSectors == total ? 0 : ERR_BAD_FORMAT;
}
