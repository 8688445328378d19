// The real mox binary as a user starts it: the catalogue check at start-up, the
// ways the program ends, and an image given on the command line (with a
// screenshot of the window written to the build tree for a person to look at).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app/mox_main.h"
#include "app_test_support.h"

// Xlib last: its macros (None, Bool) clash with names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace {
using Clock = std::chrono::steady_clock;

// A started mox process with its standard streams in files.
class MoxProcess {
 public:
  MoxProcess(const std::string& binary, const std::vector<std::string>& args, const std::string& dir)
      : out_(dir + "/stdout.txt"), err_(dir + "/stderr.txt") {
    pid_ = fork();
    if (pid_ == 0) {
      int o = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int e = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(o, 1);
      dup2(e, 2);
      setenv("HOME", dir.c_str(), 1);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(binary.c_str()));
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(binary.c_str(), argv.data());
      _exit(127);
    }
  }
  ~MoxProcess() {
    if (!exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // The exit status, or -1 when the process is still running after timeoutMs.
  int Wait(int timeoutMs) {
    auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < end) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }
  std::string Out() const { return ReadFileBytes(out_); }
  std::string Err() const { return ReadFileBytes(err_); }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
  std::string out_, err_;
};

// The X side of the test: finding the program's window and sending it input.
class XSession {
 public:
  XSession() : display_(XOpenDisplay(nullptr)) { XSetErrorHandler(NoteXError); }
  // A window that went away between finding it and using it must fail the test, not
  // end the test program (Xlib's default handler exits).
  static int NoteXError(Display*, XErrorEvent* e) {
    ADD_FAILURE() << "X error " << int(e->error_code) << " on request " << int(e->request_code);
    return 0;
  }
  ~XSession() {
    if (display_) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }

  // A mapped top-level window with exactly this title.
  Window WaitForTitle(const std::string& title, int timeoutMs) {
    auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < end) {
      Window w = FindTitle(title);
      if (w) return w;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
  }

  std::vector<std::string> TopLevelTitles() {
    std::vector<std::string> titles;
    for (Window w : TopLevels()) {
      char* name = nullptr;
      if (XFetchName(display_, w, &name) && name) {
        titles.push_back(name);
        XFree(name);
      }
    }
    return titles;
  }

  // Gives the window the keyboard focus, as a window manager does on a click; the
  // toolkit sends key events to the window that has it.
  void Focus(Window w) {
    XSetInputFocus(display_, w, RevertToParent, CurrentTime);
    XSync(display_, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }

  void SendKey(Window w, KeySym sym, unsigned state) {
    XKeyEvent e;
    memset(&e, 0, sizeof e);
    e.display = display_;
    e.window = w;
    e.root = DefaultRootWindow(display_);
    e.subwindow = None;
    e.time = CurrentTime;
    e.same_screen = True;
    e.state = state;
    e.keycode = XKeysymToKeycode(display_, sym);
    e.type = KeyPress;
    XSendEvent(display_, w, True, KeyPressMask, reinterpret_cast<XEvent*>(&e));
    e.type = KeyRelease;
    XSendEvent(display_, w, True, KeyReleaseMask, reinterpret_cast<XEvent*>(&e));
    XFlush(display_);
  }

  // What the window manager sends when the frame's close button is pressed.
  void SendClose(Window w) {
    XEvent e;
    memset(&e, 0, sizeof e);
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, w, False, NoEventMask, &e);
    XFlush(display_);
  }

  // A click at (x, y) of the top-level window, delivered to the deepest child there.
  void Click(Window top, int x, int y, int clicks = 1) {
    Window target = top, child = 0;
    int tx = x, ty = y;
    for (;;) {
      int cx, cy;
      if (!XTranslateCoordinates(display_, top, target, x, y, &cx, &cy, &child)) break;
      tx = cx;
      ty = cy;
      if (!child) break;
      target = child;
    }
    for (int i = 0; i < clicks; ++i) {
      for (int type : {ButtonPress, ButtonRelease}) {
        XButtonEvent e;
        memset(&e, 0, sizeof e);
        e.type = type;
        e.display = display_;
        e.window = target;
        e.root = DefaultRootWindow(display_);
        e.time = CurrentTime;
        e.x = tx;
        e.y = ty;
        e.button = Button1;
        e.state = type == ButtonRelease ? Button1Mask : 0;
        e.same_screen = True;
        XSendEvent(display_, target, True, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask,
                   reinterpret_cast<XEvent*>(&e));
      }
      XFlush(display_);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  // Pixels darker than mid grey in a rectangle of the window (text and icon outlines).
  int CountDarkPixels(Window w, int x, int y, int width, int height) {
    XImage* image = XGetImage(display_, w, x, y, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    if (!image) return -1;
    int dark = 0;
    for (int j = 0; j < height; ++j)
      for (int i = 0; i < width; ++i) {
        unsigned long p = XGetPixel(image, i, j);
        unsigned r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
        if (r + g + b < 3 * 100) ++dark;
      }
    XDestroyImage(image);
    return dark;
  }

  std::string Describe(Window w) {
    std::string out = "window " + std::to_string(w) + "; top-level titles:";
    for (const std::string& t : TopLevelTitles()) out += " [" + t + "]";
    return out;
  }

  bool Screenshot(Window w, const std::string& path) {
    char id[32];
    snprintf(id, sizeof id, "0x%lx", static_cast<unsigned long>(w));
    std::string command = std::string("import -window ") + id + " '" + path + "' 2>/dev/null";
    return system(command.c_str()) == 0;
  }

 private:
  std::vector<Window> TopLevels() {
    std::vector<Window> out;
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &n)) return out;
    for (unsigned i = 0; i < n; ++i) {
      XWindowAttributes a;
      if (XGetWindowAttributes(display_, children[i], &a) && a.map_state == IsViewable) out.push_back(children[i]);
    }
    if (children) XFree(children);
    return out;
  }
  Window FindTitle(const std::string& title) {
    for (Window w : TopLevels()) {
      char* name = nullptr;
      bool match = XFetchName(display_, w, &name) && name && title == name;
      if (name) XFree(name);
      if (match) return w;
    }
    return 0;
  }

  Display* display_;
};

const int START_MS = 15000;
const int EXIT_MS = 10000;

std::string CopyBinary(const std::string& dir) {
  std::string target = dir + "/mox";
  std::string command = std::string("cp '") + MOX_BINARY + "' '" + target + "'";
  EXPECT_EQ(0, system(command.c_str()));
  return target;
}

class MoxBinaryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One connection for the whole run: an X server may reset whenever its last
    // client leaves, and a connection attempt during a reset fails.
    keeper_ = XOpenDisplay(nullptr);
  }
  static void TearDownTestSuite() {
    if (keeper_) XCloseDisplay(keeper_);
    keeper_ = nullptr;
  }
  static Display* keeper_;
  Watchdog watchdog_{90};
};
Display* MoxBinaryTest::keeper_ = nullptr;

struct CatalogueCase {
  const char* name;
  bool present;
  std::string bytes;
};

TEST_F(MoxBinaryTest, AMissingOrIllFormedCatalogueEndsWithStatus1AndNoOutput) {
  const CatalogueCase cases[] = {
      {"missing", false, ""},
      {"bad_utf8", true, "OK\nCancel\n\xC3\x28\n"},
      {"cut_utf8", true, "OK\n\xE6\x97"},
  };
  for (const CatalogueCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = ScratchDir(std::string("e2e_catalogue_") + c.name);
    std::string binary = CopyBinary(dir);
    if (c.present) WriteFileBytes(dir + "/moxmsg.txt", c.bytes);
    MoxProcess mox(binary, {}, dir);
    EXPECT_EQ(1, mox.Wait(EXIT_MS));
    EXPECT_EQ("", mox.Out());
    EXPECT_EQ("", mox.Err());
  }
}

TEST_F(MoxBinaryTest, QuitFromTheKeyboardEndsWithStatus0) {
  XSession x;
  ASSERT_TRUE(x.ok());
  std::string dir = ScratchDir("e2e_quit");
  MoxProcess mox(MOX_BINARY, {}, dir);
  Window w = x.WaitForTitle("MOX", START_MS);
  ASSERT_NE(0u, w) << "no window titled MOX";
  // Ctrl+Q is the Quit command's accelerator in the program's catalogue.
  x.Focus(w);
  x.SendKey(w, XK_q, ControlMask);
  EXPECT_EQ(0, mox.Wait(EXIT_MS)) << x.Describe(w);
  EXPECT_EQ("", mox.Out());
  EXPECT_EQ("", mox.Err());
}

// The font saved by the font command is made at start-up and kept to the end:
// the program still ends with status 0 and writes nothing.
TEST_F(MoxBinaryTest, ASavedFontIsUsedAndQuitEndsWithStatus0AndNoOutput) {
  XSession x;
  ASSERT_TRUE(x.ok());
  std::string dir = ScratchDir("e2e_saved_font");
  ASSERT_TRUE(WriteFontFile((dir + "/.moxfont").c_str(), "Sans,160,bold,straight,normal,iso8859-1,0"));
  MoxProcess mox(MOX_BINARY, {}, dir);
  Window w = x.WaitForTitle("MOX", START_MS);
  ASSERT_NE(0u, w);
  x.Focus(w);
  x.SendKey(w, XK_q, ControlMask);
  EXPECT_EQ(0, mox.Wait(EXIT_MS));
  EXPECT_EQ("", mox.Out());
  EXPECT_EQ("", mox.Err());
}

TEST_F(MoxBinaryTest, ClosingTheWindowEndsWithStatus0) {
  XSession x;
  ASSERT_TRUE(x.ok());
  std::string dir = ScratchDir("e2e_close");
  MoxProcess mox(MOX_BINARY, {}, dir);
  Window w = x.WaitForTitle("MOX", START_MS);
  ASSERT_NE(0u, w);
  x.SendClose(w);
  EXPECT_EQ(0, mox.Wait(EXIT_MS));
  EXPECT_EQ("", mox.Err());
}

TEST_F(MoxBinaryTest, AnImageOnTheCommandLineOpensAndShowsItsVolume) {
  XSession x;
  ASSERT_TRUE(x.ok());
  std::string dir = ScratchDir("e2e_sample");
  std::string image = dir + "/sample-fat12.img";
  ASSERT_EQ(0, system(("cp '" MOX_SAMPLES_DIR "/sample-fat12.img' '" + image + "'").c_str()));
  // A toolkit option before the image is taken by the toolkit.
  const char* display = getenv("DISPLAY");
  MoxProcess mox(MOX_BINARY, {"-display", display ? display : ":0", image}, dir);
  Window w = x.WaitForTitle("sample-fat12.img - MOX", START_MS);
  ASSERT_NE(0u, w) << "titles seen: " << ::testing::PrintToString(x.TopLevelTitles());
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // The tree's first row holds the volume's item; the list is empty until a
  // directory is selected.
  EXPECT_GT(x.CountDarkPixels(w, 4, 26, 200, 16), 20);
  EXPECT_EQ(0, x.CountDarkPixels(w, 232, 50, 460, 60));
  // The volume's tree item is the first row of the tree (left pane, below the menu
  // bar): select it, open it with its expand box, then select its first folder.
  x.Click(w, 60, 34);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  x.Click(w, 8, 34);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  x.Click(w, 70, 52);
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  // The tree now shows the folder below the volume and the list its contents.
  EXPECT_GT(x.CountDarkPixels(w, 4, 44, 200, 16), 20);
  EXPECT_GT(x.CountDarkPixels(w, 232, 50, 460, 16), 20);
  mkdir(MOX_SCREENSHOT_DIR, 0755);
  EXPECT_TRUE(x.Screenshot(w, MOX_SCREENSHOT_DIR "/sample-fat12.png"));
  x.Focus(w);
  x.SendKey(w, XK_q, ControlMask);
  EXPECT_EQ(0, mox.Wait(EXIT_MS));
  EXPECT_EQ("", mox.Out());
  EXPECT_EQ("", mox.Err());
}

TEST_F(MoxBinaryTest, TwoArgumentsOpenNothing) {
  XSession x;
  ASSERT_TRUE(x.ok());
  std::string dir = ScratchDir("e2e_two_args");
  MoxProcess mox(MOX_BINARY, {MOX_SAMPLES_DIR "/sample-fat12.img", MOX_SAMPLES_DIR "/sample-fat12.img"}, dir);
  Window w = x.WaitForTitle("MOX", START_MS);
  ASSERT_NE(0u, w);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(0u, x.WaitForTitle("sample-fat12.img - MOX", 200));
  x.SendClose(w);
  EXPECT_EQ(0, mox.Wait(EXIT_MS));
}
}  // namespace
