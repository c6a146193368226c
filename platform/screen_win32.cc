// The colour text screen on the console: each cell stored to is written at the same distance
// from the console window's bottom-right corner as from the screen's, so row 24, columns 78 and
// 79 are the window's last row and its last two columns. The PC's attribute bytes are the
// console's own. Never drawn through standard output, and not at all without a console.
#include <windows.h>

#include "platform/machine.h"
#include "platform/real_memory.h"
#include "platform/win32_support.h"

namespace dos {
namespace {

HANDLE console = INVALID_HANDLE_VALUE;

void PutCell(const SMALL_RECT& window, int cell, uint8_t character, uint8_t attribute) {
  int rows_up = kScreenRows - 1 - cell / kScreenColumns;
  int columns_left = kScreenColumns - 1 - cell % kScreenColumns;
  COORD place = {static_cast<SHORT>(window.Right - columns_left),
                 static_cast<SHORT>(window.Bottom - rows_up)};
  if (place.X < window.Left || place.Y < window.Top) return;  // Outside a small window.
  char text = character >= 0x20 && character < 0x7F ? static_cast<char>(character) : ' ';
  WORD colour = attribute;
  DWORD done;
  WriteConsoleOutputCharacterA(console, &text, 1, place, &done);
  WriteConsoleOutputAttribute(console, &colour, 1, place, &done);
}

}  // namespace

HANDLE ConsoleScreen() { return console; }

void OpenTerminal() {
  if (console != INVALID_HANDLE_VALUE) return;
  // The console's screen even when standard output is redirected; none without a console.
  console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

void ShowScreenChanges() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  bool drawable = console != INVALID_HANDLE_VALUE && GetConsoleScreenBufferInfo(console, &info);
  for (int cell = 0; cell < kScreenBytes / 2; ++cell) {
    // Drawn whether or not its bytes changed: the child may have cleared the console meanwhile.
    if (!TakeScreenCellStored(cell) || !drawable) continue;
    uint8_t character = PeekByte(kColourTextSegment, static_cast<uint16_t>(2 * cell));
    uint8_t attribute = PeekByte(kColourTextSegment, static_cast<uint16_t>(2 * cell + 1));
    PutCell(info.srWindow, cell, character, attribute);
  }
}

}  // namespace dos
