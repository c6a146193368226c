// The MS-DOS services the programs call, declared in DOS terms, with a backend over POSIX
// (*_posix.cc) and one over Win32 (*_win32.cc) under this one contract; where they differ, the
// comment says so.
//
// Every INT 21h function is a function here. A call that DOS would return with the carry flag
// set returns the DOS error code instead; 0 means the carry is clear and the out-parameters hold
// what DOS would have put in the registers. Only files in platform/ include system headers.
//
// DOS handles 0 to 4 are the standard ones (0 input, 1 output, 2 error; 3 and 4 are not
// connected). A file opened or created gets handle 5 or above, at most kMaxHandles in all.
// File names are bytes: on POSIX used as they are; on Windows converted from the console's code
// page (the OEM code page without a console) to UTF-16.
#ifndef PLATFORM_DOS_H_
#define PLATFORM_DOS_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace dos {

// DOS error codes, as returned with the carry set.
inline constexpr uint16_t kInvalidFunction = 1;
inline constexpr uint16_t kFileNotFound = 2;
inline constexpr uint16_t kPathNotFound = 3;
inline constexpr uint16_t kTooManyOpenFiles = 4;
inline constexpr uint16_t kAccessDenied = 5;
inline constexpr uint16_t kInvalidHandle = 6;
inline constexpr uint16_t kNotEnoughMemory = 8;
inline constexpr uint16_t kInvalidEnvironment = 10;
inline constexpr uint16_t kInvalidFormat = 11;
inline constexpr uint16_t kNotSameDevice = 17;
inline constexpr uint16_t kWriteFault = 29;
inline constexpr uint16_t kReadFault = 30;
inline constexpr uint16_t kGeneralFailure = 31;
inline constexpr uint16_t kFileExists = 80;
// What a DOS call returns when the critical-error handler answers "fail".
inline constexpr uint16_t kFailOnCriticalError = 83;

// INT 21h function numbers (AH), as the critical-error handler sees them in AH.
inline constexpr uint8_t kFunctionCreate = 0x3C;
inline constexpr uint8_t kFunctionOpen = 0x3D;
inline constexpr uint8_t kFunctionClose = 0x3E;
inline constexpr uint8_t kFunctionRead = 0x3F;
inline constexpr uint8_t kFunctionWrite = 0x40;
inline constexpr uint8_t kFunctionDelete = 0x41;
inline constexpr uint8_t kFunctionSeek = 0x42;
inline constexpr uint8_t kFunctionAttributes = 0x43;
inline constexpr uint8_t kFunctionDeviceControl = 0x44;
inline constexpr uint8_t kFunctionExec = 0x4B;
inline constexpr uint8_t kFunctionRename = 0x56;
inline constexpr uint8_t kFunctionCreateUnique = 0x5A;
inline constexpr uint8_t kFunctionExtendedOpen = 0x6C;

// The first handle a file opened or created gets; handles below it are the standard ones.
inline constexpr uint16_t kFirstFileHandle = 5;
inline constexpr int kMaxHandles = 20;

// The device error codes DOS passes to the critical-error handler (INT 24h) in DI.
inline constexpr uint16_t kDeviceWriteProtected = 0;
inline constexpr uint16_t kDeviceNotReady = 2;
inline constexpr uint16_t kDeviceWriteFault = 10;
inline constexpr uint16_t kDeviceReadFault = 11;
inline constexpr uint16_t kDeviceGeneralFailure = 12;

// Access codes of functions 3Dh (AL) and 6Ch (BL).
inline constexpr uint8_t kOpenRead = 0x00;
inline constexpr uint8_t kOpenWrite = 0x01;
inline constexpr uint8_t kOpenReadWrite = 0x02;
// Added to kOpenWrite or kOpenReadWrite in function 6Ch (bit 3, which DOS leaves reserved):
// every write of the handle goes to the file's end at the moment of the write, in one piece, so
// programs appending to one file at once lose nothing and tear no line.
inline constexpr uint8_t kOpenAppend = 0x08;

// Actions of function 6Ch (DL), combined: what to do when the file exists, and when it does not.
inline constexpr uint8_t kActionOpenExisting = 0x01;
inline constexpr uint8_t kActionCreateMissing = 0x10;

// File attribute bits (function 43h, CX).
inline constexpr uint16_t kAttributeReadOnly = 0x01;
inline constexpr uint16_t kAttributeDirectory = 0x10;
// The bit DOS keeps for devices. Here also set for any name that is not a plain file of its
// folder: a device, a pipe, a socket, or a symbolic link to anything (on Windows any reparse
// point).
inline constexpr uint16_t kAttributeDevice = 0x40;

// Origins of function 42h (AL).
inline constexpr uint8_t kSeekFromStart = 0x00;
inline constexpr uint8_t kSeekFromCurrent = 0x01;
inline constexpr uint8_t kSeekFromEnd = 0x02;

// Bit 7 of the device information word (function 4400h, DL): the handle is a character device.
inline constexpr uint16_t kIsCharacterDevice = 0x0080;

// Sets up the program segment prefix from the process's arguments (POSIX: joined with blanks;
// Windows: the raw command line after the program's name) and environment, the interrupt
// vector table with the platform's own handlers, and what enters the vectors: on POSIX SIGFPE
// enters 00h, and SIGINT, SIGTERM and SIGHUP enter 23h at the next DOS call, with no signal
// blocked, whatever the parent left blocked; on Windows a divide error enters 00h, and the
// console's Ctrl-C and Ctrl-Break enter 23h at the next DOS call, cancelling a blocked read.
// Handles 0 to 2 are always held: one that came closed is opened on the null device, so no file
// the program opens takes its place. A closed pipe and the file size limit make a write fail,
// as below, and do not end the program.
// REQUIRES: called once, first thing in main.
void LoadProgram(int argc, char** argv);

// The command tail of the program segment prefix (offset 80h): the process's arguments after
// the program name, joined with single blanks. Not cut at 127 bytes.
std::string_view CommandTail();

// INT 21h function 3Ch: creates the file, or cuts an existing one to 0 bytes, and opens it for
// reading and writing. The bare name NUL, in any case, is the null device.
uint16_t DosCreate(const char* name, uint16_t attributes, uint16_t* handle);

// INT 21h function 3Dh: opens an existing file with `access` (kOpenRead or kOpenReadWrite).
// A directory is refused with kAccessDenied, as DOS refuses it.
uint16_t DosOpen(const char* name, uint8_t access, uint16_t* handle);

// INT 21h function 3Eh.
uint16_t DosClose(uint16_t handle);

// INT 21h function 3Fh: reads up to `count` bytes; *read = 0 at the end of the data. On a disk
// file the bytes come from a read-ahead of the platform's own, so a small read costs no system
// call.
uint16_t DosRead(uint16_t handle, void* buffer, uint16_t count, uint16_t* read);

// INT 21h function 3Fh with a 32-bit count, as DOS extenders give it in ECX: reads up to
// `count` bytes straight into `buffer`, for readers that take a file in large blocks. What the
// read-ahead of DosRead still holds comes first, and alone; *read = 0 at the end of the data.
// Like DosRead, it may give fewer bytes than asked before the end (a pipe, a terminal).
uint16_t DosReadBlock(uint16_t handle, void* buffer, uint32_t count, uint32_t* read);

// INT 21h function 40h: writes `count` bytes. On a disk file a full disk or the file size limit
// is not an error: *written is then less than `count`. On a device a write that fails (a full
// device, a pipe nobody reads, an I/O error) is kWriteFault or goes through the critical-error
// handler, never a short write. A write of 0 bytes cuts the file at the file pointer.
uint16_t DosWrite(uint16_t handle, const void* buffer, uint16_t count, uint16_t* written);

// INT 21h function 42h: moves the file pointer by `offset` from `origin` and gives the new
// position from the start of the file. Offsets and positions are 64-bit where DOS has 32 bits
// (CX:DX), since files pass 4 GiB; on a device the position is 0.
uint16_t DosSeek(uint16_t handle, uint8_t origin, int64_t offset, uint64_t* position);

// INT 21h function 6Ch (extended open/create): opens `name` with `access` (kOpenRead,
// kOpenWrite or kOpenReadWrite, with kOpenAppend) when it exists and `action` holds
// kActionOpenExisting, creates it empty when it does not and `action` holds
// kActionCreateMissing, and fails otherwise (kFileExists, or kFileNotFound). An existing file is
// never cut, and the test for it and the create are one step: of two programs creating one
// file at once, the later one opens what the earlier one made.
uint16_t DosExtendedOpen(const char* name, uint8_t access, uint8_t action, uint16_t* handle);

// INT 21h function 5Ah: creates a new file of a name no other file has, in the folder of the
// file `*path` names (DOS takes the folder itself; here the part after the last separator is
// replaced), opens it for reading and writing and sets *path to the new file's name. The file
// is meant to be renamed over another one by DosRename once it is whole, or deleted.
uint16_t DosCreateUnique(std::string* path, uint16_t attributes, uint16_t* handle);

// INT 21h function 56h: renames the file `old_name` to `new_name` in the same folder (else
// kNotSameDevice). Unlike DOS, an existing plain file `new_name` is replaced in one step: whoever
// opens `new_name` finds the old file or the new one whole, never neither. On POSIX the new file
// takes the replaced one's access rights first, so only the contents change; on Windows it
// keeps its own, those any new file of the folder gets.
uint16_t DosRename(const char* old_name, const char* new_name);

// INT 21h function 41h: deletes the file `name`.
uint16_t DosDelete(const char* name);

// INT 21h function 4300h: the attribute bits of `name` (kAttributeReadOnly: the program may not
// write it; kAttributeDirectory; kAttributeDevice); kFileNotFound when there is no such file.
uint16_t DosGetAttributes(const char* name, uint16_t* attributes);

// INT 21h function 4400h: the device information word of the handle (see kIsCharacterDevice).
// A terminal (a console), a pipe, a socket and the null device are character devices; a regular
// file (on Windows, a disk file) is not.
uint16_t DosDeviceInfo(uint16_t handle, uint16_t* info);

// INT 21h function 06h: writes one character to standard output.
void DosCharOut(uint8_t ch);

// INT 21h function 4Ch: ends the process with `code` as its exit status.
[[noreturn]] void DosExit(uint8_t code);

}  // namespace dos

#endif  // PLATFORM_DOS_H_
