// The modal extraction progress dialog. It runs an extraction job either directly
// in the GUI thread or on its own worker thread; in worker mode questions and
// progress reach the GUI thread through GUI signals and the worker waits for the
// answer, so the worker never touches a widget. In worker mode the widgets follow
// the reports at most 25 times a second: the worker leaves its latest values for
// the display and waits for a progress answer only when the last one is older
// than a display frame; Cancel reaches it at its next report through a flag.
#pragma once
#include <fox-1.6/fx.h>

#include <atomic>

#include "app/dialog_base.h"
#include "app/extract_job.h"

// Requests the worker builds on its own stack; the GUI thread fills in the answer.
struct ProgressRequest {
  FX::FXulong done;
  FX::FXulong total;
  bool answer;
};
struct AskRequest {
  const FX::FXString* path;
  int kind;
  int answer;
};
struct FileProgressRequest {
  const FX::FXString* name;
  FX::FXulong done;
  FX::FXulong total;
  bool answer;
};

// The conflict question of the given kind about path, as a catalogue message box
// over owner; one of the ANSWER_* values. A kind without a question is answered
// ANSWER_YES without a box. GUI thread only.
int AskExtractConflict(FX::FXWindow* owner, const FX::FXString* path, int kind);

class CExtractDialog : public CMDialogBase {
  FXDECLARE(CExtractDialog)

 public:
  enum {
    ID_RUN_JOB = FX::FXDialogBox::ID_LAST,
    ID_JOB_FINISHED,
    ID_CANCEL_JOB,
    ID_PROGRESS_REQUEST,
    ID_ASK_REQUEST,
    ID_FILE_PROGRESS_REQUEST,
    ID_DISPLAY_TIMER,
    ID_LAST
  };

  class CWorkerThread : public FX::FXThread {
   public:
    CWorkerThread(int (*body)(void*), void* argument) : body_(body), argument_(argument) {}

   protected:
    FX::FXint run() override { return body_(argument_); }

   private:
    int (*body_)(void*);
    void* argument_;
  };

  // Builds the dialog and starts the job: on the worker thread, or (runInGuiThread)
  // as soon as the modal loop of execute() runs. The caller runs execute() and then
  // reads GetResult().
  CExtractDialog(FX::FXWindow* owner, ExtractJob job, void* jobData, bool runInGuiThread);
  virtual ~CExtractDialog();

  // The grid is fitted with the counts of a 1 TiB file in the counts row.
  virtual void create();

  // The job's result once the dialog has ended (0, RESULT_CANCELLED or an ErrorCode).
  int GetResult() const { return result_; }

  long OnRunJob(FX::FXObject*, FX::FXSelector, void*);
  long OnJobFinished(FX::FXObject*, FX::FXSelector, void*);
  long OnCmdCancel(FX::FXObject*, FX::FXSelector, void*);
  long OnProgressRequest(FX::FXObject*, FX::FXSelector, void*);
  long OnAskRequest(FX::FXObject*, FX::FXSelector, void*);
  long OnFileProgressRequest(FX::FXObject*, FX::FXSelector, void*);
  long OnDisplayTimer(FX::FXObject*, FX::FXSelector, void*);

  // The job's callbacks in GUI-thread mode (context: the dialog).
  static bool ShowProgress(FX::FXulong done, FX::FXulong total, void* dialog);
  static int ShowAsk(const FX::FXString* path, int kind, void* dialog);
  static bool ShowFileProgress(const FX::FXString* name, FX::FXulong done, FX::FXulong total, void* dialog);
  // The job's callbacks in worker mode: each waits for the GUI thread's answer.
  static bool PostProgress(FX::FXulong done, FX::FXulong total, void* dialog);
  static int PostAsk(const FX::FXString* path, int kind, void* dialog);
  static bool PostFileProgress(const FX::FXString* name, FX::FXulong done, FX::FXulong total, void* dialog);
  // The worker thread's body.
  static int WorkerMain(void* dialog);

  // The widgets, for tests.
  FX::FXLabel* GetNameLabel() const { return nameLabel_; }
  FX::FXLabel* GetCountsLabel() const { return countsLabel_; }
  FX::FXProgressBar* GetProgressBar() const { return progressBar_; }
  FX::FXButton* GetCancelButton() const { return cancelButton_; }

 protected:
  // For the meta-class factory only; a working dialog needs the full constructor.
  CExtractDialog();

 private:
  CExtractDialog(const CExtractDialog&);
  CExtractDialog& operator=(const CExtractDialog&);

  void BuildWidgets();
  bool DisplayProgress(FX::FXulong done, FX::FXulong total);
  void DisplayName(const FX::FXString& name);
  void ShowPendingDisplay();
  // Worker side of a request: raise the signal and wait until it is answered.
  void PostRequest(FX::FXGUISignal* signal, void* request);
  // Worker side of a progress report: leaves the values for the display and
  // posts `request` when the last answer is older than a display frame; false
  // once Cancel was pressed.
  template <typename Request>
  bool ReportProgress(const FX::FXString* name, FX::FXulong done, FX::FXulong total, FX::FXGUISignal* signal,
                      Request request);
  // GUI side: moves the worker's latest values into the pending display.
  void TakePublished();
  // GUI side: the answer is stored; wake the worker.
  void AnswerRequest();
  void Finish();

  FX::FXint result_;
  ExtractJob job_;
  void* jobData_;
  CWorkerThread worker_;
  bool continue_;
  FX::FXGUISignal runJobSignal_;
  FX::FXGUISignal jobFinishedSignal_;
  FX::FXGUISignal progressSignal_;
  FX::FXGUISignal askSignal_;
  FX::FXGUISignal fileProgressSignal_;
  FX::FXMutex mutex_;
  // Written under the mutex; the worker may also glance at it without the lock
  // while it briefly spins for a quick answer.
  std::atomic<bool> ready_;
  FX::FXCondition condition_;
  FX::FXLabel* nameLabel_;
  FX::FXLabel* countsLabel_;
  FX::FXProgressBar* progressBar_;
  FX::FXButton* cancelButton_;
  char countsFormat_[32];
  // Worker mode: the latest values not shown yet.
  FX::FXString pendingName_;
  FX::FXulong pendingDone_;
  FX::FXulong pendingTotal_;
  bool pendingNameSet_;
  bool pendingCountsSet_;
  // Worker mode: the values the worker reported last and the GUI has not taken,
  // under publishedMutex_.
  FX::FXMutex publishedMutex_;
  FX::FXString publishedName_;
  FX::FXulong publishedDone_ = 0;
  FX::FXulong publishedTotal_ = 0;
  bool publishedNameSet_ = false;
  bool publishedCountsSet_ = false;
  // Set by Cancel (and by an early destruction): the worker stops at its next report.
  std::atomic<bool> stopRequested_{false};
  // Worker only: when the last progress answer came (steady clock, ns; 0: none yet).
  long long lastAnswerNs_ = 0;
  // The worker was started and not yet joined.
  bool workerRunning_;
  // Set (under the mutex) when the dialog is destroyed with its worker still
  // running: outstanding and later requests are answered "stop" at once.
  bool abandoned_;
};
