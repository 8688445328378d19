// The extraction job: copies entries (files and loaded directory trees) to a host folder.
#pragma once
#include <fox-1.6/fx.h>

#include "app/mox_directory.h"

// Conflict questions the job asks, and their answers.
enum {
  ASK_FILE_BLOCKS_FOLDER = 0,
  ASK_FOLDER_EXISTS = 1,
  ASK_FOLDER_BLOCKS_FILE = 2,
  ASK_FILE_EXISTS = 3,
};
enum {
  ANSWER_OK = 0,
  ANSWER_YES = 1,
  ANSWER_NO = 2,
  ANSWER_CANCEL = 3,
};

typedef int (*AskCallback)(const FX::FXString* path, int kind, void* context);
typedef bool (*FileProgressCallback)(const FX::FXString* name, FX::FXulong done, FX::FXulong total, void* context);
typedef int (*ExtractJob)(void* data, ProgressCallback progress, void* progressContext, AskCallback ask,
                          void* askContext, FileProgressCallback fileProgress, void* fileProgressContext);

struct ExtractJobData {
  CMoxDirectory* directory;   // copies this level's files through its ReadFile
  CMoxEntryArray* entries;    // what to extract
  FX::FXString* destination;  // host folder to extract into
};

// Folders are created 0700 and files 0600 whatever the umask; nothing at the
// destination is followed through a symbolic link, and nothing there is opened
// but a regular file or one the job creates (a link, FIFO, socket or device node
// the user agrees to replace is removed first). Files are copied in pieces of up
// to 1 MiB through one buffer per job (ERR_NO_MEMORY when it cannot be had).
// Trees of any depth are copied, depth first in entry order: host paths are
// made relative to folders held open on the way down (one for each 2 KiB or so
// of path), so a path longer than the host's PATH_MAX is no obstacle; a folder
// the host cannot open there (no file descriptor left) ends the job with
// ERR_CREATE_DIR_FAILED.
int ExtractEntries(void* data, ProgressCallback progress, void* progressContext, AskCallback ask, void* askContext,
                   FileProgressCallback fileProgress, void* fileProgressContext);

// The host name an entry is written under: the entry's name, with a name that could
// leave the destination ("", ".", "..", or one holding '/' or NUL) made safe.
FX::FXString SafeHostName(const FX::FXString& name);

// Runs ExtractEntries over data inside the modal progress dialog; the job's result.
int RunExtraction(FX::FXWindow* owner, ExtractJobData* data, bool runInGuiThread);
