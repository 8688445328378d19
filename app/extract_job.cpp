#include "app/extract_job.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/directory_walk.h"
#include "image/error_code.h"
#include "support/memory.h"

namespace {
// Files are copied in pieces of up to this many bytes, through one buffer per job.
const FX::FXuint COPY_PIECE_BYTES = 1u << 20;

// Host paths are made relative to an open folder (the *at calls), so a tree of
// any depth extracts although the host refuses a whole path of PATH_MAX bytes
// or more: once a folder's path from the nearest open folder passes this many
// bytes, the folder itself is held open and the paths below it start there.
// A path handed to the host then stays below 2048 + 1 + NAME_MAX + 1 bytes.
const size_t ANCHOR_AFTER_BYTES = 2048;

enum HostKind { HOST_NONE, HOST_DIRECTORY, HOST_REGULAR, HOST_SPECIAL, HOST_LINK };

// What stands at a path, without following a final symbolic link: one lstat.
HostKind ProbeHostPath(int at, const char* path) {
  struct stat st;
  if (fstatat(at, path, &st, AT_SYMLINK_NOFOLLOW) != 0) return HOST_NONE;
  if (S_ISLNK(st.st_mode)) return HOST_LINK;
  if (S_ISDIR(st.st_mode)) return HOST_DIRECTORY;
  // FIFOs, sockets and device nodes: opening one could block or reach a device.
  return S_ISREG(st.st_mode) ? HOST_REGULAR : HOST_SPECIAL;
}

// Opens a folder without following a link in its place; -1 when it cannot.
int OpenHostFolder(int at, const char* path) {
  return openat(at, path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Creates the folder and returns it open, or -1.
int CreateHostFolder(int at, const char* path) {
  if (mkdirat(at, path, 0700) != 0) return -1;
  int fd = OpenHostFolder(at, path);
  // The umask may have taken bits away: set the mode on the folder itself.
  if (fd >= 0 && fchmod(fd, 0700) != 0) {
    close(fd);
    fd = -1;
  }
  return fd;
}

// Opens the file to write: a new one (`existing` false: created here, so it is a
// regular file of ours), or the regular file found there, truncated. The open
// never blocks (O_NONBLOCK, which a regular file ignores), and whatever was put
// there since the lstat is refused unless it is a regular file.
int CreateHostFile(int at, const char* path, bool existing) {
  int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (existing ? O_TRUNC : O_EXCL);
  int fd = openat(at, path, flags, 0600);
  if (fd < 0) return -1;
  struct stat st;
  if ((existing && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) || fchmod(fd, 0600) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A host folder held open, and where the paths relative to it begin in the
// job's path.
struct HostAnchor {
  int fd;
  size_t offset;
};

// The callbacks, the copy buffer and the host path of one job.
struct JobRun {
  ProgressCallback progress;
  void* progressContext;
  AskCallback ask;
  void* askContext;
  FileProgressCallback fileProgress;
  void* fileProgressContext;
  void* buffer;  // COPY_PIECE_BYTES, allocated at the job's first file
  DirectoryWalk* walk;  // the directories the job has entered
  // The host path of the entry at hand: the destination, the folders down to
  // it and its name. One string for the whole job, cut back as folders end.
  std::string path;
  // The destination (AT_FDCWD, the whole path) and the folders held open below it.
  std::vector<HostAnchor> anchors;

  int At() const { return anchors.back().fd; }
  const char* Relative() const { return path.c_str() + anchors.back().offset; }
  int Ask(int kind) {
    FX::FXString shown(path.data(), FX::FXint(path.size()));
    return ask(&shown, kind, askContext);
  }
  void CloseAnchorsAbove(size_t count) {
    while (anchors.size() > count) {
      close(anchors.back().fd);
      anchors.pop_back();
    }
  }
};

// One folder on the job's way down: its directory and entries, the next entry
// to copy, where its path ends in JobRun::path, and how many folders are held
// open down to it.
struct ExtractLevel {
  CMoxDirectory* directory;
  CMoxEntryArray* entries;
  FX::FXint next;
  size_t pathLength;
  size_t anchors;
};

// Makes (or, asked, reuses) the host folder of a directory entry at run->path.
// *enter gets the directory to copy into it, or stays null when the entry's
// folder is left out.
int StartDirectory(CMoxEntry* entry, JobRun* run, CMoxDirectory** enter) {
  // A directory the job has copied already would be copied again, with all
  // that is below it.
  CMoxDirectory* sub = entry->GetSubDirectory();
  if (sub && !run->walk->Enter(sub)) return ERR_BAD_LAYOUT;
  int fd = -1;
  switch (ProbeHostPath(run->At(), run->Relative())) {
    case HOST_REGULAR:
    case HOST_SPECIAL:
    case HOST_LINK:
      // A file (or a link, which is never followed) stands where the folder goes.
      return run->Ask(ASK_FILE_BLOCKS_FOLDER) == ANSWER_OK ? 0 : RESULT_CANCELLED;
    case HOST_DIRECTORY: {
      int answer = run->Ask(ASK_FOLDER_EXISTS);
      if (answer == ANSWER_NO) return 0;
      if (answer != ANSWER_YES) return RESULT_CANCELLED;
      break;
    }
    case HOST_NONE:
      if ((fd = CreateHostFolder(run->At(), run->Relative())) < 0) return ERR_CREATE_DIR_FAILED;
      break;
  }
  if (!sub || !sub->IsLoaded()) {  // the preparation did not load it
    if (fd >= 0) close(fd);
    return ERR_OUT_OF_RANGE;
  }
  if (run->path.size() - run->anchors.back().offset > ANCHOR_AFTER_BYTES) {
    if (fd < 0 && (fd = OpenHostFolder(run->At(), run->Relative())) < 0) return ERR_CREATE_DIR_FAILED;
    run->anchors.push_back({fd, run->path.size() + 1});
  } else if (fd >= 0) {
    close(fd);
  }
  *enter = sub;
  return 0;
}

int ExtractFile(CMoxDirectory* directory, CMoxEntry* entry, JobRun* run) {
  if (!run->fileProgress(&entry->GetName(), 0, entry->GetSize(), run->fileProgressContext)) return RESULT_CANCELLED;
  HostKind kind = ProbeHostPath(run->At(), run->Relative());
  if (kind == HOST_DIRECTORY) return run->Ask(ASK_FOLDER_BLOCKS_FILE) == ANSWER_OK ? 0 : RESULT_CANCELLED;
  if (kind != HOST_NONE) {
    // Any existing file is asked about, readable or not, link or not.
    int answer = run->Ask(ASK_FILE_EXISTS);
    if (answer == ANSWER_NO) return 0;
    if (answer != ANSWER_YES) return RESULT_CANCELLED;
    // A link, FIFO, socket or device node is replaced itself: never written
    // through, never opened.
    if (kind != HOST_REGULAR && unlinkat(run->At(), run->Relative(), 0) != 0) return ERR_CREATE_FILE_FAILED;
  }
  if (!run->buffer && !(run->buffer = MemAlloc(COPY_PIECE_BYTES))) return ERR_NO_MEMORY;
  int fd = CreateHostFile(run->At(), run->Relative(), kind == HOST_REGULAR);
  if (fd < 0) return ERR_CREATE_FILE_FAILED;
  FX::FXFile file;
  if (!file.open(fd, FX::FXIO::WriteOnly)) {
    close(fd);
    return ERR_CREATE_FILE_FAILED;
  }
  int rc = directory->ReadFile(&file, entry, run->buffer, COPY_PIECE_BYTES, run->progress, run->progressContext);
  file.close();
  return rc;
}

// Copies the entries and the trees below them, depth first in entry order; the
// folders on the way down are kept on a stack of their own, not in call frames,
// so a legal tree of any depth extracts with memory in step with its depth.
int ExtractTree(ExtractJobData* data, JobRun* run) {
  std::vector<ExtractLevel> levels(1, ExtractLevel{data->directory, data->entries, 0, run->path.size(), 1});
  while (!levels.empty()) {
    ExtractLevel& level = levels.back();
    run->path.resize(level.pathLength);
    run->CloseAnchorsAbove(level.anchors);
    if (level.next >= level.entries->no()) {
      levels.pop_back();
      continue;
    }
    CMoxEntry* entry = (*level.entries)[level.next++].get();
    if (!entry->IsVisible()) continue;
    FX::FXString name = SafeHostName(entry->GetName());
    run->path.append(1, '/').append(name.text(), size_t(name.length()));
    CMoxDirectory* enter = nullptr;
    int rc = entry->IsDirectory() ? StartDirectory(entry, run, &enter) : ExtractFile(level.directory, entry, run);
    if (rc != 0) return rc;
    if (enter) levels.push_back(ExtractLevel{enter, enter->GetEntries(), 0, run->path.size(), run->anchors.size()});
  }
  return 0;
}
}  // namespace

FX::FXString SafeHostName(const FX::FXString& name) {
  if (name.empty() || name == ".") return "_";
  if (name == "..") return "__";
  FX::FXString out = name;
  for (FX::FXint i = 0; i < out.length(); ++i)
    if (out[i] == '/' || out[i] == '\0') out[i] = '_';
  return out;
}

int ExtractEntries(void* jobData, ProgressCallback progress, void* progressContext, AskCallback ask, void* askContext,
                   FileProgressCallback fileProgress, void* fileProgressContext) {
  ExtractJobData* data = static_cast<ExtractJobData*>(jobData);
  DirectoryWalk walk;
  if (data->directory) walk.Enter(data->directory);
  JobRun run = {progress, progressContext, ask, askContext, fileProgress, fileProgressContext, nullptr, &walk,
                std::string(data->destination->text(), size_t(data->destination->length())),
                std::vector<HostAnchor>(1, HostAnchor{AT_FDCWD, 0})};
  int rc = ExtractTree(data, &run);
  run.CloseAnchorsAbove(1);
  MemFree(run.buffer);
  return rc;
}
