// Tiklim end to end on Windows: real runs of Tiklim.exe over a child program of the tests'
// own (testing/tiklim_test_child_win32.cc), copied into the sandbox.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "testing/sandbox.h"

namespace {

using testing_support::ProgramPath;
using testing_support::RunResult;
using testing_support::Sandbox;

class TiklimWin32Test : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::copy_file(ProgramPath("tiklim_test_child"), sandbox_.Path("child.exe"));
  }
  RunResult Run(const std::vector<std::string>& args) { return sandbox_.Run("Tiklim", args); }
  std::wstring ReadWide(const std::string& name) {
    std::string bytes = sandbox_.Read(name);
    return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()),
                        bytes.size() / sizeof(wchar_t));
  }

  Sandbox sandbox_;
};

TEST_F(TiklimWin32Test, ChildThatNeverEndsIsLoggedWithTheWholeBudget) {
  EXPECT_EQ(0, Run({"5T", "child.exe", "loop"}).status);
  EXPECT_EQ(0, Run({"1", "child.exe", "loop"}).status);
  EXPECT_EQ("5\r\n18\r\n", sandbox_.Read("Tiklim.Txt"));
}

TEST_F(TiklimWin32Test, ChildGetsTheTailAsTypedAndItsEndIsNotLookedAt) {
  // A budget that outlasts the start of a process under Wine, which takes a few ticks.
  RunResult run = Run({"5", "child.exe", "args", "line", "\"a", "b\"", "/x:y"});
  EXPECT_EQ(0, run.status);
  EXPECT_EQ(L"\"child.exe\" args line \"a b\" /x:y ", ReadWide("line"));
  EXPECT_TRUE(sandbox_.Exists("Tiklim.Txt"));
}

TEST_F(TiklimWin32Test, TheNameIsTakenAsTyped) {
  // No extension is added, and the path is not searched: cmd.exe is on it, not here.
  EXPECT_EQ(0, Run({"5", "child", "args", "line"}).status);
  EXPECT_EQ(0, Run({"5", "missing.exe", "args", "line"}).status);
  EXPECT_EQ(0, Run({"5", "cmd.exe", "/c", "echo", "x>line"}).status);
  EXPECT_FALSE(sandbox_.Exists("line"));
  // A program that did not start took no time.
  EXPECT_EQ("0\r\n0\r\n0\r\n", sandbox_.Read("Tiklim.Txt"));
}

TEST_F(TiklimWin32Test, NothingTheChildStartedSurvives) {
  // A budget that outlasts the start of two processes under Wine: on a wineserver just started,
  // they took more than 3 ticks, and the copy was never made.
  EXPECT_EQ(0, Run({"2", "child.exe", "spawn", "copy"}).status);
  EXPECT_EQ("36\r\n", sandbox_.Read("Tiklim.Txt"));
  std::wstring copy_text = ReadWide("copy");
  DWORD copy = copy_text.empty() ? 0 : std::stoul(copy_text);
  ASSERT_NE(0u, copy);
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, copy);
  // Gone, or ended and waiting only for its last handle to close.
  if (process) {
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process, 0));
    CloseHandle(process);
  }
}

TEST_F(TiklimWin32Test, TiklimKilledTakesEverythingItStartedWithIt) {
  std::wstring tiklim = std::filesystem::path(ProgramPath("Tiklim")).wstring();
  std::wstring line = L"\"" + tiklim + L"\" 100 child.exe spawn copy";
  std::wstring dir = std::filesystem::path(sandbox_.dir()).wstring();
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION run;
  ASSERT_TRUE(CreateProcessW(tiklim.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                             dir.c_str(), &startup, &run));
  // The copy's id is written once the child has started it.
  for (int i = 0; i < 1000 && ReadWide("copy").empty(); ++i) Sleep(10);
  std::wstring copy_text = ReadWide("copy");
  ASSERT_FALSE(copy_text.empty());
  HANDLE copy = OpenProcess(SYNCHRONIZE, FALSE, std::stoul(copy_text));
  ASSERT_NE(nullptr, copy);
  TerminateProcess(run.hProcess, 9);
  WaitForSingleObject(run.hProcess, INFINITE);
  // The job's last handle went with Tiklim, and the job ended the tree.
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(copy, 10000));
  CloseHandle(copy);
  CloseHandle(run.hThread);
  CloseHandle(run.hProcess);
}

}  // namespace
