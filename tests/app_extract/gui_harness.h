// What the extraction dialog's tests share: one toolkit application on the test
// display, a catalogue of recognisable texts, a way for a worker thread to run a
// check in the GUI thread, and a robot that answers message boxes.
#pragma once
#include <fox-1.6/fx.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// The application and a created main window to own dialogs; null when there is
// no display (the tests then skip).
struct GuiEnvironment {
  FX::FXApp* app;
  FX::FXMainWindow* owner;
  FX::FXThreadID guiThread;
};
GuiEnvironment* Gui();

#define REQUIRE_GUI()                                      \
  do {                                                     \
    if (!Gui()) GTEST_SKIP() << "no display (DISPLAY unset)"; \
  } while (0)

// Catalogue text n of the test catalogue: "T<n>", the questions 37 to 40 as
// "Q<n> %0", so a box's caption and text name their numbers.
std::string CatalogTextOf(int number);

bool OnGuiThread();

// Runs fn in the GUI thread and waits for it: directly when called there, else
// through a GUI signal. False when the GUI thread did not run it within 20 s.
bool RunOnGui(const std::function<void()>& fn);

// Answers message boxes as they come up, from a GUI-thread timer.
class BoxRobot : public FX::FXObject {
 public:
  enum { PRESS_CLOSE = -1 };  // close the box from its frame
  struct Seen {
    std::string caption;
    std::string text;
  };
  BoxRobot();
  ~BoxRobot();
  // The next presses, FXMessageBox::ID_CLICKED_* or PRESS_CLOSE, one per box.
  void Queue(const std::vector<int>& presses);
  const std::vector<Seen>& Boxes() const { return seen_; }
  long handle(FX::FXObject*, FX::FXSelector, void*) override;

 private:
  std::deque<int> presses_;
  std::vector<Seen> seen_;
};

// Ends the innermost modal loop when it is still running after the given time,
// so a dialog that would wait for ever fails its test instead of hanging it.
class Watchdog : public FX::FXObject {
 public:
  explicit Watchdog(FX::FXuint milliseconds);
  ~Watchdog();
  bool Fired() const { return fired_; }
  long handle(FX::FXObject*, FX::FXSelector, void*) override;

 private:
  bool fired_ = false;
};

// A scripted extraction job: the job data is a Script, whose body gets the six
// callback arguments.
struct JobCallbacks {
  bool (*progress)(FX::FXulong, FX::FXulong, void*);
  void* progressContext;
  int (*ask)(const FX::FXString*, int, void*);
  void* askContext;
  bool (*fileProgress)(const FX::FXString*, FX::FXulong, FX::FXulong, void*);
  void* fileProgressContext;
  bool Progress(FX::FXulong done, FX::FXulong total) { return progress(done, total, progressContext); }
  int Ask(const char* path, int kind) {
    FX::FXString p(path);
    return ask(&p, kind, askContext);
  }
  bool File(const char* name, FX::FXulong done, FX::FXulong total) {
    FX::FXString n(name);
    return fileProgress(&n, done, total, fileProgressContext);
  }
};
struct Script {
  std::function<int(JobCallbacks&)> body;
  bool ran = false;
  bool ranOnGuiThread = false;
};
int ScriptedJob(void* data, bool (*progress)(FX::FXulong, FX::FXulong, void*), void* progressContext,
                int (*ask)(const FX::FXString*, int, void*), void* askContext,
                bool (*fileProgress)(const FX::FXString*, FX::FXulong, FX::FXulong, void*),
                void* fileProgressContext);

// Runs a shell command; its exit status.
int Shell(const std::string& command);
// A fresh empty folder under the test's scratch folder.
std::string ScratchFolder(const std::string& name);
