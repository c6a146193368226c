// The number reader and writer over a TextFile's 128-byte buffer.
#include "common/text_file.h"

#include <algorithm>
#include <cstring>

#include "common/numbers.h"
#include "platform/dos.h"

namespace {

constexpr uint8_t kCtrlZ = 0x1A;
constexpr uint8_t kCR = 0x0D;
constexpr uint8_t kLF = 0x0A;

uint16_t pending_io_error = 0;

void NoteIoError(uint16_t code) {
  if (pending_io_error == 0) pending_io_error = code;
}

// The entry rule of every reader: nothing is read while an error is pending.
bool ReaderRefused(TextFile& file) {
  if (pending_io_error != 0) return true;
  if (file.state != FileState::kReading) {
    pending_io_error = kNotOpenForInput;
    return true;
  }
  return false;
}

bool WriterRefused(TextFile& file) {
  if (pending_io_error != 0) return true;
  if (file.state != FileState::kWriting) {
    pending_io_error = kNotOpenForOutput;
    return true;
  }
  return false;
}

// Refills an empty buffer; false at the physical end of the data or on a read error, which then
// looks like the end.
bool Refill(TextFile& file) {
  uint16_t count = 0;
  uint16_t error = dos::DosRead(file.handle, file.buffer, kTextBufferSize, &count);
  file.position = 0;
  file.end = error ? 0 : count;
  file.buffer[file.end] = 0;  // A separator: a scan for digits stops at the end of the data.
  if (error) NoteIoError(error);
  return file.end > 0;
}

// True with a byte at the position, refilling as needed.
inline bool HaveByte(TextFile& file) { return file.position < file.end || Refill(file); }

inline bool IsSeparator(uint8_t c) { return c <= 0x20 && c != kCtrlZ; }

// Stores bytes in the buffer, writing it out whenever it fills.
void PutBytes(TextFile& file, const uint8_t* bytes, size_t count) {
  while (count > 0 && pending_io_error == 0) {
    size_t room = kTextBufferSize - file.position;
    size_t n = std::min(room, count);
    memcpy(file.buffer + file.position, bytes, n);
    file.position = static_cast<uint16_t>(file.position + n);
    bytes += n;
    count -= n;
    if (file.position == kTextBufferSize) WriteOutBuffer(file);
  }
}

void PutBlanks(TextFile& file, int count) {
  static const uint8_t kBlanks[16] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                      ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  while (count > 0) {
    int n = std::min(count, 16);
    PutBytes(file, kBlanks, static_cast<size_t>(n));
    count -= n;
  }
}

void PutAligned(TextFile& file, const uint8_t* bytes, size_t count, int16_t width) {
  if (WriterRefused(file)) return;
  if (width > 0 && static_cast<size_t>(width) > count) {
    PutBlanks(file, width - static_cast<int>(count));
  }
  PutBytes(file, bytes, count);
}

}  // namespace

uint16_t TakeIoError() {
  uint16_t code = pending_io_error;
  pending_io_error = 0;
  return code;
}

uint16_t PendingIoError() { return pending_io_error; }

void SetIoError(uint16_t code) { pending_io_error = code; }

namespace {

enum class FastToken { kValue, kMalformed, kOther, kAtBufferEnd };

// The common token, an optional minus and decimal digits lying wholly in the buffer, read
// eight bytes at a time without collecting it. Anything else is left to the general path
// (kOther), untouched.
FastToken ReadPlainDecimal(TextFile& file, int32_t* value) {
  const uint8_t* token = file.buffer + file.position;
  bool negative = *token == '-';
  const uint8_t* digits = token + negative;
  DecimalRun run = ScanDecimalDigits(digits);
  const uint8_t* p = run.end;
  uint64_t magnitude = run.magnitude;
  const uint8_t* end = file.buffer + file.end;
  if (p == end) return FastToken::kAtBufferEnd;
  if (p == digits || *p > 0x20) return FastToken::kOther;
  file.position = static_cast<uint16_t>(p - file.buffer);
  if (magnitude > (negative ? 0x80000000u : 0x7FFFFFFFu)) return FastToken::kMalformed;
  *value = negative ? static_cast<int32_t>(0u - static_cast<uint32_t>(magnitude))
                    : static_cast<int32_t>(magnitude);
  return FastToken::kValue;
}

// Any token, collected whole across refills and converted. Kept out of line so that the common
// case stays small.
[[gnu::noinline]] int32_t ReadAnyToken(TextFile& file) {
  TokenText token;
  while (HaveByte(file)) {
    uint8_t c = file.buffer[file.position];
    if (c <= 0x20) break;  // A separator or a Ctrl-Z ends the token.
    token.Add(c);
    ++file.position;
  }
  int32_t value = 0;
  if (!token.Value(&value)) {
    NoteIoError(kInvalidNumberFormat);
    return 0;
  }
  return value;
}

// Moves the unread bytes to the front of the buffer and fills the rest, so that a token cut by
// the buffer's end lies whole in it. The reader would read on at this point in any case.
bool RefillKeepingTail(TextFile& file) {
  uint16_t tail = file.end - file.position;
  if (file.position == 0) return false;
  memmove(file.buffer, file.buffer + file.position, tail);
  uint16_t count = 0;
  uint16_t error = dos::DosRead(file.handle, file.buffer + tail, kTextBufferSize - tail, &count);
  file.position = 0;
  file.end = static_cast<uint16_t>(tail + (error ? 0 : count));
  file.buffer[file.end] = 0;
  if (error) NoteIoError(error);
  return error == 0 && count > 0;
}

}  // namespace

int32_t NumberToken(TextFile& file) {
  if (ReaderRefused(file)) return 0;
  for (;;) {
    if (!HaveByte(file)) return 0;
    uint8_t c = file.buffer[file.position];
    if (!IsSeparator(c)) {
      if (c == kCtrlZ) return 0;
      break;
    }
    ++file.position;
  }
  int32_t value = 0;
  FastToken fast = ReadPlainDecimal(file, &value);
  if (fast == FastToken::kAtBufferEnd && RefillKeepingTail(file)) {
    fast = ReadPlainDecimal(file, &value);
  }
  if (fast == FastToken::kValue) return value;
  if (fast == FastToken::kMalformed) {
    NoteIoError(kInvalidNumberFormat);
    return 0;
  }
  return ReadAnyToken(file);
}

bool AtDataEnd(TextFile& file) {
  if (ReaderRefused(file)) return true;
  for (;;) {
    if (!HaveByte(file)) return true;
    uint8_t c = file.buffer[file.position];
    if (c == kCtrlZ) return true;
    if (c > 0x20) return false;
    ++file.position;
  }
}

bool AtLineEnd(TextFile& file) {
  if (ReaderRefused(file)) return true;
  for (;;) {
    if (!HaveByte(file)) return true;
    uint8_t c = file.buffer[file.position];
    if (c == kCR || c == kLF || c == kCtrlZ) return true;
    if (c > 0x20) return false;
    ++file.position;
  }
}

void SkipLine(TextFile& file) {
  if (ReaderRefused(file)) return;
  while (HaveByte(file)) {
    uint8_t c = file.buffer[file.position];
    if (c == kCtrlZ) return;
    ++file.position;
    if (c == kLF) return;
    if (c == kCR) {
      if (HaveByte(file) && file.buffer[file.position] == kLF) ++file.position;
      return;
    }
  }
}

void WriteNumber(TextFile& file, int32_t value, int16_t width) {
  uint8_t digits[11];
  size_t start = sizeof digits;
  int64_t magnitude = value < 0 ? -int64_t{value} : int64_t{value};
  do {
    digits[--start] = static_cast<uint8_t>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) digits[--start] = '-';
  PutAligned(file, digits + start, sizeof digits - start, width);
}

void WriteText(TextFile& file, std::string_view text, int16_t width) {
  PutAligned(file, reinterpret_cast<const uint8_t*>(text.data()), text.size(), width);
}

void WriteChar(TextFile& file, char ch, int16_t width) {
  uint8_t byte = static_cast<uint8_t>(ch);
  PutAligned(file, &byte, 1, width);
}

void WriteLineEnd(TextFile& file) {
  static const uint8_t kLineEnd[2] = {kCR, kLF};
  if (WriterRefused(file)) return;
  PutBytes(file, kLineEnd, 2);
  if (file.kind == FileKind::kDevice && pending_io_error == 0) WriteOutBuffer(file);
}

void WriteOutBuffer(TextFile& file) {
  uint16_t count = file.position;
  file.position = 0;
  if (count == 0) return;
  uint16_t written = 0;
  uint16_t error = dos::DosWrite(file.handle, file.buffer, count, &written);
  if (error == 0 && file.kind == FileKind::kDisk && written < count) error = kDiskWriteError;
  if (error != 0) pending_io_error = error;
}
