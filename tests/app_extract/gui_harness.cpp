/*
 * Gives the dialog tests one toolkit application, created once with a test message catalogue
 * loaded, and ways to act in its GUI thread. A GuiCaller lets a worker thread hand a function to
 * the GUI thread through a GUI signal and wait on a condition variable until it has run. BoxRobot
 * and Watchdog act from GUI-thread timeouts: one presses queued buttons on message boxes, the
 * other ends a modal loop that runs too long. Everything but CatalogTextOf and Shell expects Gui()
 * to have returned a non-null environment first.
 */
#include "gui_harness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "app/message_catalog.h"

namespace {
class GuiCaller : public FX::FXObject {
 public:
  explicit GuiCaller(FX::FXApp* app) : signal_(app, this, 1) {}
  // Runs in the GUI thread when the signal arrives. It copies the function under the lock and runs
  // it unlocked, then sets done_ and wakes Call.
  long handle(FX::FXObject*, FX::FXSelector, void*) override {
    std::function<void()> fn;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      fn = fn_;
    }
    if (fn) fn();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    return 1;
  }
  // fn_ and done_ are set before signalling, so handle never sees the previous call's function.
  // wait_for releases the lock while waiting, so handle can take it. fn_ is cleared even on
  // timeout, so a late handle finds nothing to run.
  bool Call(const std::function<void()>& fn) {
    std::unique_lock<std::mutex> lock(mutex_);
    fn_ = fn;
    done_ = false;
    signal_.signal();
    bool ok = cv_.wait_for(lock, std::chrono::seconds(20), [this] { return done_; });
    fn_ = nullptr;
    return ok;
  }

 private:
  FX::FXGUISignal signal_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::function<void()> fn_;
  bool done_ = false;
};

GuiCaller* g_caller = nullptr;

// Fifty lines, texts 0 to 49 in order, one per line.
std::string CatalogBytes() {
  std::string s;
  for (int n = 0; n < 50; ++n) s += CatalogTextOf(n) + "\n";
  return s;
}
}  // namespace

std::string CatalogTextOf(int number) {
  // For example 38 gives "Q38 %0" and 2 gives "T2".
  if (number >= 37 && number <= 40) return "Q" + std::to_string(number) + " %0";
  return "T" + std::to_string(number);
}

// Tried only once: with DISPLAY unset or empty, this and every later call return null. The calling
// thread is recorded as the GUI thread.
GuiEnvironment* Gui() {
  static GuiEnvironment* env = nullptr;
  static bool tried = false;
  if (tried) return env;
  tried = true;
  const char* display = getenv("DISPLAY");
  if (!display || !*display) return nullptr;
  static int argc = 1;
  static char name[] = "test_app_extract";
  static char* argv[] = {name, nullptr};
  FX::FXApp* app = new FX::FXApp("MOXTEST", "oyvo");
  app->init(argc, argv);
  FX::FXMainWindow* owner = new FX::FXMainWindow(app, "owner", nullptr, nullptr, FX::DECOR_ALL, 0, 0, 400, 300);
  app->create();
  owner->show(FX::PLACEMENT_SCREEN);
  std::string bytes = CatalogBytes();
  EXPECT_EQ(g_messageCatalog.LoadText(bytes.data(), uint32_t(bytes.size())), 0);
  g_caller = new GuiCaller(app);
  env = new GuiEnvironment{app, owner, FX::FXThread::current()};
  return env;
}

bool OnGuiThread() { return Gui() && FX::FXThread::current() == Gui()->guiThread; }

bool RunOnGui(const std::function<void()>& fn) {
  if (OnGuiThread()) {
    fn();
    return true;
  }
  return g_caller->Call(fn);
}

BoxRobot::BoxRobot() { Gui()->app->addTimeout(this, 1, 2); }

BoxRobot::~BoxRobot() { Gui()->app->removeTimeout(this, 1); }

void BoxRobot::Queue(const std::vector<int>& presses) { presses_.insert(presses_.end(), presses.begin(), presses.end()); }

// Every 2 ms, a shown FXMessageBox in the modal loop has its title and text recorded and gets the
// next queued press, or Cancel when the queue is empty. A FOX timeout fires once, so it is added
// again each time to keep polling.
long BoxRobot::handle(FX::FXObject*, FX::FXSelector sel, void*) {
  if (FXSELTYPE(sel) != FX::SEL_TIMEOUT) return 0;
  FX::FXApp* app = Gui()->app;
  FX::FXWindow* modal = app->getModalWindow();
  if (modal && modal->getMetaClass() == FXMETACLASS(FX::FXMessageBox) && modal->shown()) {
    FX::FXMessageBox* box = static_cast<FX::FXMessageBox*>(modal);
    Seen s;
    s.caption = box->getTitle().text();
    // The message is the one plain label with text; buttons are labels too, but
    // of another class.
    std::vector<FX::FXWindow*> stack = {box};
    // Depth-first over all child windows; the last plain FXLabel with text found wins.
    while (!stack.empty()) {
      FX::FXWindow* w = stack.back();
      stack.pop_back();
      if (w->getMetaClass() == FXMETACLASS(FX::FXLabel) && !static_cast<FX::FXLabel*>(w)->getText().empty())
        s.text = static_cast<FX::FXLabel*>(w)->getText().text();
      for (FX::FXWindow* c = w->getFirst(); c; c = c->getNext()) stack.push_back(c);
    }
    seen_.push_back(s);
    int press = FX::FXMessageBox::ID_CLICKED_CANCEL;
    if (!presses_.empty()) {
      press = presses_.front();
      presses_.pop_front();
    }
    if (press == PRESS_CLOSE)
      box->handle(box, FXSEL(FX::SEL_CLOSE, 0), nullptr);
    else
      box->handle(box, FXSEL(FX::SEL_COMMAND, press), nullptr);
  }
  app->addTimeout(this, 1, 2);
  return 1;
}

Watchdog::Watchdog(FX::FXuint milliseconds) { Gui()->app->addTimeout(this, 1, milliseconds); }

Watchdog::~Watchdog() { Gui()->app->removeTimeout(this, 1); }

// Marks itself fired and ends the innermost modal loop, if any, with code -1.
long Watchdog::handle(FX::FXObject*, FX::FXSelector sel, void*) {
  if (FXSELTYPE(sel) != FX::SEL_TIMEOUT) return 0;
  fired_ = true;
  FX::FXWindow* modal = Gui()->app->getModalWindow();
  if (modal) Gui()->app->stopModal(modal, -1);
  return 1;
}

// Records that it ran and on which thread, then passes the six callbacks to the script's body and
// returns its result.
int ScriptedJob(void* data, bool (*progress)(FX::FXulong, FX::FXulong, void*), void* progressContext,
                int (*ask)(const FX::FXString*, int, void*), void* askContext,
                bool (*fileProgress)(const FX::FXString*, FX::FXulong, FX::FXulong, void*),
                void* fileProgressContext) {
  Script* script = static_cast<Script*>(data);
  script->ran = true;
  script->ranOnGuiThread = OnGuiThread();
  JobCallbacks cb = {progress, progressContext, ask, askContext, fileProgress, fileProgressContext};
  return script->body(cb);
}

int Shell(const std::string& command) {
  int rc = system(command.c_str());
  // -1 when the shell did not exit normally, for example when killed by a signal.
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string ScratchFolder(const std::string& name) {
  // Removed and made again, so each test starts with an empty folder; the name goes inside single
  // quotes and so must hold none.
  std::string d = std::string(MOX_TEST_TMP_DIR) + "/" + name;
  EXPECT_EQ(Shell("rm -rf '" + d + "' && mkdir -p '" + d + "'"), 0);
  return d;
}
