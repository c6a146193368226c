// The line-end test over a TextFile's 128-byte buffer.
#include "common/line_reader.h"

#include "platform/dos.h"

namespace {

constexpr uint8_t kCtrlZ = 0x1A;
constexpr uint8_t kCR = 0x0D;
constexpr uint8_t kLF = 0x0A;

// Refills an empty buffer as every reader of the text file does, keeping the zero byte after
// the data that the number reader relies on; false at the end of the data or on a read error.
bool Refill(TextFile& file) {
  uint16_t count = 0;
  uint16_t error = dos::DosRead(file.handle, file.buffer, kTextBufferSize, &count);
  file.position = 0;
  file.end = error ? 0 : count;
  file.buffer[file.end] = 0;
  if (error != 0 && PendingIoError() == 0) SetIoError(error);
  return file.end > 0;
}

}  // namespace

bool AtLineEnd(TextFile& file) {
  if (PendingIoError() != 0) return true;
  if (file.state != FileState::kReading) {
    SetIoError(kNotOpenForInput);
    return true;
  }
  for (;;) {
    if (file.position == file.end && !Refill(file)) return true;
    uint8_t c = file.buffer[file.position];
    if (c == kCR || c == kLF || c == kCtrlZ) return true;
    if (c > 0x20) return false;
    ++file.position;
  }
}
