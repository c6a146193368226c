// What the Win32 side of the DOS layer shares between its files: the DOS code for a Win32 error,
// the Ctrl-Break request that the console control handler leaves for the next DOS call, and the
// console the screen is drawn on. Included only by files in platform/.
#ifndef PLATFORM_WIN32_SUPPORT_H_
#define PLATFORM_WIN32_SUPPORT_H_

#include <windows.h>

#include <cstdint>
#include <string>

namespace dos {

// The DOS error code for `err`, the GetLastError of the failing call `function` (the INT 21h
// function number). Codes below 19 are the DOS codes themselves; device errors (19 to 31 and
// their Win32 relatives) go through the critical-error handler (INT 24h), whose answer is the
// code.
uint16_t DosErrorFromWin32(uint8_t function, DWORD err);

// A name as the program holds it (bytes in the console's code page, as `chcp` sets it; the OEM
// code page when the process has no console) in the UTF-16 the Win32 calls take, and back.
std::wstring WideName(const char* name);
std::string NarrowText(const wchar_t* text, size_t length);

// An event set with every Ctrl-C or Ctrl-Break request, for a wait to end on.
HANDLE BreakEvent();

// Notes the standard handles (0 to 2), the null device for any that came closed, and which of
// them lead to disk files.
void InitStandardHandles();

// The Win32 handles of DOS handles 0 to 2, for a child to inherit; null when not connected.
HANDLE StandardHandle(uint16_t handle);

// The console's screen buffer once OpenTerminal has opened it (not inherited);
// INVALID_HANDLE_VALUE when the process has no console.
HANDLE ConsoleScreen();

}  // namespace dos

#endif  // PLATFORM_WIN32_SUPPORT_H_
