// The shared listing, copying and extraction algorithms over a fake file system.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "app/extract_job.h"
#include "app/mox_directory_common.h"
#include "app/volume_mount.h"
#include "image/error_code.h"
#include "support/memory.h"
#include "support/test_seams.h"

namespace {
// Fixed-size and trivially copyable, so ListRecords can copy a whole directory's records with one
// memcpy and the base class can step through them by RecordSize.
struct FakeRecord {
  char name[32];
  bool directory;
  FX::FXulong size;
  // For a directory the key picks the element of FakeVolume::dirs that its subdirectory lists; for
  // a file it offsets the letters ReadReader produces.
  FX::FXulong key;  // directory identity / file seed
};

// A tiny in-memory "volume": directory key -> records.
struct FakeVolume {
  // Indexed by directory key; every key a test gives a Dir must name an existing element, since
  // ListRecords indexes with operator[].
  std::vector<std::vector<FakeRecord>> dirs;
  // Counts every ListRecords call, including the counting pass with no buffer, so one successful
  // Load of a directory adds two.
  int listCalls = 0;
  int failListAt = -1;      // key whose listing fails
  FX::FXulong readerSize = ~0ull;  // size the opened reader reports (~0: the record's)
  // Compared with the reader's read count before it is incremented, so 0 fails the first read and
  // 1 lets one read through and fails the second.
  int failReadAfter = -1;   // fail the n-th read
  // Raised by OpenReader and lowered by CloseReader; tests expect it back at 0 to show every
  // opened reader was closed, failure paths included.
  int readers = 0;          // readers open now
  bool zeros = false;       // readers deliver zero bytes
};

// Entry built from one record; it keeps the record's directory flag and key so MakeSubDirectory
// and OpenReader can find the listing or the seed.
class FakeEntry : public CMoxEntryCommon {
 public:
  FakeEntry(const FakeRecord& r, int index) : directory_(r.directory), key_(r.key) {
    name_ = r.name;
    size_ = r.size;
    index_ = index;
  }
  bool IsDirectory() const override { return directory_; }
  // Hides the names the base class's IsDotName picks out; the tree-loading test shows "." and ".."
  // entries are therefore never opened.
  bool IsVisible() const override { return !IsDotName(); }
  // Only files carry a size; directories show the shared directory size text instead.
  bool HasSize() const override { return !directory_; }
  const FX::FXString& GetSizeText() const override { return directory_ ? g_sizeTextDir : g_sizeTextNone; }
  bool directory_;
  FX::FXulong key_;
};

// Directory over a FakeVolume that serves listings and file contents from memory; the base class
// drives Load, OpenSubDirectory and ReadFile through these overrides.
class FakeDirectory : public CMoxDirectoryCommon {
 public:
  // Only a volume root gets partition start 63; subdirectories made by MakeSubDirectory pass false
  // and get 0, as the first test checks.
  FakeDirectory(FakeVolume* v, FX::FXulong key, const FX::FXString& name, bool root)
      : CMoxDirectoryCommon(name, root, root ? 63 : 0), volume_(v), key_(key) {}
  FX::FXulong GetDirectoryKey() const override { return key_; }
  void Unmount() override {}

 protected:
  // With records null this only reports how many records there are; with a buffer it copies them,
  // and fails with ERR_BAD_LAYOUT if they exceed capacity.
  int ListRecords(void* records, FX::FXulong capacity, FX::FXulong* count) override {
    volume_->listCalls++;
    *count = 0;
    // The count is already zero, so a listing that fails for this key reports no records.
    if (int(key_) == volume_->failListAt) return ERR_BAD_LAYOUT;
    const std::vector<FakeRecord>& d = volume_->dirs[key_];
    if (records && d.size() > capacity) return ERR_BAD_LAYOUT;
    if (records) memcpy(records, d.data(), d.size() * sizeof(FakeRecord));
    *count = d.size();
    return 0;
  }
  size_t RecordSize() const override { return sizeof(FakeRecord); }
  int MakeEntry(const void* record, int index, CMoxEntryCommon** out) override {
    *out = new FakeEntry(*static_cast<const FakeRecord*>(record), index);
    return 0;
  }
  // The subdirectory shares this volume and lists the records stored under the entry's key, so two
  // entries with the same key open the same listing.
  CMoxDirectoryCommon* MakeSubDirectory(CMoxEntryCommon* entry) override {
    return new FakeDirectory(volume_, static_cast<FakeEntry*>(entry)->key_, entry->GetName(), false);
  }
  // Per-open state: pos is the offset of the next byte, seed comes from the record's key, reads
  // counts calls for failReadAfter.
  struct Reader {
    FX::FXulong pos, seed;
    int reads;
  };
  // The size reported here, not the listing's, is what ReadFile copies: with a listing of 100 and
  // readerSize 5000 a test expects 5000 bytes.
  int OpenReader(CMoxEntry* entry, void** reader, FX::FXulong* size) override {
    // Taken through MemAlloc, so the global allocation seam can make opening fail with
    // ERR_NO_MEMORY.
    Reader* r = static_cast<Reader*>(MemAlloc(sizeof(Reader)));
    if (!r) return ERR_NO_MEMORY;
    *r = {0, static_cast<FakeEntry*>(entry)->key_, 0};
    *reader = r;
    volume_->readers++;
    *size = volume_->readerSize == ~0ull ? entry->GetSize() : volume_->readerSize;
    return 0;
  }
  int ReadReader(void* reader, void* buffer, FX::FXuint count) override {
    Reader* r = static_cast<Reader*>(reader);
    if (r->reads++ == volume_->failReadAfter) return ERR_READ_FAILED;
    // Bytes run through the alphabet by seed plus file offset, so content continues across pieces:
    // seed 3 gives "def..." at offset 0, and a second 4096-byte piece starts at (3 + 4096) % 26 =
    // 17, 'r'.
    for (FX::FXuint i = 0; i < count; ++i)
      static_cast<char*>(buffer)[i] = volume_->zeros ? '\0' : char('a' + (r->seed + r->pos + i) % 26);
    r->pos += count;
    return 0;
  }
  // Frees with MemFree to match OpenReader's MemAlloc.
  void CloseReader(void* reader) override {
    volume_->readers--;
    MemFree(reader);
  }

 private:
  FakeVolume* volume_;
  FX::FXulong key_;
};

// Zero-initialised and filled by strncpy limited to 31 characters, so the name always ends in a
// NUL and longer names are cut; directory stays false.
FakeRecord File(const char* name, FX::FXulong size, FX::FXulong seed = 0) {
  FakeRecord r = {};
  strncpy(r.name, name, sizeof r.name - 1);
  r.size = size;
  r.key = seed;
  return r;
}
// The key names the dirs element this directory lists.
FakeRecord Dir(const char* name, FX::FXulong key) {
  FakeRecord r = File(name, 0, key);
  r.directory = true;
  return r;
}

// A writer that records what was written.
class MemoryWriter : public FX::FXIO {
 public:
  // Records each piece's length and keeps all its bytes, even when shortWrite makes it report one
  // byte fewer than asked, which ReadFile turns into ERR_WRITE_FAILED.
  FX::FXival writeBlock(const void* data, FX::FXival count) override {
    pieces.push_back(count);
    bytes.append(static_cast<const char*>(data), size_t(count));
    return shortWrite ? count - 1 : count;
  }
  std::vector<FX::FXival> pieces;
  std::string bytes;
  bool shortWrite = false;
};

// Collects every (done, total) report; stopAfter, when not negative, is the number of the report
// that answers stop.
struct Progress {
  std::vector<std::pair<FX::FXulong, FX::FXulong>> calls;
  int stopAfter = -1;
};
bool RecordProgress(FX::FXulong done, FX::FXulong total, void* context) {
  Progress* p = static_cast<Progress*>(context);
  p->calls.push_back({done, total});
  // Continues while fewer than stopAfter reports were seen: with stopAfter 1 the very first report
  // returns false.
  return p->stopAfter < 0 || int(p->calls.size()) < p->stopAfter;
}

// Returns an emptied directory under MOX_TEST_TMP_DIR, removing whatever an earlier run left
// there; the path sits in single quotes for the shell.
std::string ScratchDir(const char* name) {
  std::string d = std::string(MOX_TEST_TMP_DIR) + "/" + name;
  std::string cmd = "rm -rf '" + d + "' && mkdir -p '" + d + "'";
  EXPECT_EQ(system(cmd.c_str()), 0);
  return d;
}
}  // namespace

TEST(DirectoryModel, LoadListsOnceAndEmptyDirectoriesLoad) {
  FakeVolume v;
  v.dirs = {{File("a", 1), Dir("d", 1)}, {}};
  FakeDirectory root(&v, 0, "FAT(63[100])", true);
  EXPECT_FALSE(root.IsLoaded());
  ASSERT_EQ(root.Load(), 0);
  // One Load lists twice, once to count the records and once to fetch them; the second Load below
  // does not list again.
  EXPECT_EQ(v.listCalls, 2);
  ASSERT_EQ(root.GetEntries()->no(), 2);
  EXPECT_EQ((*root.GetEntries())[1]->GetIndex(), 1);
  EXPECT_EQ(root.Load(), 0);
  EXPECT_EQ(v.listCalls, 2);  // not listed again
  EXPECT_EQ(root.GetPartitionStart(), 63u);

  // Opening a subdirectory records the new object in its entry; the caller owns it and deletes it.
  CMoxDirectory* sub = root.OpenSubDirectory(1);
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ((*root.GetEntries())[1]->GetSubDirectory(), sub);
  EXPECT_FALSE(sub->IsVolumeRoot());
  EXPECT_EQ(sub->GetPartitionStart(), 0u);
  EXPECT_EQ(sub->GetName(), "d");
  EXPECT_EQ(sub->Load(), 0);
  EXPECT_TRUE(sub->IsLoaded());
  EXPECT_EQ(sub->GetEntries()->no(), 0);
  // Opening again makes a second object and the entry now points at that one; both are deleted at
  // the end.
  CMoxDirectory* again = root.OpenSubDirectory(1);
  EXPECT_EQ((*root.GetEntries())[1]->GetSubDirectory(), again);
  // An index past the entries gives nullptr.
  EXPECT_EQ(root.OpenSubDirectory(7), nullptr);
  delete sub;
  delete again;
}

TEST(DirectoryModel, FailedListingLeavesDirectoryNotLoadedAndRetries) {
  FakeVolume v;
  v.dirs = {{File("a", 1)}};
  v.failListAt = 0;
  FakeDirectory root(&v, 0, "r", true);
  EXPECT_EQ(root.Load(), ERR_BAD_LAYOUT);
  EXPECT_FALSE(root.IsLoaded());
  // With the fault cleared the next Load lists again and succeeds, so a failed Load caches
  // nothing.
  v.failListAt = -1;
  EXPECT_EQ(root.Load(), 0);
  EXPECT_EQ(root.GetEntries()->no(), 1);
}

TEST(DirectoryModel, ListingBufferAllocationFailure) {
  FakeVolume v;
  v.dirs = {{File("a", 1)}};
  FakeDirectory root(&v, 0, "r", true);
  // The allocation seam is global; it goes back to 0 straight after the call so later allocations,
  // here and in other tests, succeed.
  g_memAllocFailAfter = 1;
  EXPECT_EQ(root.Load(), ERR_NO_MEMORY);
  g_memAllocFailAfter = 0;
  EXPECT_FALSE(root.IsLoaded());
}

TEST(DirectoryModel, ReadFileWritesAlignedPiecesAndReportsProgress) {
  // Each case gives a file size, the write lengths expected through a 4096-byte buffer and the
  // progress reports: 10000 bytes go as 4096, 4096 and 10000 − 8192 = 1808, reported at 0 and
  // after each piece; an empty file gets no write and only (0, 0).
  struct Case {
    FX::FXulong size;
    std::vector<FX::FXival> pieces;
    std::vector<std::pair<FX::FXulong, FX::FXulong>> progress;
  } cases[] = {
      {10000, {4096, 4096, 1808}, {{0, 10000}, {4096, 10000}, {8192, 10000}, {10000, 10000}}},
      {0, {}, {{0, 0}}},
      {4096, {4096}, {{0, 4096}, {4096, 4096}}},
  };
  for (const Case& c : cases) {
    FakeVolume v;
    v.dirs = {{File("f", c.size, 3)}};
    FakeDirectory root(&v, 0, "r", true);
    ASSERT_EQ(root.Load(), 0);
    MemoryWriter w;
    Progress p;
    char buffer[4096];
    EXPECT_EQ(root.ReadFile(&w, (*root.GetEntries())[0].get(), buffer, sizeof buffer, RecordProgress, &p), 0);
    EXPECT_EQ(w.pieces, c.pieces) << c.size;
    EXPECT_EQ(p.calls, c.progress) << c.size;
    // Every reader opened is closed by the time ReadFile returns.
    EXPECT_EQ(v.readers, 0);
  }
}

TEST(DirectoryModel, ReadFileTakesTheSizeFromTheOpenedReader) {
  FakeVolume v;
  v.dirs = {{File("f", 100)}};  // a stale listing size
  // The reader reports 5000, so ReadFile copies and reports 5000 rather than the listing's 100.
  v.readerSize = 5000;
  FakeDirectory root(&v, 0, "r", true);
  ASSERT_EQ(root.Load(), 0);
  MemoryWriter w;
  Progress p;
  char buffer[4096];
  EXPECT_EQ(root.ReadFile(&w, (*root.GetEntries())[0].get(), buffer, sizeof buffer, RecordProgress, &p), 0);
  EXPECT_EQ(w.bytes.size(), 5000u);
  EXPECT_EQ(p.calls.back(), std::make_pair(FX::FXulong(5000), FX::FXulong(5000)));
}

// Four failures of one 10000-byte file, each with a fresh writer; after all of them no reader
// remains open.
TEST(DirectoryModel, ReadFileStopsOnCancelReadErrorAndShortWrite) {
  FakeVolume v;
  v.dirs = {{File("f", 10000)}};
  FakeDirectory root(&v, 0, "r", true);
  ASSERT_EQ(root.Load(), 0);
  CMoxEntry* e = (*root.GetEntries())[0].get();
  char buffer[4096];
  {
    MemoryWriter w;
    Progress p;
    // The first progress report answers stop; one piece is expected to have been written by then,
    // and the result is RESULT_CANCELLED.
    p.stopAfter = 1;
    EXPECT_EQ(root.ReadFile(&w, e, buffer, sizeof buffer, RecordProgress, &p), RESULT_CANCELLED);
    EXPECT_EQ(w.pieces.size(), 1u);
  }
  {
    // The first read succeeds and the second fails, so exactly one piece reaches the writer.
    v.failReadAfter = 1;
    MemoryWriter w;
    Progress p;
    EXPECT_EQ(root.ReadFile(&w, e, buffer, sizeof buffer, RecordProgress, &p), ERR_READ_FAILED);
    EXPECT_EQ(w.pieces.size(), 1u);
    v.failReadAfter = -1;
  }
  {
    MemoryWriter w;
    // Each write reports one byte short, which ends the copy with ERR_WRITE_FAILED.
    w.shortWrite = true;
    Progress p;
    EXPECT_EQ(root.ReadFile(&w, e, buffer, sizeof buffer, RecordProgress, &p), ERR_WRITE_FAILED);
  }
  {
    MemoryWriter w;
    Progress p;
    g_memAllocFailAfter = 1;
    EXPECT_EQ(root.ReadFile(&w, e, buffer, sizeof buffer, RecordProgress, &p), ERR_NO_MEMORY);
    g_memAllocFailAfter = 0;
  }
  EXPECT_EQ(v.readers, 0);
}

namespace {
// Subdirectories handed to Keep by LoadDirectoryTree or by the tests; the tests own them and
// release them with FreeKept, which also empties the list for the next test.
std::vector<CMoxDirectory*> g_kept;
// Takes LoadDirectoryTree's callback arguments: parent, entry index, the opened subdirectory and a
// context; only the subdirectory is kept.
void Keep(CMoxDirectory*, int, CMoxDirectory* sub, void*) { g_kept.push_back(sub); }
void FreeKept() {
  for (CMoxDirectory* d : g_kept) delete d;
  g_kept.clear();
}
}  // namespace

TEST(DirectoryModel, RecursiveLoadRefusesADirectoryThatListsItsAncestor) {
  FakeVolume v;
  // 0 -> d1 -> d2 -> back to 1.
  v.dirs = {{Dir("d1", 1)}, {Dir("d2", 2), Dir(".", 1), Dir("..", 0)}, {Dir("loop", 1)}};
  // Key 2 lists key 1 again under "loop", an ancestor on the current path, so the walk returns
  // ERR_BAD_LAYOUT; what it opened before that is still freed.
  FakeDirectory root(&v, 0, "r", true);
  EXPECT_EQ(LoadDirectoryTree(&root, Keep, nullptr), ERR_BAD_LAYOUT);
  FreeKept();

  // With the loop replaced by a file the tree ends; only d1 and d2 are opened and kept.
  v.dirs[2] = {File("x", 1)};
  FakeDirectory root2(&v, 0, "r", true);
  EXPECT_EQ(LoadDirectoryTree(&root2, Keep, nullptr), 0);
  EXPECT_EQ(g_kept.size(), 2u);  // "." and ".." are not visible, so not opened
  FreeKept();
}

namespace {
// Records each question as (path, kind); answer replies to the exists questions, blocksAnswer to
// the two kinds where something of the other type stands in the way.
struct Answers {
  std::vector<std::pair<std::string, int>> asked;
  int answer = ANSWER_YES;        // for the exists questions
  int blocksAnswer = ANSWER_OK;   // for "a file/folder stands in the way"
};
int Ask(const FX::FXString* path, int kind, void* context) {
  Answers* a = static_cast<Answers*>(context);
  a->asked.push_back({path->text(), kind});
  return kind == ASK_FILE_BLOCKS_FOLDER || kind == ASK_FOLDER_BLOCKS_FILE ? a->blocksAnswer : a->answer;
}
bool GoOn(FX::FXulong, FX::FXulong, void*) { return true; }
bool GoOnFile(const FX::FXString*, FX::FXulong, FX::FXulong, void*) { return true; }

// Extracts every entry of dir into dest, answering questions through Ask and going on at every
// progress report.
int RunJob(CMoxDirectory* dir, const std::string& dest, Answers* answers) {
  FX::FXString d(dest.c_str());
  ExtractJobData job = {dir, dir->GetEntries(), &d};
  return ExtractEntries(&job, GoOn, nullptr, Ask, answers, GoOnFile, nullptr);
}
// Uses lstat so a link reports itself, keeps only permission bits, and returns 0 when nothing is
// there; tests read 0 as not created.
mode_t ModeOf(const std::string& p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}
}  // namespace

TEST(ExtractJob, WritesTreeWithOwnerOnlyModesWhateverTheUmask) {
  FakeVolume v;
  v.dirs = {{File("a.txt", 5000, 1), Dir("sub", 1)}, {File("b.bin", 3, 2)}};
  FakeDirectory root(&v, 0, "r", true);
  ASSERT_EQ(LoadDirectoryTree(&root, Keep, nullptr), 0);
  std::string dest = ScratchDir("modes");
  // With umask 0 nothing masks the modes, so 0600 for files and 0700 for folders shows the job
  // chose them itself.
  mode_t old = umask(0);
  Answers answers;
  EXPECT_EQ(RunJob(&root, dest, &answers), 0);
  umask(old);
  EXPECT_EQ(ModeOf(dest + "/a.txt"), 0600u);
  EXPECT_EQ(ModeOf(dest + "/sub"), 0700u);
  EXPECT_EQ(ModeOf(dest + "/sub/b.bin"), 0600u);
  struct stat st;
  ASSERT_EQ(stat((dest + "/a.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 5000);
  // A fresh destination raises no question.
  EXPECT_TRUE(answers.asked.empty());
  FreeKept();
}

// One directory with two names, each name's subtree loaded by a walk of its own:
// a walk over both names refuses the second, and so does the job.
TEST(ExtractJob, CopiesADirectoryWithTwoNamesOnce) {
  FakeVolume v;
  // Both "a" and "b" carry key 1, so they name the same directory.
  v.dirs = {{Dir("a", 1), Dir("b", 1)}, {File("f", 3, 1)}};
  FakeDirectory root(&v, 0, "r", true);
  ASSERT_EQ(root.Load(), 0);
  CMoxDirectory* a = root.OpenSubDirectory(0);
  CMoxDirectory* b = root.OpenSubDirectory(1);
  Keep(&root, 0, a, nullptr);
  Keep(&root, 1, b, nullptr);
  // The walk starts at root; loading a's tree through it marks key 1 as on the walk, so b is
  // refused before it is listed.
  DirectoryWalk walk;
  ASSERT_TRUE(walk.Enter(&root));
  ASSERT_EQ(LoadDirectoryTree(&walk, a, Keep, nullptr), 0);
  int listed = v.listCalls;
  EXPECT_EQ(LoadDirectoryTree(&walk, b, Keep, nullptr), ERR_BAD_LAYOUT);
  EXPECT_EQ(v.listCalls, listed);  // refused before it was listed
  // On a walk of its own b loads, so the job meets two loaded names for one directory: it copies
  // a/f and returns ERR_BAD_LAYOUT before creating b.
  ASSERT_EQ(LoadDirectoryTree(b, Keep, nullptr), 0);

  std::string dest = ScratchDir("two-names");
  Answers answers;
  EXPECT_EQ(RunJob(&root, dest, &answers), ERR_BAD_LAYOUT);
  struct stat st;
  EXPECT_EQ(stat((dest + "/a/f").c_str(), &st), 0);
  EXPECT_NE(stat((dest + "/b").c_str(), &st), 0);
  EXPECT_TRUE(answers.asked.empty());
  FreeKept();
}

TEST(ExtractJob, HostileNamesStayInsideTheDestination) {
  FakeVolume v;
  // The "." directory entry is a dot name and stays hidden; the visible names are "x",
  // "../escape", "a/b" and the empty one.
  v.dirs = {{File("..", 4), File("../escape", 4), File("a/b", 4), File("", 4), Dir(".", 1)}, {}};
  // ".." and "." are invisible to this fake; make them visible entries via other names.
  v.dirs[0][0] = File("x", 1);
  FakeDirectory root(&v, 0, "r", true);
  ASSERT_EQ(root.Load(), 0);
  // dest lies one level below base, so a name that climbed out with ".." would land as
  // base/escape.
  std::string base = ScratchDir("hostile");
  std::string dest = base + "/dest";
  mkdir(dest.c_str(), 0700);
  Answers answers;
  EXPECT_EQ(RunJob(&root, dest, &answers), 0);
  // Slashes become underscores and the empty name becomes "_", each kept inside dest.
  EXPECT_NE(ModeOf(dest + "/.._escape"), 0u);
  EXPECT_NE(ModeOf(dest + "/a_b"), 0u);
  EXPECT_NE(ModeOf(dest + "/_"), 0u);
  EXPECT_EQ(ModeOf(base + "/escape"), 0u);
  // SafeHostName also maps the dot names and an embedded NUL to underscores.
  EXPECT_EQ(SafeHostName(".."), "__");
  EXPECT_EQ(SafeHostName("."), "_");
  EXPECT_EQ(SafeHostName(FX::FXString("a\0b", 3)), "a_b");
}

TEST(ExtractJob, ConflictQuestionsAndAnswers) {
  FakeVolume v;
  v.dirs = {{File("f", 10, 1), Dir("d", 1)}, {File("g", 1)}};
  FakeDirectory root(&v, 0, "r", true);
  ASSERT_EQ(LoadDirectoryTree(&root, Keep, nullptr), 0);
  std::string dest = ScratchDir("conflicts");
  Answers first;
  // The first run fills an empty destination; the later runs find everything in place.
  ASSERT_EQ(RunJob(&root, dest, &first), 0);

  // Everything exists now: the file and the folder are asked about.
  Answers yes;
  // Questions come in tree order: f, then folder d, then d/g.
  EXPECT_EQ(RunJob(&root, dest, &yes), 0);
  ASSERT_EQ(yes.asked.size(), 3u);
  EXPECT_EQ(yes.asked[0].second, ASK_FILE_EXISTS);
  EXPECT_EQ(yes.asked[1].second, ASK_FOLDER_EXISTS);
  EXPECT_EQ(yes.asked[2].second, ASK_FILE_EXISTS);
  EXPECT_EQ(yes.asked[0].first, dest + "/f");

  Answers no;
  no.answer = ANSWER_NO;
  // Answering no to d skips its contents, so d/g is never asked about.
  EXPECT_EQ(RunJob(&root, dest, &no), 0);
  EXPECT_EQ(no.asked.size(), 2u);  // the folder was skipped with its contents

  Answers cancel;
  cancel.answer = ANSWER_CANCEL;
  // Cancel at the first question ends the whole job.
  EXPECT_EQ(RunJob(&root, dest, &cancel), RESULT_CANCELLED);
  EXPECT_EQ(cancel.asked.size(), 1u);

  // A folder where the file goes, a file where the folder goes.
  std::string swapped = ScratchDir("swapped");
  // A folder stands where f goes and a plain file where d goes; each raises the matching blocks
  // question, and OK lets the job finish with 0, while cancelling the first ends it after one
  // question.
  mkdir((swapped + "/f").c_str(), 0700);
  FILE* f = fopen((swapped + "/d").c_str(), "w");
  fclose(f);
  Answers ok;
  EXPECT_EQ(RunJob(&root, swapped, &ok), 0);
  ASSERT_EQ(ok.asked.size(), 2u);
  EXPECT_EQ(ok.asked[0].second, ASK_FOLDER_BLOCKS_FILE);
  EXPECT_EQ(ok.asked[1].second, ASK_FILE_BLOCKS_FOLDER);
  Answers stop;
  stop.blocksAnswer = ANSWER_CANCEL;
  EXPECT_EQ(RunJob(&root, swapped, &stop), RESULT_CANCELLED);
  EXPECT_EQ(stop.asked.size(), 1u);
  FreeKept();
}

TEST(ExtractJob, SymbolicLinksAtTheDestinationAreNeverFollowed) {
  FakeVolume v;
  v.dirs = {{File("f", 10, 1), Dir("d", 1)}, {File("g", 1)}};
  FakeDirectory root(&v, 0, "r", true);
  ASSERT_EQ(LoadDirectoryTree(&root, Keep, nullptr), 0);
  std::string base = ScratchDir("links");
  std::string dest = base + "/dest", outside = base + "/outside";
  mkdir(dest.c_str(), 0700);
  mkdir(outside.c_str(), 0700);
  // f is a dangling link into outside and d a link to outside itself.
  ASSERT_EQ(symlink((outside + "/target").c_str(), (dest + "/f").c_str()), 0);
  ASSERT_EQ(symlink(outside.c_str(), (dest + "/d").c_str()), 0);
  Answers yes;
  EXPECT_EQ(RunJob(&root, dest, &yes), 0);
  ASSERT_EQ(yes.asked.size(), 2u);
  EXPECT_EQ(yes.asked[0].second, ASK_FILE_EXISTS);         // a link counts as an existing file
  EXPECT_EQ(yes.asked[1].second, ASK_FILE_BLOCKS_FOLDER);  // never extracted into through a link
  // Nothing appears outside, neither through the file link nor through the folder link.
  EXPECT_EQ(ModeOf(outside + "/target"), 0u);
  EXPECT_EQ(ModeOf(outside + "/g"), 0u);
  struct stat st;
  ASSERT_EQ(lstat((dest + "/f").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));  // the link itself was replaced
  FreeKept();
}

TEST(ExtractJob, UnreadableExistingFileIsAskedAboutAndUnwritableDestinationFails) {
  FakeVolume v;
  v.dirs = {{File("f", 10, 1)}};
  FakeDirectory root(&v, 0, "r", true);
  ASSERT_EQ(root.Load(), 0);
  std::string dest = ScratchDir("unreadable");
  FILE* f = fopen((dest + "/f").c_str(), "w");
  fclose(f);
  // Mode 0 makes the existing file unreadable; it is still found and asked about.
  chmod((dest + "/f").c_str(), 0);
  Answers no;
  no.answer = ANSWER_NO;
  EXPECT_EQ(RunJob(&root, dest, &no), 0);
  EXPECT_EQ(no.asked.size(), 1u);

  Answers yes;
  // A destination folder that does not exist is not created; the job fails with
  // ERR_CREATE_FILE_FAILED.
  EXPECT_EQ(RunJob(&root, dest + "/missing-folder", &yes), ERR_CREATE_FILE_FAILED);
}

// A FIFO, a socket or a device node where a file is to be written: Yes replaces
// it with a regular file, and the job never opens it (opening a FIFO for
// writing would wait for a reader for ever).
TEST(ExtractJob, FifoSocketOrDeviceAtTheDestinationIsReplacedWithoutHanging) {
  FakeVolume v;
  v.dirs = {{File("fifo", 10, 1), File("sock", 20, 2), File("dev", 30, 3)}};
  FakeDirectory root(&v, 0, "r", true);
  ASSERT_EQ(root.Load(), 0);
  std::string dest = ScratchDir("special");
  ASSERT_EQ(mkfifo((dest + "/fifo").c_str(), 0600), 0);
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  std::string sockPath = dest + "/sock";
  // Checked before strcpy, so the path and its terminating NUL fit in sun_path.
  ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
  strcpy(addr.sun_path, sockPath.c_str());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The character device of /dev/null (tests run as root; skipped otherwise).
  bool haveDevice = mknod((dest + "/dev").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;

  Answers yes;
  // The job runs on its own thread so a hang shows up in the 10-second wait below instead of
  // blocking the test.
  auto job = std::async(std::launch::async, [&] { return RunJob(&root, dest, &yes); });
  if (job.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // Let a writer stuck in open() go, so that the test can end.
    int fd = open((dest + "/fifo").c_str(), O_RDONLY | O_NONBLOCK);
    job.wait();
    if (fd >= 0) close(fd);
    ADD_FAILURE() << "the job hung on a FIFO at the destination";
  }
  close(sock);
  EXPECT_EQ(job.get(), 0);
  // Without the device node only the FIFO and the socket are asked about.
  EXPECT_EQ(yes.asked.size(), haveDevice ? 3u : 2u);
  for (auto [name, size] : {std::pair<const char*, off_t>{"fifo", 10}, {"sock", 20}, {"dev", 30}}) {
    if (!haveDevice && std::string(name) == "dev") continue;
    struct stat st;
    ASSERT_EQ(lstat((dest + "/" + name).c_str(), &st), 0) << name;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
    EXPECT_EQ(st.st_size, size) << name;
    // Each special file became a regular file with the listing's size and mode 0600.
    EXPECT_EQ(st.st_mode & 07777, 0600u) << name;
  }
}

// Files go through one buffer of 1 MiB pieces, taken once for the whole job;
// when it cannot be had the job fails before it creates the file.
TEST(ExtractJob, CopiesInMebibytePiecesThroughOneBufferPerJob) {
  FakeVolume v;
  const FX::FXulong size = 2621440;  // 2.5 MiB
  v.dirs = {{File("big", size, 1), File("small", 100, 2)}};
  FakeDirectory root(&v, 0, "r", true);
  ASSERT_EQ(root.Load(), 0);
  std::string dest = ScratchDir("pieces");
  FX::FXString d(dest.c_str());
  ExtractJobData job = {&root, root.GetEntries(), &d};
  Progress p;
  Answers answers;
  EXPECT_EQ(ExtractEntries(&job, RecordProgress, &p, Ask, &answers, GoOnFile, nullptr), 0);
  // Progress is per file: big reports at 0 and after each 1048576-byte piece, 2097152 and then
  // 2621440, and small after its one 100-byte piece.
  std::vector<std::pair<FX::FXulong, FX::FXulong>> expected = {
      {0, size}, {1048576, size}, {2097152, size}, {size, size}, {0, 100}, {100, 100}};
  EXPECT_EQ(p.calls, expected);
  struct stat st;
  ASSERT_EQ(stat((dest + "/big").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, off_t(size));

  // The job's first allocation is its buffer: nothing is created when it fails.
  std::string none = ScratchDir("pieces-no-memory");
  FX::FXString n(none.c_str());
  ExtractJobData failing = {&root, root.GetEntries(), &n};
  // The failing allocation is the job's first, so ERR_NO_MEMORY comes back before big is created.
  g_memAllocFailAfter = 1;
  EXPECT_EQ(ExtractEntries(&failing, GoOn, nullptr, Ask, &answers, GoOnFile, nullptr), ERR_NO_MEMORY);
  g_memAllocFailAfter = 0;
  EXPECT_NE(stat((none + "/big").c_str(), &st), 0);
}

// A piece read as all zeros is left as a hole of the host file, whose size is
// set at the end; a writer that cannot be positioned still gets every byte.
TEST(ExtractJob, PiecesOfZerosBecomeHolesOfTheHostFile) {
  FakeVolume v;
  v.zeros = true;
  // Three full 1 MiB pieces of zeros and a 100-byte tail, 3145828 bytes in all.
  const FX::FXulong size = 3 * 1048576 + 100;
  v.dirs = {{File("zeros", size, 1)}};
  FakeDirectory root(&v, 0, "r", true);
  ASSERT_EQ(root.Load(), 0);
  std::string dest = ScratchDir("zeros");
  Answers answers;
  EXPECT_EQ(RunJob(&root, dest, &answers), 0);
  struct stat st;
  ASSERT_EQ(stat((dest + "/zeros").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, off_t(size));
  // Fewer allocated bytes than the file's size shows the zero pieces were left as holes while the
  // size was still set.
  EXPECT_LT(FX::FXulong(st.st_blocks) * 512, size);

  MemoryWriter w;
  Progress p;
  std::vector<char> buffer(1048576);
  // The in-memory writer gets every zero byte, in four pieces, the last of 100.
  EXPECT_EQ(root.ReadFile(&w, (*root.GetEntries())[0].get(), buffer.data(), FX::FXuint(buffer.size()), RecordProgress,
                          &p),
            0);
  EXPECT_TRUE(w.bytes == std::string(size, '\0'));
  EXPECT_EQ(w.pieces.size(), 4u);
}
