// The program services over Win32: the program segment prefix from the raw command line, the
// console control events and exceptions that enter the interrupt vectors, character output and
// the end of the process.
#include <windows.h>

#include <atomic>
#include <string>

#include "platform/dos.h"
#include "platform/interrupts.h"
#include "platform/machine.h"
#include "platform/win32_support.h"

namespace dos {
namespace {

std::string command_tail;
std::atomic<bool> break_requested{false};
HANDLE break_event = nullptr;
// The thread that runs the program, whose blocked call a Ctrl-Break cancels.
HANDLE main_thread = nullptr;

// The command line after the program name, which Windows leaves as typed: the name ends at
// its closing quote when it starts with one, else at the first blank or tab; the blanks after
// it are not part of the tail.
size_t TailStart(std::wstring_view line) {
  size_t i = 0;
  if (!line.empty() && line[0] == L'"') {
    size_t close = line.find(L'"', 1);
    i = close == std::wstring_view::npos ? line.size() : close + 1;
  }
  while (i < line.size() && line[i] != L' ' && line[i] != L'\t') ++i;
  while (i < line.size() && (line[i] == L' ' || line[i] == L'\t')) ++i;
  return i;
}

// Entered on a thread of its own: the request waits for the next DOS call, and a call blocked
// in the meantime is cancelled so that the request is not left waiting on it.
BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  break_requested.store(true);
  SetEvent(break_event);
  CancelSynchronousIo(main_thread);
  return TRUE;
}

LONG WINAPI OnException(EXCEPTION_POINTERS* info) {
  DWORD code = info->ExceptionRecord->ExceptionCode;
  if (code == EXCEPTION_INT_DIVIDE_BY_ZERO || code == EXCEPTION_INT_OVERFLOW) {
    Registers regs;
    RaiseInterrupt(kDivideErrorVector, regs);
  }
  // A handler that returns cannot resume the faulting division: the process ends as it would.
  return EXCEPTION_CONTINUE_SEARCH;
}

void InstallEventHandlers() {
  break_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &main_thread, 0,
                  FALSE, DUPLICATE_SAME_ACCESS);
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
  AddVectoredExceptionHandler(1, OnException);
  // A missing disk is a critical error for the program to answer, not a dialog box.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

// The console's code page, which `chcp` sets; the OEM code page without a console.
UINT NameCodePage() {
  UINT code_page = GetConsoleCP();
  return code_page != 0 ? code_page : CP_OEMCP;
}

}  // namespace

std::wstring WideName(const char* name) {
  UINT code_page = NameCodePage();
  int length = MultiByteToWideChar(code_page, 0, name, -1, nullptr, 0);
  std::wstring wide(length > 0 ? length : 1, L'\0');
  if (length > 0) MultiByteToWideChar(code_page, 0, name, -1, wide.data(), length);
  wide.pop_back();  // The terminating null.
  return wide;
}

std::string NarrowText(const wchar_t* text, size_t length) {
  if (length == 0) return {};
  UINT code_page = NameCodePage();
  int size = static_cast<int>(length);
  int bytes = WideCharToMultiByte(code_page, 0, text, size, nullptr, 0, nullptr, nullptr);
  std::string narrow(bytes > 0 ? bytes : 0, '\0');
  if (bytes > 0) {
    WideCharToMultiByte(code_page, 0, text, size, narrow.data(), bytes, nullptr, nullptr);
  }
  return narrow;
}

void LoadProgram(int /*argc*/, char** /*argv*/) {
  std::wstring_view line = GetCommandLineW();
  size_t start = TailStart(line);
  command_tail = NarrowText(line.data() + start, line.size() - start);
  InitStandardHandles();
  InstallDefaultVectors();
  InstallEventHandlers();
}

std::string_view CommandTail() { return command_tail; }

bool TakeBreakRequest() {
  if (!break_requested.exchange(false)) return false;
  ResetEvent(break_event);
  return true;
}

HANDLE BreakEvent() { return break_event; }

void DosCharOut(uint8_t ch) {
  HANDLE out = StandardHandle(1);
  DWORD written;
  if (out) WriteFile(out, &ch, 1, &written, nullptr);
}

void DosExit(uint8_t code) { ExitProcess(code); }

}  // namespace dos
