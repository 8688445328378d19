#include "app/extract_dialog.h"

#include <chrono>

#include "app/message_catalog.h"
#include "image/error_code.h"
#include "support/format_text.h"
#include "support/test_seams.h"

bool g_extractWorkerStartFails = false;

FXDEFMAP(CExtractDialog) CExtractDialogMap[] = {
    FXMAPFUNC(FX::SEL_IO_READ, CExtractDialog::ID_RUN_JOB, CExtractDialog::OnRunJob),
    FXMAPFUNC(FX::SEL_IO_READ, CExtractDialog::ID_JOB_FINISHED, CExtractDialog::OnJobFinished),
    FXMAPFUNC(FX::SEL_COMMAND, CExtractDialog::ID_CANCEL_JOB, CExtractDialog::OnCmdCancel),
    FXMAPFUNC(FX::SEL_IO_READ, CExtractDialog::ID_PROGRESS_REQUEST, CExtractDialog::OnProgressRequest),
    FXMAPFUNC(FX::SEL_IO_READ, CExtractDialog::ID_ASK_REQUEST, CExtractDialog::OnAskRequest),
    FXMAPFUNC(FX::SEL_IO_READ, CExtractDialog::ID_FILE_PROGRESS_REQUEST, CExtractDialog::OnFileProgressRequest),
    FXMAPFUNC(FX::SEL_TIMEOUT, CExtractDialog::ID_DISPLAY_TIMER, CExtractDialog::OnDisplayTimer),
    // Closing from the window frame, and Escape (which the dialog box turns into its
    // own Cancel command), cancel the job like the button; the dialog itself only
    // ends when the job has ended.
    FXMAPFUNC(FX::SEL_CLOSE, 0, CExtractDialog::OnCmdCancel),
    FXMAPFUNC(FX::SEL_COMMAND, FX::FXDialogBox::ID_CANCEL, CExtractDialog::OnCmdCancel),
};
FXIMPLEMENT(CExtractDialog, FX::FXDialogBox, CExtractDialogMap, ARRAYNUMBER(CExtractDialogMap))

namespace {
const int WIDTH_UNITS = 27;
const int HEIGHT_UNITS = 13;

// Catalogue numbers.
const int TEXT_TITLE = 27;
const int TEXT_CANCEL = 28;
const int TEXT_FILE_CAPTION = 2;
const int TEXT_QUESTION_CAPTION = 49;
const int TEXT_FILE_BLOCKS_FOLDER = 37;
const int TEXT_FOLDER_EXISTS = 38;
const int TEXT_FOLDER_BLOCKS_FILE = 39;
const int TEXT_FILE_EXISTS = 40;

// How long a worker looks for a quick answer before it sleeps (up to about a
// hundred microseconds).
const int SPIN_ROUNDS = 2000;

inline void SpinPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Worker mode shows progress at most this often: every shown change costs the
// GUI thread a repaint, and the worker waits for the GUI thread at each piece.
const FX::FXuint DISPLAY_INTERVAL_MS = 40;

// Thread creation fails for want of resources.
const int RESULT_WORKER_NOT_STARTED = ERR_NO_MEMORY;

int AnswerOkCancel(int boxResult) { return boxResult == 0 ? ANSWER_OK : ANSWER_CANCEL; }

int AnswerYesNoCancel(int boxResult) {
  if (boxResult == 0) return ANSWER_YES;
  if (boxResult == 1) return ANSWER_NO;
  return ANSWER_CANCEL;
}
}  // namespace

int AskExtractConflict(FX::FXWindow* owner, const FX::FXString* path, int kind) {
  switch (kind) {
    case ASK_FILE_BLOCKS_FOLDER:
      return AnswerOkCancel(
          ShowCatalogMessage(owner, TEXT_QUESTION_CAPTION, TEXT_FILE_BLOCKS_FOLDER, MSGBOX_OK_CANCEL, path));
    case ASK_FOLDER_EXISTS:
      return AnswerYesNoCancel(
          ShowCatalogMessage(owner, TEXT_QUESTION_CAPTION, TEXT_FOLDER_EXISTS, MSGBOX_YES_NO_CANCEL, path));
    case ASK_FOLDER_BLOCKS_FILE:
      return AnswerOkCancel(
          ShowCatalogMessage(owner, TEXT_QUESTION_CAPTION, TEXT_FOLDER_BLOCKS_FILE, MSGBOX_OK_CANCEL, path));
    case ASK_FILE_EXISTS:
      return AnswerYesNoCancel(
          ShowCatalogMessage(owner, TEXT_FILE_CAPTION, TEXT_FILE_EXISTS, MSGBOX_YES_NO_CANCEL, path));
    default:
      return ANSWER_YES;
  }
}

CExtractDialog::CExtractDialog()
    : result_(0),
      job_(nullptr),
      jobData_(nullptr),
      worker_(WorkerMain, this),
      continue_(true),
      runJobSignal_(FX::FXApp::instance(), this, ID_RUN_JOB),
      jobFinishedSignal_(FX::FXApp::instance(), this, ID_JOB_FINISHED),
      progressSignal_(FX::FXApp::instance(), this, ID_PROGRESS_REQUEST),
      askSignal_(FX::FXApp::instance(), this, ID_ASK_REQUEST),
      fileProgressSignal_(FX::FXApp::instance(), this, ID_FILE_PROGRESS_REQUEST),
      mutex_(false),
      ready_(false),
      nameLabel_(nullptr),
      countsLabel_(nullptr),
      progressBar_(nullptr),
      cancelButton_(nullptr),
      pendingDone_(0),
      pendingTotal_(0),
      pendingNameSet_(false),
      pendingCountsSet_(false),
      workerRunning_(false),
      abandoned_(false) {
  countsFormat_[0] = 0;
}

CExtractDialog::CExtractDialog(FX::FXWindow* owner, ExtractJob job, void* jobData, bool runInGuiThread)
    : CMDialogBase(owner, CatalogText(TEXT_TITLE), FIXED_DIALOG_OPTIONS, 0, 0, DialogUnitsX(WIDTH_UNITS) - 4,
                   DialogUnitsY(HEIGHT_UNITS) - 12, 0, 0, 0, 0, 0, 0),
      result_(0),
      job_(job),
      jobData_(jobData),
      worker_(WorkerMain, this),
      continue_(true),
      runJobSignal_(getApp(), this, ID_RUN_JOB),
      jobFinishedSignal_(getApp(), this, ID_JOB_FINISHED),
      progressSignal_(getApp(), this, ID_PROGRESS_REQUEST),
      askSignal_(getApp(), this, ID_ASK_REQUEST),
      fileProgressSignal_(getApp(), this, ID_FILE_PROGRESS_REQUEST),
      mutex_(false),
      ready_(false),
      nameLabel_(nullptr),
      countsLabel_(nullptr),
      progressBar_(nullptr),
      cancelButton_(nullptr),
      pendingDone_(0),
      pendingTotal_(0),
      pendingNameSet_(false),
      pendingCountsSet_(false),
      workerRunning_(false),
      abandoned_(false) {
  BuildWidgets();
  if (!ExpandFormat64("%wu / %wu", countsFormat_, sizeof countsFormat_)) countsFormat_[0] = 0;
  continue_ = true;
  if (runInGuiThread) {
    runJobSignal_.signal();
  } else if (!g_extractWorkerStartFails && worker_.start()) {
    workerRunning_ = true;
    // The display follows the worker's published values at this pace.
    getApp()->addTimeout(this, ID_DISPLAY_TIMER, DISPLAY_INTERVAL_MS);
  } else {
    // No worker will ever raise the end signal: end the dialog with a failure as
    // soon as its modal loop runs.
    jobFinishedSignal_.setData(reinterpret_cast<void*>(FX::FXival(RESULT_WORKER_NOT_STARTED)));
    jobFinishedSignal_.signal();
  }
}

CExtractDialog::~CExtractDialog() {
  if (getApp()) getApp()->removeTimeout(this, ID_DISPLAY_TIMER);
  // Normally the worker was joined when the job ended. Should the dialog go
  // earlier, answer the worker's requests with "stop" and wait for it, so it
  // never signals or reads a dialog that is gone.
  if (workerRunning_) {
    stopRequested_ = true;
    mutex_.lock();
    abandoned_ = true;
    condition_.broadcast();
    mutex_.unlock();
    worker_.join();
    workerRunning_ = false;
  }
}

void CExtractDialog::BuildWidgets() {
  FX::FXPacker* grid = NewDialogGrid(this, WIDTH_UNITS, HEIGHT_UNITS);
  // A name longer than the row ends in an ellipsis (DisplayName).
  nameLabel_ = NewDialogLabel(grid, 1, 1, 24, 2, -1);
  // The counts get a row of their own under the bar, wide enough for
  // "1099511627776 / 1099511627776" (1 TiB of 1 TiB) at the default font, and
  // at any other font once the grid is fitted (create).
  countsLabel_ = NewDialogLabel(grid, 2, 6, 23, 2, -1);
  progressBar_ = new FX::FXProgressBar(grid, nullptr, 0, FX::FRAME_SUNKEN | FX::FRAME_THICK | FX::LAYOUT_EXPLICIT,
                                       DialogUnitsX(1), DialogUnitsY(4), DialogUnitsX(24), DialogUnitsY(2), 2, 2, 2,
                                       2);
  cancelButton_ = NewDialogDefaultButton(grid, 16, 8, 9, 2, TEXT_CANCEL, this, ID_CANCEL_JOB);
}

bool CExtractDialog::DisplayProgress(FX::FXulong done, FX::FXulong total) {
  if (countsFormat_[0]) countsLabel_->setText(FX::FXStringFormat(countsFormat_, done, total));
  // The bar takes 32-bit values: scale both down together until the total fits
  // below 2^31.
  while (total & ~FX::FXulong(0x7FFFFFFF)) {
    total >>= 1;
    done >>= 1;
  }
  progressBar_->setTotal(FX::FXuint(total));
  progressBar_->setProgress(FX::FXuint(done));
  return continue_;
}

void CExtractDialog::DisplayName(const FX::FXString& name) { nameLabel_->setText(TextFittingLabel(nameLabel_, name)); }

void CExtractDialog::create() {
  // The grid is fitted to its widgets' texts when the window is first made: the
  // counts row holds the widest counts it is made for meanwhile.
  const bool fitting = !id() && countsFormat_[0];
  const FX::FXulong tebibyte = FX::FXulong(1) << 40;
  if (fitting) countsLabel_->setText(FX::FXStringFormat(countsFormat_, tebibyte, tebibyte));
  CMDialogBase::create();
  if (fitting) countsLabel_->setText(FX::FXString::null);
}

void CExtractDialog::Finish() {
  getApp()->removeTimeout(this, ID_DISPLAY_TIMER);
  TakePublished();
  ShowPendingDisplay();
  hide();
  getApp()->stopModal(this, FX::FXDialogBox::ID_ACCEPT);
}

long CExtractDialog::OnRunJob(FX::FXObject*, FX::FXSelector, void*) {
  // No event is handled while the job runs here (only the question boxes run
  // their own loops), so the dialog is neither repainted nor cancellable.
  result_ = job_(jobData_, ShowProgress, this, ShowAsk, this, ShowFileProgress, this);
  Finish();
  return 1;
}

long CExtractDialog::OnJobFinished(FX::FXObject*, FX::FXSelector, void* ptr) {
  if (workerRunning_) {
    worker_.join();
    workerRunning_ = false;
  }
  result_ = FX::FXint(reinterpret_cast<FX::FXival>(ptr));
  Finish();
  return 1;
}

long CExtractDialog::OnCmdCancel(FX::FXObject*, FX::FXSelector, void*) {
  continue_ = false;
  stopRequested_ = true;
  cancelButton_->disable();
  return 1;
}

// The worker waits for a progress answer at most once per display frame, and
// the GUI side of that request is kept short: the answer is the continue flag,
// the widgets show the worker's latest values, and the handlers answer 0, since
// a handled input that answers 1 makes the toolkit walk every window of the
// application with update messages before it waits for the next input. The
// labels and the bar repaint on their own all the same.
long CExtractDialog::OnProgressRequest(FX::FXObject*, FX::FXSelector, void* ptr) {
  ProgressRequest* request = static_cast<ProgressRequest*>(ptr);
  TakePublished();
  ShowPendingDisplay();
  request->answer = continue_;
  AnswerRequest();
  return 0;
}

long CExtractDialog::OnAskRequest(FX::FXObject*, FX::FXSelector, void* ptr) {
  AskRequest* request = static_cast<AskRequest*>(ptr);
  // The question box shows over the counts of the file it is about.
  TakePublished();
  ShowPendingDisplay();
  request->answer = AskExtractConflict(this, request->path, request->kind);
  AnswerRequest();
  return 1;
}

long CExtractDialog::OnFileProgressRequest(FX::FXObject*, FX::FXSelector, void* ptr) {
  FileProgressRequest* request = static_cast<FileProgressRequest*>(ptr);
  TakePublished();
  ShowPendingDisplay();
  request->answer = continue_;
  AnswerRequest();
  return 0;
}

void CExtractDialog::TakePublished() {
  publishedMutex_.lock();
  if (publishedNameSet_) {
    pendingName_ = publishedName_;
    pendingNameSet_ = true;
  }
  if (publishedCountsSet_) {
    pendingDone_ = publishedDone_;
    pendingTotal_ = publishedTotal_;
    pendingCountsSet_ = true;
  }
  publishedNameSet_ = publishedCountsSet_ = false;
  publishedMutex_.unlock();
}

void CExtractDialog::ShowPendingDisplay() {
  if (pendingNameSet_) DisplayName(pendingName_);
  if (pendingCountsSet_) DisplayProgress(pendingDone_, pendingTotal_);
  pendingNameSet_ = pendingCountsSet_ = false;
}

long CExtractDialog::OnDisplayTimer(FX::FXObject*, FX::FXSelector, void*) {
  TakePublished();
  ShowPendingDisplay();
  if (workerRunning_) getApp()->addTimeout(this, ID_DISPLAY_TIMER, DISPLAY_INTERVAL_MS);
  return 1;
}

void CExtractDialog::AnswerRequest() {
  mutex_.lock();
  ready_ = true;
  condition_.broadcast();
  mutex_.unlock();
}

void CExtractDialog::PostRequest(FX::FXGUISignal* signal, void* request) {
  mutex_.lock();
  ready_ = false;
  if (!abandoned_) {
    signal->setData(request);
    signal->signal();
    // A progress answer usually comes within microseconds: look for it for a
    // moment before going to sleep, which saves both threads a wake-up per
    // piece. The answer is only ever stored under the mutex and the wait below
    // tests it under the mutex, so an answer that comes late is never lost.
    mutex_.unlock();
    for (int i = 0; i < SPIN_ROUNDS && !ready_.load(std::memory_order_acquire); ++i) SpinPause();
    mutex_.lock();
    while (!ready_ && !abandoned_) condition_.wait(mutex_);
  }
  ready_ = false;
  mutex_.unlock();
}

bool CExtractDialog::ShowProgress(FX::FXulong done, FX::FXulong total, void* dialog) {
  return static_cast<CExtractDialog*>(dialog)->DisplayProgress(done, total);
}

int CExtractDialog::ShowAsk(const FX::FXString* path, int kind, void* dialog) {
  return AskExtractConflict(static_cast<CExtractDialog*>(dialog), path, kind);
}

bool CExtractDialog::ShowFileProgress(const FX::FXString* name, FX::FXulong done, FX::FXulong total, void* dialog) {
  CExtractDialog* self = static_cast<CExtractDialog*>(dialog);
  self->DisplayName(*name);
  return self->DisplayProgress(done, total);
}

namespace {
long long SteadyNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

// Worker side of a progress report: leaves the values for the display, and
// asks the GUI thread only when the last answer is older than a display frame.
template <typename Request>
bool CExtractDialog::ReportProgress(const FX::FXString* name, FX::FXulong done, FX::FXulong total,
                                    FX::FXGUISignal* signal, Request request) {
  publishedMutex_.lock();
  if (name) {
    publishedName_ = *name;  // a copy: the caller's string may not outlive the call
    publishedNameSet_ = true;
  }
  publishedDone_ = done;
  publishedTotal_ = total;
  publishedCountsSet_ = true;
  publishedMutex_.unlock();
  if (stopRequested_.load(std::memory_order_acquire)) return false;
  if (lastAnswerNs_ != 0 && SteadyNanoseconds() - lastAnswerNs_ < (long long)DISPLAY_INTERVAL_MS * 1000000)
    return true;
  PostRequest(signal, &request);
  lastAnswerNs_ = SteadyNanoseconds();
  return request.answer;
}

// The answers start as "stop": a request the GUI thread never answers (the
// dialog is going away) stops the job. Between answers the worker goes on with
// the last one, which was "go on" (Cancel also sets the stop flag).
bool CExtractDialog::PostProgress(FX::FXulong done, FX::FXulong total, void* dialog) {
  CExtractDialog* self = static_cast<CExtractDialog*>(dialog);
  return self->ReportProgress(nullptr, done, total, &self->progressSignal_, ProgressRequest{done, total, false});
}

int CExtractDialog::PostAsk(const FX::FXString* path, int kind, void* dialog) {
  CExtractDialog* self = static_cast<CExtractDialog*>(dialog);
  AskRequest request = {path, kind, ANSWER_CANCEL};
  self->PostRequest(&self->askSignal_, &request);
  return request.answer;
}

bool CExtractDialog::PostFileProgress(const FX::FXString* name, FX::FXulong done, FX::FXulong total, void* dialog) {
  CExtractDialog* self = static_cast<CExtractDialog*>(dialog);
  return self->ReportProgress(name, done, total, &self->fileProgressSignal_,
                              FileProgressRequest{name, done, total, false});
}

int CExtractDialog::WorkerMain(void* dialog) {
  CExtractDialog* self = static_cast<CExtractDialog*>(dialog);
  int r = self->job_(self->jobData_, PostProgress, self, PostAsk, self, PostFileProgress, self);
  self->jobFinishedSignal_.setData(reinterpret_cast<void*>(FX::FXival(r)));
  self->jobFinishedSignal_.signal();
  return 0;
}

int RunExtraction(FX::FXWindow* owner, ExtractJobData* data, bool runInGuiThread) {
  CExtractDialog dialog(owner, ExtractEntries, data, runInGuiThread);
  dialog.execute(FX::PLACEMENT_OWNER);
  return dialog.GetResult();
}
