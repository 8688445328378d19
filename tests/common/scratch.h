// Shell commands and fresh scratch folders for tests that build images with
// the file systems' own tools.
#pragma once
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

// The command's exit status; -1 when it did not exit normally.
inline int RunShell(const std::string& command) {
  int rc = system(command.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// An empty folder named name in this test binary's scratch folder.
inline std::string FreshScratchFolder(const std::string& name) {
  std::string d = std::string(MOX_TEST_TMP_DIR) + "/" + name;
  EXPECT_EQ(RunShell("rm -rf '" + d + "' && mkdir -p '" + d + "'"), 0);
  return d;
}
