// Runs code that ends the program in a child process and captures its standard output. Windows
// cannot fork, so the child is this test binary again, running the same test: the capture that
// the parent is at, counted from the test's start, runs its body there; the ones before it pass
// it by.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "common/program.h"
#include "testing/stop_capture.h"

namespace {

// Set in the child to the number of the capture whose body it runs, and to this process, whose
// sandboxes the child takes over (sandbox_win32.cc).
constexpr wchar_t kCaptureVariable[] = L"KIT_STOP_CAPTURE";
constexpr wchar_t kOwnerVariable[] = L"KIT_SANDBOX_OWNER";

// The number of this capture within the running test, from 1.
int CaptureNumber() {
  static std::string test;
  static int number = 0;
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  if (name != test) {
    test = name;
    number = 0;
  }
  return ++number;
}

int CaptureInChild() {
  wchar_t value[16];
  DWORD length = GetEnvironmentVariableW(kCaptureVariable, value, 16);
  return length > 0 && length < 16 ? _wtoi(value) : 0;
}

// In the child: what the test framework wrote to standard output so far is dropped and it
// writes nothing more, so the file holds what the body writes and nothing else.
[[noreturn]] void RunBody(const std::function<void()>& body) {
  fflush(stdout);
  testing::TestEventListeners& listeners = testing::UnitTest::GetInstance()->listeners();
  delete listeners.Release(listeners.default_result_printer());
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  LARGE_INTEGER start = {};
  SetFilePointerEx(out, start, nullptr, FILE_BEGIN);
  SetEndOfFile(out);
  // Standard output is a disk file: its text is buffered as the program would buffer it.
  BindName(StdOut, "");
  OpenForCreate(StdOut);
  body();
  ExitProcess(254);  // The body was to end the program.
}

}  // namespace

CapturedStop CaptureStop(const std::function<void()>& body) {
  int number = CaptureNumber();
  int in_child = CaptureInChild();
  if (in_child == number) RunBody(body);
  CapturedStop result;
  if (in_child != 0) return result;  // A capture before the child's own.

  wchar_t own[MAX_PATH];
  GetModuleFileNameW(nullptr, own, MAX_PATH);
  wchar_t temp_dir[MAX_PATH], path[MAX_PATH];
  GetTempPathW(MAX_PATH, temp_dir);
  if (GetTempFileNameW(temp_dir, L"kit", 0, path) == 0) return result;
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE out = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE null =
      CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, 0, &inherit, OPEN_EXISTING, 0, nullptr);
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  std::string filter =
      std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  std::wstring line =
      L"\"" + std::wstring(own) + L"\" " + std::wstring(filter.begin(), filter.end());
  SetEnvironmentVariableW(kCaptureVariable, std::to_wstring(number).c_str());
  SetEnvironmentVariableW(kOwnerVariable, std::to_wstring(GetCurrentProcessId()).c_str());
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = null;
  startup.hStdOutput = out;
  startup.hStdError = null;
  PROCESS_INFORMATION child;
  BOOL started = CreateProcessW(own, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                &startup, &child);
  SetEnvironmentVariableW(kCaptureVariable, nullptr);
  SetEnvironmentVariableW(kOwnerVariable, nullptr);
  CloseHandle(out);
  CloseHandle(null);
  if (started) {
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(child.hProcess, &status);
    result.status = static_cast<int>(status);
    CloseHandle(child.hProcess);
    CloseHandle(child.hThread);
    std::ifstream file(path, std::ios::binary);
    result.output.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  DeleteFileW(path);
  return result;
}
