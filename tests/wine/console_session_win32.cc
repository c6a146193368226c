// A console session, run on a terminal under Wine (console_test.sh). First Tiklim runs a child
// that starts a looping copy of itself, under a budget of 10 seconds; then Vercomp reads a
// solution file that is a pipe kept open and empty, so its read blocks. Each time the session
// sends Ctrl-C to the console after 1.5 s, and prints the exit status (and whether the copy
// survived).
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

// The session stays: Ctrl-C is for Tiklim and its children.
BOOL WINAPI IgnoreControl(DWORD) { return TRUE; }

DWORD CopyLeftByChild() {
  std::ifstream file("copy", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::wstring text(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / 2);
  return text.empty() ? 0 : std::stoul(text);
}

// Runs `line`, sends Ctrl-C to the console after 1.5 s, and gives the exit status; 0 when the
// program did not end within 5 s more.
DWORD StatusAfterCtrlC(std::wstring line) {
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION program;
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &program)) {
    return 0;
  }
  Sleep(1500);
  GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
  DWORD status = 0;
  if (WaitForSingleObject(program.hProcess, 5000) == WAIT_OBJECT_0) {
    GetExitCodeProcess(program.hProcess, &status);
  } else {
    TerminateProcess(program.hProcess, 1);
  }
  CloseHandle(program.hThread);
  CloseHandle(program.hProcess);
  return status;
}

}  // namespace

int main() {
  SetConsoleCtrlHandler(IgnoreControl, TRUE);
  DWORD status = StatusAfterCtrlC(L"Tiklim.exe 10 tiklim_test_child.exe spawn copy");
  DWORD copy = CopyLeftByChild();
  HANDLE survivor = copy ? OpenProcess(SYNCHRONIZE, FALSE, copy) : nullptr;
  bool alive = survivor && WaitForSingleObject(survivor, 0) == WAIT_TIMEOUT;
  // No blanks: Wine draws a blank as a cursor move.
  printf("\nstatus=%lu;copy=%s;survivor=%s\n", status, copy ? "started" : "none",
         alive ? "alive" : "none");

  std::ofstream("ref") << "1";
  const wchar_t kPipe[] = L"\\\\.\\pipe\\kit-console-session";
  HANDLE pipe = CreateNamedPipeW(kPipe, PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE, 1, 0, 0, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) return 1;
  status = StatusAfterCtrlC(std::wstring(L"Vercomp.exe ") + kPipe + L" ref score 1");
  printf("\nvercomp=%lu\n", status);
  CloseHandle(pipe);
  return 0;
}
