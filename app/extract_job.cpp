#include "app/extract_job.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/directory_walk.h"
#include "image/error_code.h"
#include "support/memory.h"

namespace {
// Files are copied in pieces of up to this many bytes, through one buffer per job.
const FX::FXuint COPY_PIECE_BYTES = 1u << 20;

enum HostKind { HOST_NONE, HOST_DIRECTORY, HOST_REGULAR, HOST_SPECIAL, HOST_LINK };

// What stands at a path, without following a final symbolic link: one lstat.
HostKind ProbeHostPath(const FX::FXString& path) {
  struct stat st;
  if (lstat(path.text(), &st) != 0) return HOST_NONE;
  if (S_ISLNK(st.st_mode)) return HOST_LINK;
  if (S_ISDIR(st.st_mode)) return HOST_DIRECTORY;
  // FIFOs, sockets and device nodes: opening one could block or reach a device.
  return S_ISREG(st.st_mode) ? HOST_REGULAR : HOST_SPECIAL;
}

bool CreateHostFolder(const FX::FXString& path) {
  if (mkdir(path.text(), 0700) != 0) return false;
  // The umask may have taken bits away: set the mode on the folder itself.
  int fd = open(path.text(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fchmod(fd, 0700) == 0;
  close(fd);
  return ok;
}

// Opens the file to write: a new one (`existing` false: created here, so it is a
// regular file of ours), or the regular file found there, truncated. The open
// never blocks (O_NONBLOCK, which a regular file ignores), and whatever was put
// there since the lstat is refused unless it is a regular file.
int CreateHostFile(const FX::FXString& path, bool existing) {
  int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (existing ? O_TRUNC : O_EXCL);
  int fd = open(path.text(), flags, 0600);
  if (fd < 0) return -1;
  struct stat st;
  if ((existing && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) || fchmod(fd, 0600) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The callbacks and the copy buffer of one job, handed down its folders.
struct JobRun {
  ProgressCallback progress;
  void* progressContext;
  AskCallback ask;
  void* askContext;
  FileProgressCallback fileProgress;
  void* fileProgressContext;
  void* buffer;  // COPY_PIECE_BYTES, allocated at the job's first file
  DirectoryWalk* walk;  // the directories the job has entered
};

int ExtractLevel(ExtractJobData* data, JobRun* run);

int ExtractDirectory(CMoxEntry* entry, const FX::FXString& path, JobRun* run) {
  // A directory the job has copied already would be copied again, with all
  // that is below it.
  CMoxDirectory* sub = entry->GetSubDirectory();
  if (sub && !run->walk->Enter(sub)) return ERR_BAD_LAYOUT;
  switch (ProbeHostPath(path)) {
    case HOST_REGULAR:
    case HOST_SPECIAL:
    case HOST_LINK:
      // A file (or a link, which is never followed) stands where the folder goes.
      return run->ask(&path, ASK_FILE_BLOCKS_FOLDER, run->askContext) == ANSWER_OK ? 0 : RESULT_CANCELLED;
    case HOST_DIRECTORY: {
      int answer = run->ask(&path, ASK_FOLDER_EXISTS, run->askContext);
      if (answer == ANSWER_NO) return 0;
      if (answer != ANSWER_YES) return RESULT_CANCELLED;
      break;
    }
    case HOST_NONE:
      if (!CreateHostFolder(path)) return ERR_CREATE_DIR_FAILED;
      break;
  }
  if (!sub || !sub->IsLoaded()) return ERR_OUT_OF_RANGE;  // the preparation did not load it
  FX::FXString subPath = path;
  ExtractJobData subJob = {sub, sub->GetEntries(), &subPath};
  return ExtractLevel(&subJob, run);
}

int ExtractFile(ExtractJobData* data, CMoxEntry* entry, const FX::FXString& path, JobRun* run) {
  if (!run->fileProgress(&entry->GetName(), 0, entry->GetSize(), run->fileProgressContext)) return RESULT_CANCELLED;
  HostKind kind = ProbeHostPath(path);
  if (kind == HOST_DIRECTORY)
    return run->ask(&path, ASK_FOLDER_BLOCKS_FILE, run->askContext) == ANSWER_OK ? 0 : RESULT_CANCELLED;
  if (kind != HOST_NONE) {
    // Any existing file is asked about, readable or not, link or not.
    int answer = run->ask(&path, ASK_FILE_EXISTS, run->askContext);
    if (answer == ANSWER_NO) return 0;
    if (answer != ANSWER_YES) return RESULT_CANCELLED;
    // A link, FIFO, socket or device node is replaced itself: never written
    // through, never opened.
    if (kind != HOST_REGULAR && unlink(path.text()) != 0) return ERR_CREATE_FILE_FAILED;
  }
  if (!run->buffer && !(run->buffer = MemAlloc(COPY_PIECE_BYTES))) return ERR_NO_MEMORY;
  int fd = CreateHostFile(path, kind == HOST_REGULAR);
  if (fd < 0) return ERR_CREATE_FILE_FAILED;
  FX::FXFile file;
  if (!file.open(fd, FX::FXIO::WriteOnly)) {
    close(fd);
    return ERR_CREATE_FILE_FAILED;
  }
  int rc = data->directory->ReadFile(&file, entry, run->buffer, COPY_PIECE_BYTES, run->progress,
                                     run->progressContext);
  file.close();
  return rc;
}

int ExtractLevel(ExtractJobData* data, JobRun* run) {
  for (FX::FXint i = 0; i < data->entries->no(); ++i) {
    CMoxEntry* entry = (*data->entries)[i].get();
    if (!entry->IsVisible()) continue;
    FX::FXString path = *data->destination + "/" + SafeHostName(entry->GetName());
    int rc = entry->IsDirectory() ? ExtractDirectory(entry, path, run) : ExtractFile(data, entry, path, run);
    if (rc != 0) return rc;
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
  JobRun run = {progress, progressContext, ask, askContext, fileProgress, fileProgressContext, nullptr, &walk};
  int rc = ExtractLevel(data, &run);
  MemFree(run.buffer);
  return rc;
}
