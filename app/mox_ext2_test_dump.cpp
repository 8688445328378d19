/*
 * Keeps its own copy of the dump's output path and sets or clears CMoxExt2Directory::testDump, a
 * hook that sends an inode to Ext2TestDump with that path.
 */
#include "app/mox_ext2_test_dump.h"

#include <cstring>

#include "app/mox_ext2_browse.h"
#include "fs/ext2/ext2.h"

namespace {

char g_dumpPath[4096];

int DumpToConfiguredPath(Ext2Volume* volume, FX::FXuint inode) { return Ext2TestDump(volume, inode, g_dumpPath); }

}  // namespace

bool ConfigureExt2TestDump(const char* outputPath) {
  // Cleared first, so an empty or over-long path also leaves the dump off.
  CMoxExt2Directory::testDump = nullptr;
  if (!outputPath) return true;
  size_t length = strlen(outputPath);
  if (length == 0 || length >= sizeof g_dumpPath) return false;
  memcpy(g_dumpPath, outputPath, length + 1);
  CMoxExt2Directory::testDump = DumpToConfiguredPath;
  return true;
}
