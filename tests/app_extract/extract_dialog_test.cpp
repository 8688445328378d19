// The progress dialog with scripted jobs: the request handshake, the counts and
// the scaled bar, the conflict questions, Cancel / Escape / frame close, and a
// worker that cannot be started.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <fox-1.6/fxkeys.h>

#include "app/extract_dialog.h"
#include "gui_harness.h"
#include "image/error_code.h"
#include "support/test_seams.h"

namespace {
const FX::FXulong FIVE_GIB = 5368709120ull;

struct Snapshot {
  std::string name, counts;
  FX::FXuint barTotal, barProgress;
  bool shown, modal, cancelEnabled;
};

Snapshot Take(CExtractDialog* d) {
  Snapshot s;
  s.name = d->GetNameLabel()->getText().text();
  s.counts = d->GetCountsLabel()->getText().text();
  s.barTotal = d->GetProgressBar()->getTotal();
  s.barProgress = d->GetProgressBar()->getProgress();
  s.shown = d->shown();
  s.modal = Gui()->app->isModal(d);
  s.cancelEnabled = d->GetCancelButton()->isEnabled();
  return s;
}

// Runs the script inside a dialog; the dialog's result, and what execute() gave.
int RunDialog(Script* script, bool inGui, CExtractDialog** seen = nullptr, FX::FXuint* executed = nullptr) {
  CExtractDialog dialog(Gui()->owner, ScriptedJob, script, inGui);
  if (seen) *seen = &dialog;
  Watchdog watchdog(30000);
  FX::FXuint e = dialog.execute(FX::PLACEMENT_OWNER);
  EXPECT_FALSE(watchdog.Fired()) << "the dialog did not end by itself";
  if (executed) *executed = e;
  EXPECT_FALSE(dialog.shown());
  return dialog.GetResult();
}

class ExtractDialogModes : public ::testing::TestWithParam<bool> {};
}  // namespace

TEST_P(ExtractDialogModes, ProgressShowsTheNameFullCountsAndABarScaledBelow2To31) {
  REQUIRE_GUI();
  const bool inGui = GetParam();
  CExtractDialog* dialog = nullptr;
  std::vector<Snapshot> shots;
  std::vector<bool> answers;
  Script script;
  script.body = [&](JobCallbacks& cb) {
    // The worker's display shows the latest values within a moment.
    auto shot = [&] {
      if (!inGui) std::this_thread::sleep_for(std::chrono::milliseconds(120));
      EXPECT_TRUE(RunOnGui([&] { shots.push_back(Take(dialog)); }));
    };
    answers.push_back(cb.File("big.bin", 0, FIVE_GIB));
    shot();
    answers.push_back(cb.Progress(4294971392ull, FIVE_GIB));
    shot();
    answers.push_back(cb.Progress(FIVE_GIB, FIVE_GIB));
    shot();
    answers.push_back(cb.File("small.txt", 0, 10000));
    shot();
    answers.push_back(cb.Progress(8192, 10000));
    shot();
    // A kind without a question is answered Yes without a box.
    EXPECT_EQ(cb.Ask("/x", 7), ANSWER_YES);
    return 0;
  };
  FX::FXuint executed = 0;
  EXPECT_EQ(RunDialog(&script, inGui, &dialog, &executed), 0);
  EXPECT_EQ(executed, FX::FXuint(FX::FXDialogBox::ID_ACCEPT));
  EXPECT_TRUE(script.ran);
  EXPECT_EQ(script.ranOnGuiThread, inGui);
  EXPECT_EQ(answers, std::vector<bool>(5, true));
  ASSERT_EQ(shots.size(), 5u);
  EXPECT_EQ(shots[0].name, "big.bin");
  EXPECT_EQ(shots[0].counts, "0 / 5368709120");
  EXPECT_EQ(shots[0].barTotal, 1342177280u);  // 5 GiB >> 2
  EXPECT_EQ(shots[0].barProgress, 0u);
  EXPECT_EQ(shots[1].counts, "4294971392 / 5368709120");
  EXPECT_EQ(shots[1].barTotal, 1342177280u);
  EXPECT_EQ(shots[1].barProgress, 1073742848u);  // 4294971392 >> 2
  EXPECT_EQ(shots[2].counts, "5368709120 / 5368709120");
  EXPECT_EQ(shots[2].barProgress, 1342177280u);
  EXPECT_EQ(shots[3].name, "small.txt");
  EXPECT_EQ(shots[3].counts, "0 / 10000");
  EXPECT_EQ(shots[3].barTotal, 10000u);
  EXPECT_EQ(shots[4].counts, "8192 / 10000");
  EXPECT_EQ(shots[4].barProgress, 8192u);
  EXPECT_EQ(shots[4].name, "small.txt");
  for (const Snapshot& s : shots) {
    EXPECT_TRUE(s.modal);
    EXPECT_TRUE(s.cancelEnabled);
  }
}

TEST_P(ExtractDialogModes, QuestionsShowTheCatalogueBoxAndMapEveryButton) {
  REQUIRE_GUI();
  struct Case {
    int kind;
    int press;
    int answer;
    int caption, text;
  } cases[] = {
      {ASK_FILE_BLOCKS_FOLDER, FX::FXMessageBox::ID_CLICKED_OK, ANSWER_OK, 49, 37},
      {ASK_FILE_BLOCKS_FOLDER, FX::FXMessageBox::ID_CLICKED_CANCEL, ANSWER_CANCEL, 49, 37},
      {ASK_FILE_BLOCKS_FOLDER, BoxRobot::PRESS_CLOSE, ANSWER_CANCEL, 49, 37},
      {ASK_FOLDER_EXISTS, FX::FXMessageBox::ID_CLICKED_YES, ANSWER_YES, 49, 38},
      {ASK_FOLDER_EXISTS, FX::FXMessageBox::ID_CLICKED_NO, ANSWER_NO, 49, 38},
      {ASK_FOLDER_EXISTS, FX::FXMessageBox::ID_CLICKED_CANCEL, ANSWER_CANCEL, 49, 38},
      {ASK_FOLDER_EXISTS, BoxRobot::PRESS_CLOSE, ANSWER_CANCEL, 49, 38},
      {ASK_FOLDER_BLOCKS_FILE, FX::FXMessageBox::ID_CLICKED_OK, ANSWER_OK, 49, 39},
      {ASK_FOLDER_BLOCKS_FILE, FX::FXMessageBox::ID_CLICKED_CANCEL, ANSWER_CANCEL, 49, 39},
      {ASK_FILE_EXISTS, FX::FXMessageBox::ID_CLICKED_YES, ANSWER_YES, 2, 40},
      {ASK_FILE_EXISTS, FX::FXMessageBox::ID_CLICKED_NO, ANSWER_NO, 2, 40},
      {ASK_FILE_EXISTS, BoxRobot::PRESS_CLOSE, ANSWER_CANCEL, 2, 40},
  };
  BoxRobot robot;
  std::vector<int> presses;
  for (const Case& c : cases) presses.push_back(c.press);
  robot.Queue(presses);
  std::vector<int> answers;
  Script script;
  script.body = [&](JobCallbacks& cb) {
    for (const Case& c : cases) answers.push_back(cb.Ask("/dest/100% a %d", c.kind));
    return 0;
  };
  EXPECT_EQ(RunDialog(&script, GetParam()), 0);
  ASSERT_EQ(answers.size(), std::size(cases));
  ASSERT_EQ(robot.Boxes().size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(answers[i], cases[i].answer) << i;
    EXPECT_EQ(robot.Boxes()[i].caption, CatalogTextOf(cases[i].caption)) << i;
    EXPECT_EQ(robot.Boxes()[i].text, "Q" + std::to_string(cases[i].text) + " /dest/100% a %d") << i;
  }
}

TEST_P(ExtractDialogModes, EmptyJobComesAndGoes) {
  REQUIRE_GUI();
  FX::FXString dest("/nonexistent/never-written");
  CMoxEntryArray none;
  ExtractJobData data = {nullptr, &none, &dest};
  EXPECT_EQ(RunExtraction(Gui()->owner, &data, GetParam()), 0);
}

INSTANTIATE_TEST_SUITE_P(WorkerAndGuiThread, ExtractDialogModes, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "GuiThread" : "Worker";
                         });

// Cancel, Escape and the frame's close all clear the continue flag; the job sees
// it at its next progress call, and the dialog stays up until the job has ended.
TEST(ExtractDialog, CancelEscapeAndFrameCloseStopTheWorkerWithoutEndingTheDialogEarly) {
  REQUIRE_GUI();
  enum How { CANCEL_BUTTON, ESCAPE_KEY, FRAME_CLOSE, ENTER_KEY };
  for (How how : {CANCEL_BUTTON, ESCAPE_KEY, FRAME_CLOSE, ENTER_KEY}) {
    SCOPED_TRACE(how);
    CExtractDialog* dialog = nullptr;
    std::vector<bool> answers;
    Snapshot afterCancel = {}, late = {};
    std::atomic<bool> jobEnded(false);
    Script script;
    script.body = [&](JobCallbacks& cb) {
      answers.push_back(cb.File("f", 0, 100000));
      answers.push_back(cb.Progress(0, 100000));
      EXPECT_TRUE(RunOnGui([&] {
        FX::FXEvent ev = {};
        switch (how) {
          case CANCEL_BUTTON: {
            FX::FXButton* b = dialog->GetCancelButton();
            b->getTarget()->handle(b, FXSEL(FX::SEL_COMMAND, b->getSelector()), nullptr);
            break;
          }
          case ESCAPE_KEY:
          case ENTER_KEY:
            ev.type = FX::SEL_KEYPRESS;
            ev.code = how == ESCAPE_KEY ? KEY_Escape : KEY_Return;
            dialog->handle(dialog, FXSEL(FX::SEL_KEYPRESS, 0), &ev);
            ev.type = FX::SEL_KEYRELEASE;
            dialog->handle(dialog, FXSEL(FX::SEL_KEYRELEASE, 0), &ev);
            break;
          case FRAME_CLOSE:
            dialog->handle(dialog, FXSEL(FX::SEL_CLOSE, 0), nullptr);
            break;
        }
        afterCancel = Take(dialog);
      }));
      answers.push_back(cb.Progress(4096, 100000));
      answers.push_back(cb.File("g", 0, 1));
      // The job goes on for a while after it was told to stop.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_TRUE(RunOnGui([&] { late = Take(dialog); }));
      jobEnded = true;
      return RESULT_CANCELLED;
    };
    EXPECT_EQ(RunDialog(&script, false, &dialog), RESULT_CANCELLED);
    EXPECT_TRUE(jobEnded);
    EXPECT_EQ(answers, (std::vector<bool>{true, true, false, false}));
    EXPECT_FALSE(afterCancel.cancelEnabled);
    EXPECT_TRUE(afterCancel.shown);
    EXPECT_TRUE(afterCancel.modal);
    EXPECT_TRUE(late.shown);
    EXPECT_TRUE(late.modal);
  }
}

// In the GUI thread the job runs to its end before any event is handled.
TEST(ExtractDialog, GuiThreadJobRunsToItsEndWithTheRealJob) {
  REQUIRE_GUI();
  Script script;
  int progressCalls = 0;
  script.body = [&](JobCallbacks& cb) {
    for (int i = 0; i < 1000; ++i) progressCalls += cb.Progress(FX::FXulong(i) * 4096, 4096000) ? 1 : 0;
    return 0;
  };
  EXPECT_EQ(RunDialog(&script, true), 0);
  EXPECT_EQ(progressCalls, 1000);
}

TEST(ExtractDialog, WorkerThatCannotStartEndsTheDialogWithAFailure) {
  REQUIRE_GUI();
  Script script;
  script.body = [](JobCallbacks&) { return 0; };
  g_extractWorkerStartFails = true;
  int rc = RunDialog(&script, false);
  g_extractWorkerStartFails = false;
  EXPECT_EQ(rc, ERR_NO_MEMORY);
  EXPECT_FALSE(script.ran);
}

// A dialog destroyed while its worker still waits for an answer (it never ran
// its modal loop) stops the job and joins the worker instead of leaving it behind.
TEST(ExtractDialog, DestroyingTheDialogEarlyStopsAndJoinsTheWorker) {
  REQUIRE_GUI();
  std::atomic<int> phase(0);
  std::vector<bool> answers;
  int askAnswer = -1;
  Script script;
  script.body = [&](JobCallbacks& cb) {
    phase = 1;
    answers.push_back(cb.Progress(0, 10));
    askAnswer = cb.Ask("/x", ASK_FILE_EXISTS);
    answers.push_back(cb.File("f", 0, 1));
    phase = 2;
    return RESULT_CANCELLED;
  };
  {
    CExtractDialog dialog(Gui()->owner, ScriptedJob, &script, false);
    while (phase == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(phase, 2);
  EXPECT_EQ(answers, (std::vector<bool>{false, false}));
  EXPECT_EQ(askAnswer, ANSWER_CANCEL);
  // Signals left unanswered in the pipe must not reach a dialog that is gone.
  Gui()->app->runWhileEvents();
}

// The worker's reports come faster than the display changes; after a burst the
// widgets show the last report, and every report was still answered.
TEST(ExtractDialog, WorkerBurstOfReportsEndsShowingTheLastOne) {
  REQUIRE_GUI();
  CExtractDialog* dialog = nullptr;
  Snapshot last = {};
  int answered = 0;
  Script script;
  script.body = [&](JobCallbacks& cb) {
    answered += cb.File("first", 0, 3000) ? 1 : 0;
    answered += cb.File("second", 0, 3000) ? 1 : 0;
    for (FX::FXulong i = 1; i <= 3000; ++i) answered += cb.Progress(i, 3000) ? 1 : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_TRUE(RunOnGui([&] { last = Take(dialog); }));
    return 0;
  };
  EXPECT_EQ(RunDialog(&script, false, &dialog), 0);
  EXPECT_EQ(answered, 3002);
  EXPECT_EQ(last.name, "second");
  EXPECT_EQ(last.counts, "3000 / 3000");
  EXPECT_EQ(last.barProgress, 3000u);
}

// The counts label holds done and total in full up to 1 TiB at the default font
// (it used to cut "252125184 / 536870912" after about 18 characters).
TEST(ExtractDialog, CountsLabelHoldsOneTebibyteOfOneTebibyte) {
  REQUIRE_GUI();
  const FX::FXulong TIB = 1099511627776ull;
  CExtractDialog* dialog = nullptr;
  std::string text;
  FX::FXint needed = 0, width = 0, right = 0, cancelLeft = 0, cancelTop = 0, bottom = 0;
  Script script;
  script.body = [&](JobCallbacks& cb) {
    cb.File("huge.bin", 0, TIB);
    cb.Progress(TIB, TIB);
    EXPECT_TRUE(RunOnGui([&] {
      dialog->layout();
      FX::FXLabel* label = dialog->GetCountsLabel();
      text = label->getText().text();
      needed = label->getFont()->getTextWidth(label->getText()) + label->getPadLeft() + label->getPadRight() +
               2 * label->getBorderWidth();
      width = label->getWidth();
      right = label->getX() + width;
      bottom = label->getY() + label->getHeight();
      cancelLeft = dialog->GetCancelButton()->getX();
      cancelTop = dialog->GetCancelButton()->getY();
    }));
    return 0;
  };
  EXPECT_EQ(RunDialog(&script, true, &dialog), 0);
  EXPECT_EQ(text, "1099511627776 / 1099511627776");
  EXPECT_LE(needed, width);
  EXPECT_LE(right, 320);  // inside the dialog (27 units less 4 pixels)
  // Beside or above the Cancel button, never under it.
  EXPECT_TRUE(right <= cancelLeft || bottom <= cancelTop);
}
