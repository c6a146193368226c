// The seam between the DOS file services and a backend: the portable dos_files.cc keeps the
// handle table, the read-ahead, the write loop and the decoding of DOS arguments, and asks the
// backend (dos_files_posix.cc, dos_files_win32.cc) only for these host calls, each one system
// call or a few, with its error already a DOS code. Included only by files in platform/.
#ifndef PLATFORM_FILE_HOST_H_
#define PLATFORM_FILE_HOST_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace dos {

// A file of the host system: a POSIX descriptor, or a Win32 HANDLE as an integer.
using HostFile = intptr_t;
// No file: -1, which is also INVALID_HANDLE_VALUE.
inline constexpr HostFile kNoHostFile = -1;

// What an open does with an existing file and with a missing one.
enum class Disposition {
  kOpenExisting,  // Opens it; fails when missing.
  kCreateOrCut,   // Creates it, or cuts it to 0 bytes.
  kCreateNew,     // Creates it; fails (kFileExists) when it exists.
  kOpenOrCreate,  // Opens it, or creates it empty; never cuts.
};

struct OpenMode {
  uint8_t access;  // kOpenRead, kOpenWrite or kOpenReadWrite.
  bool append;     // Every write goes to the end, in one piece.
  Disposition disposition;
};

// --- Provided by the backend ------------------------------------------------------------------

// Opens `name` for the DOS call `function`; the bare name NUL, in any case, is the null device,
// and a folder is refused with kAccessDenied. Gives 0 or the DOS code.
uint16_t HostOpen(uint8_t function, const char* name, const OpenMode& mode, HostFile* file);

uint16_t HostClose(HostFile file);

// A disk file (read ahead, seekable, short writes mean a full disk), not a device or a pipe.
bool HostIsDisk(HostFile file);

// Reads up to `count` bytes; *done = 0 at the end of the data. A call interrupted or cancelled
// by a Ctrl-Break is made again once vector 23h has been entered.
uint16_t HostRead(HostFile file, void* buffer, uint32_t count, uint32_t* done);

// One write of up to `count` bytes, as the read above retried. *disk_full tells a failure that
// a full disk (or the file size limit) caused, which on a disk file is a short write.
uint16_t HostWrite(HostFile file, const void* buffer, uint32_t count, uint32_t* done,
                   bool* disk_full);

// Moves the disk file's pointer by `offset` from `origin` (kSeekFromStart, kSeekFromCurrent,
// kSeekFromEnd) and gives the new position.
uint16_t HostSeek(HostFile file, uint8_t origin, int64_t offset, int64_t* position);

// Cuts the disk file at its file pointer.
uint16_t HostTruncate(HostFile file);

// The length of the folder part of `path`, its last separator included (0: none).
size_t FolderPartLength(const std::string& path);

// A number that differs between processes started at once, to begin the unique names with.
uint32_t UniqueNameSeed();

// --- Provided by dos_files.cc, for the backend ------------------------------------------------

// Puts the standard handle `handle` (0 to 2) in the table, open on `file`.
void HoldStandardHandle(uint16_t handle, HostFile file);

// The host file behind a DOS handle, or kNoHostFile when the handle is not open.
HostFile HostFileOf(uint16_t handle);

}  // namespace dos

#endif  // PLATFORM_FILE_HOST_H_
