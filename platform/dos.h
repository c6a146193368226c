// The MS-DOS services the programs call, declared in DOS terms and provided over POSIX.
//
// Every INT 21h function is a function here. A call that DOS would return with the carry flag
// set returns the DOS error code instead; 0 means the carry is clear and the out-parameters hold
// what DOS would have put in the registers. Only files in platform/ include POSIX headers.
//
// DOS handles 0 to 4 are the standard ones (0 input, 1 output, 2 error; 3 and 4 are not
// connected on Linux). A file opened or created gets handle 5 or above, at most kMaxHandles in all.
#ifndef PLATFORM_DOS_H_
#define PLATFORM_DOS_H_

#include <cstdint>
#include <string_view>

namespace dos {

// DOS error codes, as returned with the carry set.
inline constexpr uint16_t kFileNotFound = 2;
inline constexpr uint16_t kPathNotFound = 3;
inline constexpr uint16_t kTooManyOpenFiles = 4;
inline constexpr uint16_t kAccessDenied = 5;
inline constexpr uint16_t kInvalidHandle = 6;
inline constexpr uint16_t kNotEnoughMemory = 8;
inline constexpr uint16_t kInvalidFormat = 11;
inline constexpr uint16_t kInvalidFunction = 1;
inline constexpr uint16_t kWriteFault = 29;
inline constexpr uint16_t kReadFault = 30;
inline constexpr uint16_t kGeneralFailure = 31;
// What a DOS call returns when the critical-error handler answers "fail".
inline constexpr uint16_t kFailOnCriticalError = 83;

inline constexpr int kMaxHandles = 20;

// The device error codes DOS passes to the critical-error handler (INT 24h) in DI.
inline constexpr uint16_t kDeviceWriteProtected = 0;
inline constexpr uint16_t kDeviceNotReady = 2;
inline constexpr uint16_t kDeviceWriteFault = 10;
inline constexpr uint16_t kDeviceReadFault = 11;
inline constexpr uint16_t kDeviceGeneralFailure = 12;

// Access codes of function 3Dh (AL).
inline constexpr uint8_t kOpenRead = 0x00;
inline constexpr uint8_t kOpenReadWrite = 0x02;

// Origins of function 42h (AL).
inline constexpr uint8_t kSeekFromStart = 0x00;
inline constexpr uint8_t kSeekFromCurrent = 0x01;
inline constexpr uint8_t kSeekFromEnd = 0x02;

// Bit 7 of the device information word (function 4400h, DL): the handle is a character device.
inline constexpr uint16_t kIsCharacterDevice = 0x0080;

// Sets up the program segment prefix from the process's arguments and environment, the
// interrupt vector table with the platform's own handlers, and the signal plumbing that enters
// the vectors (SIGFPE enters 00h; SIGINT, SIGTERM and SIGHUP enter 23h at the next DOS call),
// with no signal blocked, whatever the parent left blocked.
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

// INT 21h function 40h: writes `count` bytes. A full disk is not an error: *written is then less
// than `count`. A write of 0 bytes cuts the file at the file pointer.
uint16_t DosWrite(uint16_t handle, const void* buffer, uint16_t count, uint16_t* written);

// INT 21h function 42h: moves the file pointer by `offset` from `origin` and gives the new
// position from the start of the file.
uint16_t DosSeek(uint16_t handle, uint8_t origin, int32_t offset, uint32_t* position);

// INT 21h function 4400h: the device information word of the handle (see kIsCharacterDevice).
// A terminal, a pipe, a socket and the null device are character devices; a regular file is not.
uint16_t DosDeviceInfo(uint16_t handle, uint16_t* info);

// INT 21h function 06h: writes one character to standard output.
void DosCharOut(uint8_t ch);

// INT 21h function 4Ch: ends the process with `code` as its exit status.
[[noreturn]] void DosExit(uint8_t code);

}  // namespace dos

#endif  // PLATFORM_DOS_H_
