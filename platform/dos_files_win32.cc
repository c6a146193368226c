// The INT 21h file services over Win32 file handles: the handle table, the read-ahead that
// serves small reads of disk files without a system call, and the Win32 error to DOS code
// mapping.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/dos.h"
#include "platform/interrupts.h"
#include "platform/read_ahead.h"
#include "platform/win32_support.h"

namespace dos {
namespace {

constexpr size_t kReadAheadSize = size_t{64} * 1024;

// The first Win32 code that DOS reports through the critical-error handler (write-protected
// disk); the device error code it passes is the DOS code less this one.
constexpr DWORD kFirstDeviceError = ERROR_WRITE_PROTECT;
constexpr DWORD kLastDeviceError = ERROR_GEN_FAILURE;

struct Handle {
  HANDLE file = INVALID_HANDLE_VALUE;
  bool disk = false;  // A disk file: read ahead, seekable, short writes mean a full disk.
  ReadAhead ahead;
};

Handle handles[kMaxHandles];
// Read-ahead space for the file handles; untouched pages cost no memory.
uint8_t read_ahead[kMaxHandles][kReadAheadSize];

Handle* Lookup(uint16_t handle) {
  if (handle >= kMaxHandles || handles[handle].file == INVALID_HANDLE_VALUE) return nullptr;
  return &handles[handle];
}

bool IsDisk(HANDLE file) { return GetFileType(file) == FILE_TYPE_DISK; }

uint16_t RaiseCriticalError(uint8_t function, uint16_t device_error) {
  Registers regs;
  regs.ax = uint16_t{function} << 8;
  regs.di = device_error;
  RaiseInterrupt(kCriticalErrorVector, regs);
  return regs.ax;
}

// Gives the file a DOS handle, or closes it when the table is full.
uint16_t TakeHandle(HANDLE file, uint16_t* handle) {
  for (uint16_t h = kFirstFileHandle; h < kMaxHandles; ++h) {
    if (handles[h].file != INVALID_HANDLE_VALUE) continue;
    handles[h] = Handle{file, IsDisk(file), {}};
    *handle = h;
    return 0;
  }
  CloseHandle(file);
  return kTooManyOpenFiles;
}

// Files are shared for everything, as POSIX files are: programs run in parallel on shared files.
uint16_t OpenFile(uint8_t function, const char* name, DWORD access, DWORD disposition,
                  uint16_t* handle) {
  CheckBreak();
  // A directory is not opened without FILE_FLAG_BACKUP_SEMANTICS: DOS never opens one either.
  HANDLE file = CreateFileW(WideName(name).c_str(), access,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return DosErrorFromWin32(function, GetLastError());
  return TakeHandle(file, handle);
}

bool MoveFilePointer(HANDLE file, int64_t distance, DWORD method, int64_t* position) {
  LARGE_INTEGER move, result;
  move.QuadPart = distance;
  if (!SetFilePointerEx(file, move, &result, method)) return false;
  if (position) *position = result.QuadPart;
  return true;
}

// The file pointer as the program sees it: the file's, less what is read ahead.
bool DiscardReadAhead(Handle& h) {
  int64_t unread = h.ahead.Discard();
  return unread == 0 || MoveFilePointer(h.file, -unread, FILE_CURRENT, nullptr);
}

// One ReadFile; a call cancelled by a Ctrl-Break is retried once vector 23h has been entered.
// The far end of a pipe closed is the end of the data.
bool ReadOnce(HANDLE file, void* buffer, DWORD count, DWORD* done) {
  for (;;) {
    *done = 0;
    if (ReadFile(file, buffer, count, done, nullptr)) return true;
    DWORD err = GetLastError();
    if (err == ERROR_BROKEN_PIPE) return true;
    if (err != ERROR_OPERATION_ABORTED) return false;
    CheckBreak();
  }
}

}  // namespace

void InitStandardHandles() {
  const DWORD kStandard[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (uint16_t h = 0; h < 3; ++h) {
    HANDLE file = GetStdHandle(kStandard[h]);
    // One that came closed is the null device, as every handle 0 to 2 is held.
    if (file == nullptr || file == INVALID_HANDLE_VALUE) {
      file = CreateFileW(L"NUL", h == 0 ? GENERIC_READ : GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
      SetStdHandle(kStandard[h], file);
    }
    handles[h] = Handle{file, file != INVALID_HANDLE_VALUE && IsDisk(file), {}};
  }
}

HANDLE StandardHandle(uint16_t handle) {
  return handle < 3 && handles[handle].file != INVALID_HANDLE_VALUE ? handles[handle].file
                                                                    : nullptr;
}

uint16_t DosErrorFromWin32(uint8_t function, DWORD err) {
  if (err >= kFirstDeviceError && err <= kLastDeviceError) {
    return RaiseCriticalError(function, static_cast<uint16_t>(err - kFirstDeviceError));
  }
  if (err < kFirstDeviceError) return static_cast<uint16_t>(err);
  switch (err) {
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_DIRECTORY:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_DRIVE:
      return kPathNotFound;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return kFileExists;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_CANNOT_MAKE:
      return kAccessDenied;
    case ERROR_NOT_ENOUGH_QUOTA:
    case ERROR_COMMITMENT_LIMIT:
      return kNotEnoughMemory;
    case ERROR_BAD_EXE_FORMAT:
    case ERROR_EXE_MACHINE_TYPE_MISMATCH:
      return kInvalidFormat;
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL:
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return kWriteFault;
    case ERROR_NOT_READY:
    case ERROR_NO_MEDIA_IN_DRIVE:
    case ERROR_DEV_NOT_EXIST:
      return RaiseCriticalError(function, kDeviceNotReady);
    case ERROR_IO_DEVICE:
      return RaiseCriticalError(function, function == kFunctionRead    ? kDeviceReadFault
                                          : function == kFunctionWrite ? kDeviceWriteFault
                                                                       : kDeviceGeneralFailure);
    default:
      return kGeneralFailure;
  }
}

uint16_t DosCreate(const char* name, uint16_t /*attributes*/, uint16_t* handle) {
  return OpenFile(kFunctionCreate, name, GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS, handle);
}

uint16_t DosOpen(const char* name, uint8_t access, uint16_t* handle) {
  if (access != kOpenRead && access != kOpenReadWrite) return kInvalidFunction;
  DWORD rights = access == kOpenRead ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
  return OpenFile(kFunctionOpen, name, rights, OPEN_EXISTING, handle);
}

uint16_t DosExtendedOpen(const char* name, uint8_t access, uint8_t action, uint16_t* handle) {
  // A handle with the right to append and not to write elsewhere: Windows puts each write at
  // the end of the file at the moment of the write, in one piece.
  DWORD writing = (access & kOpenAppend) ? FILE_APPEND_DATA | SYNCHRONIZE : GENERIC_WRITE;
  DWORD rights;
  switch (access & ~kOpenAppend) {
    case kOpenRead:
      rights = GENERIC_READ;
      break;
    case kOpenWrite:
      rights = writing;
      break;
    case kOpenReadWrite:
      rights = GENERIC_READ | writing;
      break;
    default:
      return kInvalidFunction;
  }
  bool open_existing = action & kActionOpenExisting;
  bool create_missing = action & kActionCreateMissing;
  if (!open_existing && !create_missing) return kInvalidFunction;
  DWORD disposition = !create_missing ? OPEN_EXISTING : open_existing ? OPEN_ALWAYS : CREATE_NEW;
  return OpenFile(kFunctionExtendedOpen, name, rights, disposition, handle);
}

uint16_t DosCreateUnique(std::string* path, uint16_t /*attributes*/, uint16_t* handle) {
  CheckBreak();
  std::string folder = path->substr(0, path->find_last_of("/\\:") + 1);
  // Eight hexadecimal digits and .TMP, as DOS names them; a name taken is passed over.
  static uint32_t seed = GetCurrentProcessId() * 2654435761u ^ GetTickCount();
  for (int attempt = 0; attempt < 1000; ++attempt) {
    seed = seed * 1664525u + 1013904223u;
    char name[16];
    snprintf(name, sizeof name, "%08X.TMP", seed);
    std::string candidate = folder + name;
    uint16_t error = OpenFile(kFunctionCreateUnique, candidate.c_str(),
                              GENERIC_READ | GENERIC_WRITE, CREATE_NEW, handle);
    if (error == kFileExists) continue;
    if (error == 0) *path = candidate;
    return error;
  }
  return kAccessDenied;
}

uint16_t DosRename(const char* old_name, const char* new_name) {
  CheckBreak();
  // One rename that replaces the file in place; across volumes it fails (17, the DOS code).
  if (!MoveFileExW(WideName(old_name).c_str(), WideName(new_name).c_str(),
                   MOVEFILE_REPLACE_EXISTING)) {
    return DosErrorFromWin32(kFunctionRename, GetLastError());
  }
  return 0;
}

uint16_t DosDelete(const char* name) {
  CheckBreak();
  if (!DeleteFileW(WideName(name).c_str())) {
    return DosErrorFromWin32(kFunctionDelete, GetLastError());
  }
  return 0;
}

uint16_t DosGetAttributes(const char* name, uint16_t* attributes) {
  CheckBreak();
  *attributes = 0;
  if (_stricmp(name, "NUL") == 0) {
    *attributes = kAttributeDevice;
    return 0;
  }
  DWORD found = GetFileAttributesW(WideName(name).c_str());
  if (found == INVALID_FILE_ATTRIBUTES) {
    return DosErrorFromWin32(kFunctionAttributes, GetLastError());
  }
  if (found & FILE_ATTRIBUTE_REPARSE_POINT) {
    *attributes |= kAttributeDevice;  // A link, to whatever it leads to.
  } else if (found & FILE_ATTRIBUTE_DIRECTORY) {
    *attributes |= kAttributeDirectory;
  }
  if (found & FILE_ATTRIBUTE_READONLY) *attributes |= kAttributeReadOnly;
  return 0;
}

uint16_t DosClose(uint16_t handle) {
  CheckBreak();
  Handle* h = Lookup(handle);
  if (!h) return kInvalidHandle;
  HANDLE file = h->file;
  *h = Handle{};
  if (!CloseHandle(file)) return DosErrorFromWin32(kFunctionClose, GetLastError());
  return 0;
}

uint16_t DosRead(uint16_t handle, void* buffer, uint16_t count, uint16_t* read_count) {
  CheckBreak();
  *read_count = 0;
  Handle* h = Lookup(handle);
  if (!h) return kInvalidHandle;
  if (count == 0) return 0;
  if (h->disk && handle >= kFirstFileHandle) {
    uint8_t* ahead = read_ahead[handle];
    if (h->ahead.Empty()) {
      DWORD n;
      if (!ReadOnce(h->file, ahead, kReadAheadSize, &n)) {
        return DosErrorFromWin32(kFunctionRead, GetLastError());
      }
      h->ahead.Refilled(n);
    }
    *read_count = static_cast<uint16_t>(h->ahead.TakeInto(ahead, buffer, count));
    return 0;
  }
  DWORD n;
  if (!ReadOnce(h->file, buffer, count, &n))
    return DosErrorFromWin32(kFunctionRead, GetLastError());
  *read_count = static_cast<uint16_t>(n);
  return 0;
}

uint16_t DosReadBlock(uint16_t handle, void* buffer, uint32_t count, uint32_t* read_count) {
  CheckBreak();
  *read_count = 0;
  Handle* h = Lookup(handle);
  if (!h) return kInvalidHandle;
  if (count == 0) return 0;
  if (!h->ahead.Empty()) {
    *read_count = h->ahead.TakeInto(read_ahead[handle], buffer, count);
    return 0;
  }
  DWORD n;
  if (!ReadOnce(h->file, buffer, count, &n)) {
    return DosErrorFromWin32(kFunctionRead, GetLastError());
  }
  *read_count = n;
  return 0;
}

uint16_t DosWrite(uint16_t handle, const void* buffer, uint16_t count, uint16_t* written) {
  CheckBreak();
  *written = 0;
  Handle* h = Lookup(handle);
  if (!h) return kInvalidHandle;
  if (!DiscardReadAhead(*h)) return DosErrorFromWin32(kFunctionWrite, GetLastError());
  if (count == 0) {
    if (h->disk && !SetEndOfFile(h->file)) return DosErrorFromWin32(kFunctionWrite, GetLastError());
    return 0;
  }
  const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
  uint16_t done = 0;
  while (done < count) {
    DWORD n = 0;
    if (!WriteFile(h->file, bytes + done, count - done, &n, nullptr)) {
      DWORD err = GetLastError();
      if (err == ERROR_OPERATION_ABORTED) {
        CheckBreak();
        continue;
      }
      // A full disk gives a short write, as DOS reports a full disk.
      if (h->disk && (err == ERROR_DISK_FULL || err == ERROR_HANDLE_DISK_FULL)) break;
      return DosErrorFromWin32(kFunctionWrite, err);
    }
    if (n == 0) break;
    done += static_cast<uint16_t>(n);
  }
  *written = done;
  return 0;
}

uint16_t DosSeek(uint16_t handle, uint8_t origin, int64_t offset, uint64_t* position) {
  CheckBreak();
  *position = 0;
  Handle* h = Lookup(handle);
  if (!h) return kInvalidHandle;
  int64_t unread = h->ahead.Discard();
  DWORD method;
  int64_t distance = offset;
  switch (origin) {
    case kSeekFromStart:
      method = FILE_BEGIN;
      break;
    case kSeekFromCurrent:
      method = FILE_CURRENT;
      distance -= unread;
      break;
    case kSeekFromEnd:
      method = FILE_END;
      break;
    default:
      return kInvalidFunction;
  }
  if (!h->disk) return 0;  // A device has no file pointer; DOS reports position 0.
  int64_t target;
  if (!MoveFilePointer(h->file, distance, method, &target)) {
    return DosErrorFromWin32(kFunctionSeek, GetLastError());
  }
  *position = static_cast<uint64_t>(target);
  return 0;
}

uint16_t DosDeviceInfo(uint16_t handle, uint16_t* info) {
  CheckBreak();
  *info = 0;
  Handle* h = Lookup(handle);
  if (!h) return kInvalidHandle;
  if (!IsDisk(h->file)) *info = kIsCharacterDevice;
  return 0;
}

}  // namespace dos
