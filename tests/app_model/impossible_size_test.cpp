// A file whose size its file system cannot address: on the ext4 volume of
// tests/data/fs/ext2/ext4-sizes (4 KiB blocks), Impossible.bin holds one block
// under a size of 2^64 - 2^32 bytes, far past the 2^32 blocks extents reach.
// It lists with that size, and its extraction fails with ERR_BAD_FORMAT before
// a byte reaches the host.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include "app/extract_job.h"
#include "app/volume_mount.h"
#include "image/error_code.h"
#include "tests/common/raw_test_image.h"

namespace {

struct Reported {
  int pieces = 0;
  int files = 0;
};

// A piece copied is already the fault: the job is stopped there.
bool NoteProgress(FX::FXulong, FX::FXulong, void* context) {
  ++static_cast<Reported*>(context)->pieces;
  return false;
}
bool NoteFile(const FX::FXString*, FX::FXulong, FX::FXulong, void* context) {
  ++static_cast<Reported*>(context)->files;
  return true;
}
int Refuse(const FX::FXString*, int, void*) { return ANSWER_CANCEL; }

TEST(ImpossibleSize, ListsAsStoredAndExtractsNoByte) {
  std::string path = std::string(MOX_TEST_TMP_DIR) + "/ext4-sizes.img";
  std::string unpack = "xz -dc '" MOX_TEST_DATA_DIR "/fs/ext2/ext4-sizes.img.xz' > '" + path + "'";
  ASSERT_EQ(0, std::system(unpack.c_str()));
  ImageHandle* image = OpenTestImage(path);
  ASSERT_NE(nullptr, image);
  VolumeEntry volume = {0, uint32_t(FileSectors(path)), FS_EXT2, nullptr};
  CMoxDirectory* root = MountExt2(image, &volume);
  ASSERT_NE(nullptr, root);
  ASSERT_EQ(0, root->Load());
  CMoxEntryArray picked;
  CMoxEntryArray* entries = root->GetEntries();
  for (FX::FXint i = 0; i < entries->no(); ++i)
    if ((*entries)[i]->GetName() == "Impossible.bin") picked.append((*entries)[i]);
  ASSERT_EQ(1, picked.no());
  EXPECT_EQ(0xFFFFFFFF00000000ull, picked[0]->GetSize());

  std::string dest = std::string(MOX_TEST_TMP_DIR) + "/impossible-size";
  mkdir(dest.c_str(), 0700);
  std::string out = dest + "/Impossible.bin";
  unlink(out.c_str());
  FX::FXString destination(dest.c_str());
  ExtractJobData job = {root, &picked, &destination};
  Reported reported;
  EXPECT_EQ(ERR_BAD_FORMAT, ExtractEntries(&job, NoteProgress, &reported, Refuse, nullptr, NoteFile, &reported));
  EXPECT_EQ(1, reported.files);
  EXPECT_EQ(0, reported.pieces);
  struct stat st;
  if (stat(out.c_str(), &st) == 0) {
    EXPECT_EQ(0, st.st_size);
    EXPECT_EQ(0, st.st_blocks);
  }
  root->Unmount();
  delete root;
  CloseTestImage(image);
}

}  // namespace
