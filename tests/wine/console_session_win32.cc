// A console session for Tiklim.exe, run on a terminal under Wine (console_test.sh): Tiklim runs
// a child that starts a looping copy of itself, under a budget of 10 seconds, and the session
// sends Ctrl-C to the console after 1.5 s. It prints Tiklim's exit status and whether the copy
// survived.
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

}  // namespace

int main() {
  SetConsoleCtrlHandler(IgnoreControl, TRUE);
  wchar_t line[] = L"Tiklim.exe 10 tiklim_test_child.exe spawn copy";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION tiklim;
  if (!CreateProcessW(nullptr, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &tiklim)) {
    printf("cannot start Tiklim: %lu\n", GetLastError());
    return 1;
  }
  Sleep(1500);
  GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
  if (WaitForSingleObject(tiklim.hProcess, 5000) != WAIT_OBJECT_0) {
    printf("Tiklim still runs\n");
    TerminateProcess(tiklim.hProcess, 1);
    return 1;
  }
  DWORD status = 0;
  GetExitCodeProcess(tiklim.hProcess, &status);
  DWORD copy = CopyLeftByChild();
  HANDLE survivor = copy ? OpenProcess(SYNCHRONIZE, FALSE, copy) : nullptr;
  bool alive = survivor && WaitForSingleObject(survivor, 0) == WAIT_TIMEOUT;
  // No blanks: Wine draws a blank as a cursor move.
  printf("\nstatus=%lu;copy=%s;survivor=%s\n", status, copy ? "started" : "none",
         alive ? "alive" : "none");
  return 0;
}
