// The colour text screen on the controlling terminal: each changed cell is drawn at the same
// distance from the terminal's bottom-right corner as from the screen's, so row 24, columns 78
// and 79 are the terminal's last row and its last two columns. Never drawn on standard output.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/machine.h"
#include "platform/posix_support.h"
#include "platform/real_memory.h"

namespace dos {
namespace {

int terminal = -1;
// The screen as last sent to the terminal.
uint8_t shown[kScreenBytes];

// The ANSI colour number of each of the PC's eight base colours.
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The longest text of one cell: cursor moves, colours, the character, the resets.
constexpr size_t kMaxCellText = 48;

// The text of the changes is built in a fixed buffer: the handler allocates nothing.
struct Output {
  char bytes[size_t{kScreenRows} * kScreenColumns * kMaxCellText];
  size_t length = 0;
  void Put(const char* text) {
    while (*text) bytes[length++] = *text++;
  }
  void PutNumber(int value) {
    char digits[12];
    int n = 0;
    do digits[n++] = static_cast<char>('0' + value % 10);
    while ((value /= 10) != 0);
    while (n > 0) bytes[length++] = digits[--n];
  }
};

Output output;

void PutCell(int cell, uint8_t character, uint8_t attribute) {
  int rows_up = kScreenRows - 1 - cell / kScreenColumns;
  int columns_left = kScreenColumns - 1 - cell % kScreenColumns;
  output.Put("\0337\033[999;999H");  // Save the cursor; go to the bottom-right corner.
  if (rows_up > 0) {
    output.Put("\033[");
    output.PutNumber(rows_up);
    output.Put("A");
  }
  if (columns_left > 0) {
    output.Put("\033[");
    output.PutNumber(columns_left);
    output.Put("D");
  }
  int foreground = kAnsiColour[attribute & 7] + ((attribute & 8) ? 90 : 30);
  output.Put("\033[0;");
  output.PutNumber(foreground);
  output.Put(";");
  output.PutNumber(kAnsiColour[(attribute >> 4) & 7] + 40);
  output.Put("m");
  char text[2] = {character >= 0x20 && character < 0x7F ? static_cast<char>(character) : ' ', 0};
  output.Put(text);
  output.Put("\033[0m\0338");  // Plain attributes; the cursor back.
}

void WriteAll(const char* bytes, size_t length) {
  while (length > 0) {
    ssize_t n = write(terminal, bytes, length);
    if (n < 0 && errno == EINTR) continue;  // Retry
    if (n <= 0) return;
    bytes += n;
    length -= static_cast<size_t>(n);
  }
}

}  // namespace

int TerminalDescriptor() { return terminal; }

void OpenTerminal() {
  if (terminal < 0) terminal = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
}

void ShowScreenChanges() {
  output.length = 0;
  for (int cell = 0; cell < kScreenBytes / 2; ++cell) {
    uint8_t character = PeekByte(kColourTextSegment, static_cast<uint16_t>(2 * cell));
    uint8_t attribute = PeekByte(kColourTextSegment, static_cast<uint16_t>(2 * cell + 1));
    size_t at = 2 * static_cast<size_t>(cell);
    if (character == shown[at] && attribute == shown[at + 1]) continue;
    shown[at] = character;
    shown[at + 1] = attribute;
    if (terminal >= 0) PutCell(cell, character, attribute);
  }
  if (output.length > 0) WriteAll(output.bytes, output.length);
}

}  // namespace dos
