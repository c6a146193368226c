// What every program shares around its own work: the start and the ending sequence, opening
// and closing text files, the checked statement, the fatal messages, the exit statuses and the
// command-line arguments.
//
// Exit statuses: 0 normal end (also after a usage text), 1 Fail, the runtime error number for
// RuntimeStop, 255 Ctrl-C or Ctrl-Break. All messages go to standard output.
#ifndef COMMON_PROGRAM_H_
#define COMMON_PROGRAM_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/code_place.h"
#include "common/text_file.h"

extern TextFile StdIn;
extern TextFile StdOut;

inline constexpr uint16_t kFileNotBound = 102;
inline constexpr uint16_t kFileNotOpen = 103;
inline constexpr uint16_t kDivisionByZero = 200;
inline constexpr uint16_t kArithmeticOverflow = 215;
inline constexpr uint8_t kBreakStatus = 255;

// Sets up the platform, saves the interrupt vectors the program touches and installs its
// divide-error, Ctrl-Break and critical-error handlers, and opens StdIn and StdOut.
// REQUIRES: called first in main.
void StartProgram(int argc, char** argv);

// Binds `name` to `file`, which becomes closed. The name is used whole, as typed.
// REQUIRES: `file` is unbound or closed.
void BindName(TextFile& file, std::string_view name);

// Open `file` for reading, create or empty it for writing, or open it for writing at its end
// (cutting it at a Ctrl-Z among its last 128 bytes). An open file is closed first. A failure
// becomes the pending I/O error, replacing any earlier one, and leaves the file closed.
void OpenForRead(TextFile& file);
void OpenForCreate(TextFile& file);
void OpenForAppend(TextFile& file);

// Opens `file` for appending when it can be read, creates it when it does not exist, and
// otherwise leaves the read open's error pending, so an existing file is never emptied. Every
// write statement's text goes to the file's end as it is then, in one piece, so programs
// appending to one file at once keep every line whole; a file another program creates between
// the read open and the create is appended to, not emptied.
void OpenForAppendOrCreate(TextFile& file);

// Opens `file` for writing a whole new text: when the name is a plain file or none exists, the
// text goes to a new file beside it, which CloseFile renames over it once written out and
// closed without error (deleting it otherwise), so the file is never seen empty or partial. A
// device, pipe or link, or a folder where no new file can be made, is emptied and written
// directly as by OpenForCreate.
void OpenForReplace(TextFile& file);

// Writes out the buffer of a file being written and closes it; 103 when it is not open.
void CloseFile(TextFile& file);

enum OpenMode : uint8_t { ForRead = 0, ForCreate = 1, ForAppend = 2 };

// Binds and opens `file`, or ends the program through Fail with
// cannot open file "<name>".
void OpenText(TextFile& file, std::string_view name, OpenMode mode);

// The help text of a program given too few arguments, as two checked statements: the banner and
// the description line, then "Usage:" and the usage line.
void WriteHelpText(std::string_view banner, std::string_view description,
                   std::string_view usage_line);

// Joins texts as the system's strings join: cut at 255 bytes.
std::string JoinText(std::string_view a, std::string_view b);

// Writes "<prefix><text>" and CR LF on StdOut and ends with status 1.
[[noreturn]] void FailWithPrefix(std::string_view prefix, std::string_view text,
                                 CodePlace where = Here());
// "*** Error: " followed by `text`, status 1.
[[noreturn]] void Fail(std::string_view text, CodePlace where = Here());

// Ends a checked statement: a pending I/O error stops the program with its number.
void CheckIo(CodePlace where = Here());

// Writes "Runtime error NNN at SSSS:OOOO." after all other output and ends with status `number`.
// The location names the place of the stop: the same place always gives the same digits.
[[noreturn]] void RuntimeStop(uint16_t number, CodePlace where = Here());

// The normal end of a program.
[[noreturn]] void EndProgram(uint8_t status);

// The command-line arguments: runs of bytes above 20h, with no quoting, split once at start.
size_t ArgCount();
// The n-th argument (from 1), whole; empty beyond ArgCount.
std::string ArgText(size_t n);

#endif  // COMMON_PROGRAM_H_
