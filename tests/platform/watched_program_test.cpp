// The watched start of a program: how it ended (a status, a signal), that a
// wait ends when the program does and not before, that a program still
// running is told as such, and that what is no program is not started. And
// the two writes a rollback's record uses: an append and a rename, never
// through a link.
#include "platform/watched_program.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/no_follow_folder.h"
#include "support/test_util.h"

namespace {

using platform::WatchedProgram;
using test_support::ReadFile;
using test_support::WriteFile;

// Waits in slices until the program ends; a generous deadline.
WatchedProgram::Status WaitForEnd(WatchedProgram& program) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  WatchedProgram::Status status = program.Wait(100);
  while (status.state == WatchedProgram::State::kRunning && std::chrono::steady_clock::now() < until) {
    status = program.Wait(100);
  }
  return status;
}

TEST(WatchedProgram, TellsHowTheProgramEnded) {
  struct Case {
    const char* script;
    WatchedProgram::State state;
    int code;
  };
  const Case cases[] = {
      {"#!/bin/sh\nexit 0\n", WatchedProgram::State::kExited, 0},
      {"#!/bin/sh\nexit 1\n", WatchedProgram::State::kExited, 1},
      {"#!/bin/sh\nexit 77\n", WatchedProgram::State::kExited, 77},
      {"#!/bin/sh\nkill -KILL $$\n", WatchedProgram::State::kSignalled, SIGKILL},
      {"#!/bin/sh\nkill -SEGV $$\n", WatchedProgram::State::kSignalled, SIGSEGV},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    test_support::TempDir dir;
    // Without its execute bit, as a program fetched by FTP arrives.
    WriteFile(dir.File("product"), c.script);
    std::unique_ptr<WatchedProgram> program = WatchedProgram::Start(dir.File("product"));
    ASSERT_NE(program, nullptr);
    const WatchedProgram::Status status = WaitForEnd(*program);
    EXPECT_EQ(status.state, c.state);
    EXPECT_EQ(status.code, c.code);
    // Once ended it stays so, without waiting.
    EXPECT_EQ(program->Wait(60000).state, c.state);
  }
}

TEST(WatchedProgram, RunsInItsFolderAndIsToldRunningUntilItEnds) {
  test_support::TempDir dir;
  WriteFile(dir.File("product"),
            "#!/bin/sh\npwd > started\nwhile [ ! -e release ]; do sleep 0.05; done\nexit 3\n");
  std::unique_ptr<WatchedProgram> program = WatchedProgram::Start(dir.File("product"));
  ASSERT_NE(program, nullptr);
  EXPECT_TRUE(test_support::WaitUntil([&] { return std::filesystem::exists(dir.File("started")); }));
  EXPECT_EQ(program->Wait(50).state, WatchedProgram::State::kRunning);
  EXPECT_EQ(ReadFile(dir.File("started")), std::filesystem::canonical(dir.Path()).string() + "\n");
  WriteFile(dir.File("release"), "");
  const WatchedProgram::Status status = WaitForEnd(*program);
  EXPECT_EQ(status.state, WatchedProgram::State::kExited);
  EXPECT_EQ(status.code, 3);
}

TEST(WatchedProgram, WhatIsNoProgramIsNotStarted) {
  test_support::TempDir dir;
  WriteFile(dir.File("notes.txt"), "just text");
  EXPECT_EQ(WatchedProgram::Start(dir.File("notes.txt")), nullptr);
  EXPECT_EQ(WatchedProgram::Start(dir.File("missing")), nullptr);
  std::filesystem::create_directories(dir.File("folder"));
  EXPECT_EQ(WatchedProgram::Start(dir.File("folder")), nullptr);
  // A script whose interpreter is not there: the exec fails.
  WriteFile(dir.File("broken"), "#!/nonexistent/interpreter\n");
  EXPECT_EQ(WatchedProgram::Start(dir.File("broken")), nullptr);
}

TEST(NoFollowFolder, AppendsAndRenamesBelowTheFolderButNeverThroughALink) {
  test_support::TempDir dir;
  const platform::NoFollowFolder folder(dir.Path());
  WriteFile(dir.File("record"), "one\n");
  EXPECT_TRUE(folder.AppendToFile(dir.File("record"), "two\n"));
  EXPECT_EQ(ReadFile(dir.File("record")), "one\ntwo\n");
  EXPECT_FALSE(folder.AppendToFile(dir.File("missing"), "x"));

  test_support::TempDir outside;
  WriteFile(outside.File("target"), "theirs");
  std::filesystem::create_symlink(outside.File("target"), dir.File("link"));
  EXPECT_FALSE(folder.AppendToFile(dir.File("link"), "x"));
  EXPECT_EQ(ReadFile(outside.File("target")), "theirs");
  std::filesystem::create_directory_symlink(outside.Path(), dir.File("linked"));
  EXPECT_FALSE(folder.AppendToFile(dir.File("linked/target"), "x"));
  std::filesystem::create_directories(dir.File("set/inner"));
  EXPECT_FALSE(folder.RenameFolder(dir.File("set"), dir.File("linked/set")));
  EXPECT_FALSE(std::filesystem::exists(outside.File("set")));
  EXPECT_FALSE(folder.RenameFolder(dir.File("record"), dir.File("moved"))) << "a file is no folder";

  // A folder replaces an empty one in one step.
  std::filesystem::create_directories(dir.File("last"));
  EXPECT_TRUE(folder.RenameFolder(dir.File("set"), dir.File("last")));
  EXPECT_TRUE(std::filesystem::is_directory(dir.File("last/inner")));
  EXPECT_FALSE(std::filesystem::exists(dir.File("set")));
}

}  // namespace
