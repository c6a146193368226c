// The text-file record every program reads and writes through, the number reader and writer,
// and the program-wide pending I/O error.
//
// Text is 8-bit bytes with no code page. A number is a run of bytes from 21h to FFh between
// separators (00h to 20h except 1Ah); a Ctrl-Z (1Ah) ends the data and is never consumed; a line
// ends at CR LF, at a CR alone or at an LF alone, and is written as CR LF.
//
// Reads and writes are grouped into statements: one or more reads or writes on one file, then
// CheckIo (program.h) or TakeIoError. The first failure in a statement becomes the pending I/O
// error; while it is set every read gives its empty result and every write does nothing.
#ifndef COMMON_TEXT_FILE_H_
#define COMMON_TEXT_FILE_H_

#include <cstdint>
#include <string>
#include <string_view>

enum class FileState : uint8_t { kUnbound, kClosed, kReading, kWriting };
enum class FileKind : uint8_t { kDisk, kDevice };

inline constexpr uint16_t kTextBufferSize = 128;
// Bytes past the buffer's end: a sentinel after the data read, and room for the number reader
// to look at eight bytes at a time.
inline constexpr uint16_t kTextBufferSlack = 8;

// One text file of a program. Opened, closed and bound by the operations of program.h.
struct TextFile {
  std::string name;  // Empty: standard input or output.
  // While written by OpenForReplace: the new file beside `name` that CloseFile renames over it.
  std::string replacement;
  uint16_t handle = 0;
  FileState state = FileState::kUnbound;
  FileKind kind = FileKind::kDisk;
  uint16_t position = 0;  // Next byte to read, or next free byte to fill.
  uint16_t end = 0;       // Bytes in the buffer while reading.
  uint8_t buffer[kTextBufferSize + kTextBufferSlack] = {};
};

// Runtime error numbers the readers and writers produce.
inline constexpr uint16_t kDiskWriteError = 101;
inline constexpr uint16_t kNotOpenForInput = 104;
inline constexpr uint16_t kNotOpenForOutput = 105;
inline constexpr uint16_t kInvalidNumberFormat = 106;

// The next number of `file`, passing over separators and line ends before it; 0 without error at
// the end of the data or at a Ctrl-Z. A malformed token gives 0 and the pending error 106.
// A token is the whole run of number characters, however long.
int32_t NumberToken(TextFile& file);

// Skips separators; true at the end of the data or in front of a Ctrl-Z, false in front of a
// number character, which stays unread.
bool AtDataEnd(TextFile& file);

// Skips separators other than CR and LF. True in front of a line end (CR or LF, left unread),
// in front of a Ctrl-Z and at the end of the data; false in front of a number character, which
// stays unread. For formats that take a fixed group of numbers from one line.
bool AtLineEnd(TextFile& file);

// Moves past the next line end (CR LF, CR or LF), stopping in front of a Ctrl-Z or at the end.
void SkipLine(TextFile& file);

// Decimal text of `value` right-aligned in `width`, never cut.
void WriteNumber(TextFile& file, int32_t value, int16_t width);
// `text` right-aligned in `width`.
void WriteText(TextFile& file, std::string_view text, int16_t width);
// One byte right-aligned in `width`.
void WriteChar(TextFile& file, char ch, int16_t width);
// Writes CR LF and ends the write statement: a character device is written out at once.
void WriteLineEnd(TextFile& file);

// Returns the pending I/O error and clears it.
uint16_t TakeIoError();
// The pending I/O error, left in place.
uint16_t PendingIoError();
// Makes `code` the pending I/O error, replacing any earlier one, as a failed open or close does.
void SetIoError(uint16_t code);

// Writes out what the buffer of a file in the writing state holds; a DOS error, or a short
// write to a disk file (101), replaces the pending I/O error. The buffer is empty afterwards.
void WriteOutBuffer(TextFile& file);

#endif  // COMMON_TEXT_FILE_H_
