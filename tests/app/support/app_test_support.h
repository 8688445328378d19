// Helpers for the GUI tests: one toolkit application per process, a numbered test
// catalogue, a timer that answers modal windows, a watchdog, and an in-memory
// directory tree behind the browsing model.
#pragma once
#include <fox-1.6/fx.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/mox_directory_common.h"
#include "app/mox_entry_common.h"

// A scratch folder (created, emptied) under the build tree's test folder.
std::string ScratchDir(const std::string& name);
void WriteFileBytes(const std::string& path, const std::string& bytes);
std::string ReadFileBytes(const std::string& path);

// --- Display tests -----------------------------------------------------------------------

// The process's application, connected to $DISPLAY on first use. HOME points at a
// scratch folder so the toolkit's settings and ".moxfont" stay in the build tree.
FX::FXApp* TestApp();
// The normal font the application was made with (tests of the font command
// change the application's font and leave it changed).
FX::FXFont* TestAppDefaultFont();
// Catalogue where text n is "T<n>" (n = 0 .. 59), so a test sees which text appeared.
void UseNumberedCatalogue();
// The program's own catalogue file.
void UseProgramCatalogue();

// Fails (and ends the process) when a test has not finished within its time.
class Watchdog {
 public:
  explicit Watchdog(int seconds);
  ~Watchdog();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

// Everything seen of one modal window.
struct ModalRecord {
  std::string className;
  std::string title;
  std::string text;  // message boxes: the message
};

// Polls the application's innermost modal window on a timer and runs steps in
// order; a step returns true when it has done its work (it sees the modal window,
// or null when none is up).
class ModalScript : public FX::FXObject {
  FXDECLARE(ModalScript)
 public:
  typedef std::function<bool(FX::FXWindow* modal)> Step;
  enum { ID_TICK = 1 };

  ModalScript();
  virtual ~ModalScript();
  ModalScript& Then(Step step);
  void Start();
  bool Finished() const { return steps_.empty(); }
  long OnTick(FX::FXObject*, FX::FXSelector, void*);

 private:
  std::deque<Step> steps_;
  bool running_ = false;
  FX::FXuint waitingSince_ = 0;  // ticks an unanswered modal window has been up
};

// The message text and caption of a message box (its only non-button label).
ModalRecord DescribeModal(FX::FXWindow* modal);
// Step: a message box comes up; record it and press the button (one of the
// FXMessageBox::ID_CLICKED_* identifiers), or send it `message` with data.
ModalScript::Step AnswerMessageBox(ModalRecord* record, FX::FXSelector button);
// Step: the window of the class comes up; run action on it.
ModalScript::Step WhenModal(const FX::FXMetaClass* metaClass, std::function<void(FX::FXWindow*)> action);
// Step: no modal window is up (the previous one has gone).
ModalScript::Step NoModal();
// Sends one key, pressed and released, to a top window as the keyboard would: it
// goes down the window's focus chain. text is what the key types ("" for none).
void PressKey(FX::FXWindow* window, FX::FXuint code, const char* text = "");
// Sends the Escape key to a window, as the keyboard would.
void PressEscape(FX::FXWindow* window);
// Types ASCII text into a window's focused widget, one key per character.
void TypeText(FX::FXWindow* window, const char* text);
// Sends the window-frame close (what the window manager's close button sends).
void CloseFromFrame(FX::FXWindow* window);
// Runs the event loop until done() or the time runs out; true when done.
bool RunEventsUntil(std::function<bool()> done, int timeoutMs);
// Every descendant of window of exactly this class.
std::vector<FX::FXWindow*> FindChildren(FX::FXWindow* window, const FX::FXMetaClass* metaClass);

// --- An in-memory directory tree ------------------------------------------------------------

struct FakeNode {
  std::string name;
  bool directory = false;
  bool visible = true;
  bool link = false;
  uint64_t size = 0;
  int64_t modified = 0;
  std::string contents;
  bool failListing = false;  // listing this directory fails with ERR_READ_FAILED
  std::vector<std::shared_ptr<FakeNode>> children;

  static std::shared_ptr<FakeNode> File(const std::string& name, const std::string& contents, int64_t modified = 0);
  static std::shared_ptr<FakeNode> Sized(const std::string& name, uint64_t size, int64_t modified = 0);
  static std::shared_ptr<FakeNode> Dir(const std::string& name, std::vector<std::shared_ptr<FakeNode>> children = {},
                                       int64_t modified = 0);
};

// Counts of the fake volume's driver calls.
struct FakeVolumeStats {
  std::atomic<int> listings{0};
  std::atomic<int> unmounts{0};
};

class FakeEntry : public CMoxEntryCommon {
 public:
  explicit FakeEntry(FakeNode* node, int index);
  bool IsDirectory() const override { return node_->directory; }
  bool IsVisible() const override { return node_->visible; }
  bool HasSize() const override { return !node_->directory && !node_->link; }
  const FX::FXString& GetSizeText() const override;
  FakeNode* Node() const { return node_; }

 private:
  FakeNode* node_;
};

class FakeDirectory : public CMoxDirectoryCommon {
 public:
  FakeDirectory(FakeNode* node, const FX::FXString& name, bool root, FX::FXuint start, FakeVolumeStats* stats);
  void Unmount() override;
  FX::FXulong GetDirectoryKey() const override { return FX::FXulong(reinterpret_cast<uintptr_t>(node_)); }

 protected:
  int ListRecords(void* records, FX::FXulong capacity, FX::FXulong* count) override;
  size_t RecordSize() const override { return sizeof(FakeNode*); }
  int MakeEntry(const void* record, int index, CMoxEntryCommon** out) override;
  CMoxDirectoryCommon* MakeSubDirectory(CMoxEntryCommon* entry) override;
  int OpenReader(CMoxEntry* entry, void** reader, FX::FXulong* size) override;
  int ReadReader(void* reader, void* buffer, FX::FXuint count) override;
  void CloseReader(void* reader) override;

 private:
  FakeNode* node_;
  FakeVolumeStats* stats_;
};
