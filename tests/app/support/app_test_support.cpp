/*
 * Support for the GUI tests: scratch folders, whole-file reads and writes, one process-wide FOX
 * application on an X display, catalogue loaders and a watchdog thread that ends a hung test.
 * ModalScript drives modal windows from a 25 ms timer on that application. Each tick offers the
 * current modal window to the front step, which consumes itself by returning true. It must be
 * started before the blocking call that opens the window, since its steps run inside that window's
 * modal loop. The step builders and the key and close helpers are what steps use to act. FakeNode,
 * FakeEntry and FakeDirectory implement CMoxDirectoryCommon's listing, sub-directory and reader
 * hooks over an in-memory tree.
 */
#include "app_test_support.h"

#include <fox-1.6/fxkeys.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "app/message_catalog.h"
#include "image/error_code.h"

// Every call removes and remakes the folder, so a second call with the same name loses what the
// first one held.
std::string ScratchDir(const std::string& name) {
  // Each test program has its own folder: the programs may run side by side.
  std::string dir = std::string(MOX_TEST_TMP_DIR) + "/" + program_invocation_short_name + "/" + name;
  std::string command = "rm -rf '" + dir + "' && mkdir -p '" + dir + "'";
  // A failure is recorded, but the path is still returned.
  if (system(command.c_str()) != 0) ADD_FAILURE() << "cannot make " << dir;
  return dir;
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  // trunc replaces earlier contents. An empty bytes string makes an empty file, which MakeFile
  // then extends.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

std::string ReadFileBytes(const std::string& path) {
  // A missing file gives an empty string and records no failure.
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// --- Display tests -----------------------------------------------------------------------

namespace {
// The application's normal font is captured right after create.
FX::FXFont* g_defaultFont = nullptr;
}

// Created once, on first use. Later calls return the same application.
FX::FXApp* TestApp() {
  static FX::FXApp* app = nullptr;
  if (app) return app;
  std::string home = ScratchDir("home");
  // HOME points at a scratch folder before the application starts, so anything it writes under
  // HOME lands there.
  setenv("HOME", home.c_str(), 1);
  if (!getenv("DISPLAY")) {
    fprintf(stderr, "these tests need an X display (run them under xvfb-run)\n");
    abort();
  }
  // These are static so that they outlive this call for the application.
  static int argc = 1;
  static char name[] = "test_app";
  static char* argv[] = {name, nullptr};
  app = new FX::FXApp("MOX", "oyvo-test");
  app->init(argc, argv, true);
  app->create();
  g_defaultFont = app->getNormalFont();
  return app;
}

FX::FXFont* TestAppDefaultFont() {
  TestApp();
  return g_defaultFont;
}

void UseNumberedCatalogue() {
  std::string text;
  // Line i reads "T<i>" for ids 0 to 59, so ids 19 and 20 show as "T19" and "T20".
  for (int i = 0; i < 60; ++i) text += "T" + std::to_string(i) + "\n";
  ASSERT_EQ(0, g_messageCatalog.LoadText(text.data(), uint32_t(text.size())));
}

void UseProgramCatalogue() { ASSERT_EQ(0, g_messageCatalog.LoadFile(MOX_APP_CATALOGUE)); }

Watchdog::Watchdog(int seconds) {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // The test name is captured now, in the test's own thread.
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "?";
  thread_ = std::thread([this, seconds, name] {
    std::unique_lock<std::mutex> lock(mutex_);
    // The wait ends early only when the destructor sets done_. A timeout prints the name and
    // leaves with _exit(3), without running destructors.
    if (!cv_.wait_for(lock, std::chrono::seconds(seconds), [this] { return done_; })) {
      fprintf(stderr, "\nWATCHDOG: %s hung for %d s\n", name.c_str(), seconds);
      fflush(stderr);
      _exit(3);
    }
  });
}

Watchdog::~Watchdog() {
  {
    // done_ is set under the lock, so the waiting thread cannot miss the notify.
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
  }
  cv_.notify_all();
  // join makes the destructor wait until the thread has seen done_.
  thread_.join();
}

// Routes the ID_TICK timeout to OnTick.
FXDEFMAP(ModalScript) ModalScriptMap[] = {
    FXMAPFUNC(FX::SEL_TIMEOUT, ModalScript::ID_TICK, ModalScript::OnTick),
};
FXIMPLEMENT(ModalScript, FX::FXObject, ModalScriptMap, ARRAYNUMBER(ModalScriptMap))

namespace {
const FX::FXuint TICK_MS = 25;
// 5000 ms at 25 ms a tick is 200 ticks.
const FX::FXuint UNEXPECTED_MODAL_MS = 5000;
}

ModalScript::ModalScript() {}

// The pending tick is removed, so it cannot reach a script that has been destroyed.
ModalScript::~ModalScript() { TestApp()->removeTimeout(this, ID_TICK); }

// Returns the script so that steps can be chained.
ModalScript& ModalScript::Then(Step step) {
  steps_.push_back(step);
  return *this;
}

void ModalScript::Start() {
  running_ = true;
  // Only the first tick is armed here. OnTick re-arms itself while steps remain.
  TestApp()->addTimeout(this, ID_TICK, TICK_MS);
}

long ModalScript::OnTick(FX::FXObject*, FX::FXSelector, void*) {
  // With no steps left the timer is not re-armed, and the script stops ticking.
  if (steps_.empty()) return 1;
  // The tick is re-armed before the step runs, so ticks go on while the step sits in a nested
  // modal loop.
  TestApp()->addTimeout(this, ID_TICK, TICK_MS);
  FX::FXWindow* modal = TestApp()->getModalWindow();
  // Taken off first: a step may run a modal loop of its own, in which the later
  // steps go on.
  Step step = steps_.front();
  steps_.pop_front();
  if (step(modal)) {
    waitingSince_ = 0;
    return 1;
  }
  // A step that refused the window goes back to the front and is tried again next tick.
  steps_.push_front(step);
  // A window the script does not expect would hang the test: fail and send it away.
  if (!modal) {
    // The wait counts only ticks in which some modal window is up and the step refuses it.
    waitingSince_ = 0;
  } else if (++waitingSince_ * TICK_MS > UNEXPECTED_MODAL_MS) {
    // Failing ticks are counted while a window stays up, and the 201st one makes 201 × 25 = 5025
    // ms, more than 5000, which triggers this.
    ADD_FAILURE() << "unexpected modal window " << modal->getClassName() << " \"" << DescribeModal(modal).title
                  << "\": \"" << DescribeModal(modal).text << "\"";
    waitingSince_ = 0;
    // Escape is sent to the window, so the blocked call can return.
    PressEscape(modal);
  }
  return 1;
}

// Walks depth first with a stack. Children are pushed last to first, so the first child is taken
// first. The window itself is never returned, and only the exact metaclass matches.
std::vector<FX::FXWindow*> FindChildren(FX::FXWindow* window, const FX::FXMetaClass* metaClass) {
  std::vector<FX::FXWindow*> found;
  std::vector<FX::FXWindow*> pending(1, window);
  while (!pending.empty()) {
    FX::FXWindow* w = pending.back();
    pending.pop_back();
    if (w != window && w->getMetaClass() == metaClass) found.push_back(w);
    for (FX::FXWindow* c = w->getLast(); c; c = c->getPrev()) pending.push_back(c);
  }
  return found;
}

ModalRecord DescribeModal(FX::FXWindow* modal) {
  ModalRecord r;
  r.className = modal->getClassName();
  // Only top windows have a title to read.
  FX::FXTopWindow* top = dynamic_cast<FX::FXTopWindow*>(modal);
  if (top) r.title = top->getTitle().text();
  for (FX::FXWindow* w : FindChildren(modal, FXMETACLASS(FX::FXLabel))) {
    FX::FXLabel* label = static_cast<FX::FXLabel*>(w);
    // Each non-empty label overwrites the last, so text is the last non-empty label in the walk.
    if (!label->getText().empty()) r.text = label->getText().text();
  }
  return r;
}

ModalScript::Step AnswerMessageBox(ModalRecord* record, FX::FXSelector button) {
  return [record, button](FX::FXWindow* modal) {
    if (!modal || !modal->isMemberOf(FXMETACLASS(FX::FXMessageBox))) return false;
    // A null record just answers the box.
    if (record) *record = DescribeModal(modal);
    modal->handle(modal, FXSEL(FX::SEL_COMMAND, button), nullptr);
    return true;
  };
}

ModalScript::Step WhenModal(const FX::FXMetaClass* metaClass, std::function<void(FX::FXWindow*)> action) {
  return [metaClass, action](FX::FXWindow* modal) {
    if (!modal || !modal->isMemberOf(metaClass)) return false;
    action(modal);
    return true;
  };
}

ModalScript::Step NoModal() {
  // Succeeds only once no modal window is up.
  return [](FX::FXWindow* modal) { return modal == nullptr; };
}

void PressKey(FX::FXWindow* window, FX::FXuint code, const char* text) {
  FX::FXEvent event = FX::FXEvent();  // no modifier held, no pointer data
  event.type = FX::SEL_KEYPRESS;
  event.code = code;
  event.text = text;
  // A press and then a release, both sent straight to window.
  window->handle(window, FXSEL(FX::SEL_KEYPRESS, 0), &event);
  event.type = FX::SEL_KEYRELEASE;
  window->handle(window, FXSEL(FX::SEL_KEYRELEASE, 0), &event);
}

void PressEscape(FX::FXWindow* window) { PressKey(window, KEY_Escape); }

// Only ASCII characters are typed correctly, because each keysym is taken from the character code.
void TypeText(FX::FXWindow* window, const char* text) {
  // A printable ASCII key's keysym is its character code.
  for (const char* c = text; *c; ++c) PressKey(window, FX::FXuchar(*c), std::string(1, *c).c_str());
}

// Sends SEL_CLOSE with the application as sender, as a close from the window frame would.
void CloseFromFrame(FX::FXWindow* window) { window->handle(TestApp(), FXSEL(FX::SEL_CLOSE, 0), nullptr); }

bool RunEventsUntil(std::function<bool()> done, int timeoutMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // done is checked before any events run, so an already true condition returns at once.
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    // Pending events are handled, output is flushed, then the loop sleeps 5 ms before checking
    // again. A timeout returns false.
    TestApp()->runWhileEvents();
    TestApp()->flush();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// --- An in-memory directory tree ------------------------------------------------------------

std::shared_ptr<FakeNode> FakeNode::File(const std::string& name, const std::string& contents, int64_t modified) {
  auto n = std::make_shared<FakeNode>();
  n->name = name;
  n->contents = contents;
  // size follows the contents.
  n->size = contents.size();
  n->modified = modified;
  return n;
}

// Sized sets a size but no contents. OpenReader reports the length of contents, so such a node
// reads as empty.
std::shared_ptr<FakeNode> FakeNode::Sized(const std::string& name, uint64_t size, int64_t modified) {
  auto n = std::make_shared<FakeNode>();
  n->name = name;
  n->size = size;
  n->modified = modified;
  return n;
}

std::shared_ptr<FakeNode> FakeNode::Dir(const std::string& name, std::vector<std::shared_ptr<FakeNode>> children,
                                        int64_t modified) {
  auto n = std::make_shared<FakeNode>();
  n->name = name;
  n->directory = true;
  n->children = children;
  n->modified = modified;
  return n;
}

// Keeps a raw pointer to node, so the tree must outlive the entry.
FakeEntry::FakeEntry(FakeNode* node, int index) : node_(node) {
  name_ = FX::FXString(node->name.data(), FX::FXint(node->name.size()));
  size_ = node->size;
  // Only slot 1 of times_ is set, from modified.
  times_[1] = node->modified;
  index_ = index;
}

const FX::FXString& FakeEntry::GetSizeText() const {
  // Directories show g_sizeTextDir, links g_sizeTextLink, and other entries g_sizeTextNone.
  if (node_->directory) return g_sizeTextDir;
  return node_->link ? g_sizeTextLink : g_sizeTextNone;
}

FakeDirectory::FakeDirectory(FakeNode* node, const FX::FXString& name, bool root, FX::FXuint start,
                             FakeVolumeStats* stats)
    : CMoxDirectoryCommon(name, root, start), node_(node), stats_(stats) {}

void FakeDirectory::Unmount() {
  if (stats_) ++stats_->unmounts;
}

// With records null, only the count is set. With records given, the FakeNode pointers are copied
// out.
int FakeDirectory::ListRecords(void* records, FX::FXulong capacity, FX::FXulong* count) {
  // Only fetches that pass records are counted as listings.
  if (stats_ && records) ++stats_->listings;
  // A failing node returns before setting count.
  if (node_->failListing) return ERR_READ_FAILED;
  *count = node_->children.size();
  // count is already set when capacity is too small, so the caller learns the size it needs.
  if (records && *count > capacity) return ERR_BAD_LAYOUT;
  if (records)
    for (size_t i = 0; i < node_->children.size(); ++i) static_cast<FakeNode**>(records)[i] = node_->children[i].get();
  return 0;
}

// record points at one FakeNode* slot of the listed array.
int FakeDirectory::MakeEntry(const void* record, int index, CMoxEntryCommon** out) {
  *out = new FakeEntry(*static_cast<FakeNode* const*>(record), index);
  return 0;
}

// The child is not a root, starts at 0, and shares the parent's stats, so its unmounts and
// listings add to the same counters.
CMoxDirectoryCommon* FakeDirectory::MakeSubDirectory(CMoxEntryCommon* entry) {
  FakeEntry* e = static_cast<FakeEntry*>(entry);
  return new FakeDirectory(e->Node(), e->GetName(), false, 0, stats_);
}

namespace {
// Tracks how far a node's contents have been read.
struct FakeReader {
  const FakeNode* node;
  size_t position;
};
}  // namespace

// The reader is heap-allocated and must be handed back to CloseReader.
int FakeDirectory::OpenReader(CMoxEntry* entry, void** reader, FX::FXulong* size) {
  FakeNode* node = static_cast<FakeEntry*>(entry)->Node();
  *reader = new FakeReader{node, 0};
  *size = node->contents.size();
  return 0;
}

int FakeDirectory::ReadReader(void* reader, void* buffer, FX::FXuint count) {
  FakeReader* r = static_cast<FakeReader*>(reader);
  // A read past the end fails whole, with no partial copy. For example, with 46 bytes, position 40
  // and count 8, 48 > 46 fails.
  if (r->position + count > r->node->contents.size()) return ERR_READ_FAILED;
  memcpy(buffer, r->node->contents.data() + r->position, count);
  r->position += count;
  return 0;
}

void FakeDirectory::CloseReader(void* reader) { delete static_cast<FakeReader*>(reader); }
