// A console session, run on a terminal under Wine (console_test.sh). First Tiklim runs a child
// that starts a looping copy of itself, under a budget of 10 seconds; then Vercomp reads a
// solution file that is a pipe kept open and empty, so its read blocks. Each time the session
// sends Ctrl-C to the console after 1.5 s, and prints the exit status (and whether the copy
// survived). Then Tiklim runs a child that clears the console and reports what Tiklim drew
// since in the window's last two cells, and Vercomp, after `chcp 866`, is given a Cyrillic
// file name; the session prints both.
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

// The session stays: Ctrl-C is for Tiklim and its children.
BOOL WINAPI IgnoreControl(DWORD) { return TRUE; }

// The UTF-16 text a child wrote to `name`.
std::wstring WideTextOf(const char* name) {
  std::ifstream file(name, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / 2);
}

DWORD CopyLeftByChild() {
  std::wstring text = WideTextOf("copy");
  return text.empty() ? 0 : std::stoul(text);
}

// What a run that could not start, or did not end in time, gives as its status.
constexpr DWORD kNoStatus = 0xFFFF;

// Runs `line`, sends Ctrl-C to the console `ctrl_c_after` ms after the start (none for 0), and
// gives the exit status once it has ended, within `wait` ms more; kNoStatus when it did not (it
// is then ended) or could not start.
DWORD StatusOf(std::wstring line, DWORD ctrl_c_after, DWORD wait) {
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION program;
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &program)) {
    return kNoStatus;
  }
  if (ctrl_c_after > 0) {
    Sleep(ctrl_c_after);
    GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
  }
  DWORD status = kNoStatus;
  if (WaitForSingleObject(program.hProcess, wait) == WAIT_OBJECT_0) {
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
  DWORD status = StatusOf(L"Tiklim.exe 10 tiklim_test_child.exe spawn copy", 1500, 5000);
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
  status = StatusOf(std::wstring(L"Vercomp.exe ") + kPipe + L" ref score 1", 1500, 5000);
  printf("\nvercomp=%lu\n", status);
  CloseHandle(pipe);

  StatusOf(L"Tiklim.exe 5 tiklim_test_child.exe clear cells", 0, 20000);
  std::wstring cells = WideTextOf("cells");
  printf("\ncells=%ls\n", cells.c_str());

  // The small zhe is one byte, A6h, in code page 866, and none in the OEM code page of Wine's
  // default locale.
  std::ofstream("ref7") << "7";
  HANDLE named = CreateFileW(L"\u0436.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written;
  WriteFile(named, "7", 1, &written, nullptr);
  CloseHandle(named);
  UINT saved = GetConsoleCP();
  SetConsoleCP(866);
  status = StatusOf(L"Vercomp.exe \u0436.txt ref7 score7 1", 0, 20000);
  SetConsoleCP(saved);
  printf("\ncodepage=%lu\n", status);
  return 0;
}
