// The child that Tiklim's Windows tests run: what it does is its first argument.
//   loop       runs until it is ended
//   args FILE  writes its raw command line to FILE, then exits with status 3
//   spawn FILE starts a copy of itself looping (asking to leave Tiklim's job), writes that
//              copy's process id to FILE, then loops
//   clear FILE clears the console after Tiklim's first showing of the seconds (at 1 s), waits
//              past the next one and writes the characters of the window's last two cells to
//              FILE: what Tiklim has drawn there since
#include <windows.h>

#include <cwchar>
#include <string>

namespace {

void WriteTo(const wchar_t* name, const std::wstring& text) {
  HANDLE file = CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size() * sizeof(wchar_t)), &written,
            nullptr);
  CloseHandle(file);
}

[[noreturn]] void Loop() {
  for (;;) {
  }
}

// A copy of this program that loops; one that may leave the job if the job lets it.
DWORD StartLoopingCopy() {
  wchar_t own[MAX_PATH];
  GetModuleFileNameW(nullptr, own, MAX_PATH);
  std::wstring line = std::wstring(L"\"") + own + L"\" loop";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info;
  if (!CreateProcessW(own, line.data(), nullptr, nullptr, FALSE, CREATE_BREAKAWAY_FROM_JOB, nullptr,
                      nullptr, &startup, &info) &&
      !CreateProcessW(own, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &info)) {
    return 0;
  }
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return info.dwProcessId;
}

// Blanks every cell of the console's screen buffer, as a program clearing the screen does.
void ClearConsole(HANDLE console) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(console, &info)) return;
  DWORD cells = static_cast<DWORD>(info.dwSize.X) * info.dwSize.Y;
  DWORD done;
  FillConsoleOutputCharacterW(console, L' ', cells, {0, 0}, &done);
  FillConsoleOutputAttribute(console, 0x07, cells, {0, 0}, &done);
}

std::wstring LastTwoCells(HANDLE console) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(console, &info)) return L"";
  wchar_t text[2] = {};
  DWORD done = 0;
  COORD place = {static_cast<SHORT>(info.srWindow.Right - 1), info.srWindow.Bottom};
  ReadConsoleOutputCharacterW(console, text, 2, place, &done);
  return std::wstring(text, done);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring mode = argc > 1 ? argv[1] : L"";
  if (mode == L"loop") Loop();
  if (mode == L"args" && argc > 2) {
    WriteTo(argv[2], GetCommandLineW());
    return 3;
  }
  if (mode == L"spawn" && argc > 2) {
    WriteTo(argv[2], std::to_wstring(StartLoopingCopy()));
    Loop();
  }
  if (mode == L"clear" && argc > 2) {
    HANDLE console =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    Sleep(1300);
    ClearConsole(console);
    Sleep(1200);
    WriteTo(argv[2], LastTwoCells(console));
    return 0;
  }
  return 1;
}
