#include "app/extract_job.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "image/error_code.h"

namespace {
enum HostKind { HOST_NONE, HOST_DIRECTORY, HOST_OTHER, HOST_LINK };

// What stands at a path, without following a final symbolic link.
HostKind ProbeHostPath(const FX::FXString& path) {
  struct stat st;
  if (lstat(path.text(), &st) != 0) return HOST_NONE;
  if (S_ISLNK(st.st_mode)) return HOST_LINK;
  return S_ISDIR(st.st_mode) ? HOST_DIRECTORY : HOST_OTHER;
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

int CreateHostFile(const FX::FXString& path) {
  int fd = open(path.text(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  if (fchmod(fd, 0600) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int ExtractDirectory(CMoxEntry* entry, const FX::FXString& path, ProgressCallback progress,
                     void* progressContext, AskCallback ask, void* askContext, FileProgressCallback fileProgress,
                     void* fileProgressContext) {
  switch (ProbeHostPath(path)) {
    case HOST_OTHER:
    case HOST_LINK:
      // A file (or a link, which is never followed) stands where the folder goes.
      return ask(&path, ASK_FILE_BLOCKS_FOLDER, askContext) == ANSWER_OK ? 0 : RESULT_CANCELLED;
    case HOST_DIRECTORY: {
      int answer = ask(&path, ASK_FOLDER_EXISTS, askContext);
      if (answer == ANSWER_NO) return 0;
      if (answer != ANSWER_YES) return RESULT_CANCELLED;
      break;
    }
    case HOST_NONE:
      if (!CreateHostFolder(path)) return ERR_CREATE_DIR_FAILED;
      break;
  }
  CMoxDirectory* sub = entry->GetSubDirectory();
  if (!sub || !sub->IsLoaded()) return ERR_OUT_OF_RANGE;  // the preparation did not load it
  FX::FXString subPath = path;
  ExtractJobData subJob = {sub, sub->GetEntries(), &subPath};
  return ExtractEntries(&subJob, progress, progressContext, ask, askContext, fileProgress, fileProgressContext);
}

int ExtractFile(ExtractJobData* data, CMoxEntry* entry, const FX::FXString& path, ProgressCallback progress,
                void* progressContext, AskCallback ask, void* askContext, FileProgressCallback fileProgress,
                void* fileProgressContext) {
  if (!fileProgress(&entry->GetName(), 0, entry->GetSize(), fileProgressContext)) return RESULT_CANCELLED;
  HostKind kind = ProbeHostPath(path);
  if (kind == HOST_DIRECTORY)
    return ask(&path, ASK_FOLDER_BLOCKS_FILE, askContext) == ANSWER_OK ? 0 : RESULT_CANCELLED;
  if (kind != HOST_NONE) {
    // Any existing file is asked about, readable or not, link or not.
    int answer = ask(&path, ASK_FILE_EXISTS, askContext);
    if (answer == ANSWER_NO) return 0;
    if (answer != ANSWER_YES) return RESULT_CANCELLED;
    // Replace a link (or other non-regular file) itself; never write through it.
    if (kind == HOST_LINK && unlink(path.text()) != 0) return ERR_CREATE_FILE_FAILED;
  }
  int fd = CreateHostFile(path);
  if (fd < 0) return ERR_CREATE_FILE_FAILED;
  FX::FXFile file;
  if (!file.open(fd, FX::FXIO::WriteOnly)) {
    close(fd);
    return ERR_CREATE_FILE_FAILED;
  }
  char buffer[4096];
  int rc = data->directory->ReadFile(&file, entry, buffer, sizeof buffer, progress, progressContext);
  file.close();
  return rc;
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
  for (FX::FXint i = 0; i < data->entries->no(); ++i) {
    CMoxEntry* entry = (*data->entries)[i].get();
    if (!entry->IsVisible()) continue;
    FX::FXString path = *data->destination + "/" + SafeHostName(entry->GetName());
    int rc = entry->IsDirectory()
                 ? ExtractDirectory(entry, path, progress, progressContext, ask, askContext, fileProgress,
                                    fileProgressContext)
                 : ExtractFile(data, entry, path, progress, progressContext, ask, askContext, fileProgress,
                               fileProgressContext);
    if (rc != 0) return rc;
  }
  return 0;
}
