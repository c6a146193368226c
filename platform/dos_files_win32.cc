// The Win32 host calls of the DOS file services (file_host.h) over file handles, the Win32 error
// to DOS code mapping, and the calls on names: rename, delete, attributes.
#include <windows.h>

#include <string>

#include "platform/dos.h"
#include "platform/file_host.h"
#include "platform/machine.h"
#include "platform/win32_support.h"

namespace dos {
namespace {

// The first Win32 code that DOS reports through the critical-error handler (write-protected
// disk); the device error code it passes is the DOS code less this one.
constexpr DWORD kFirstDeviceError = ERROR_WRITE_PROTECT;
constexpr DWORD kLastDeviceError = ERROR_GEN_FAILURE;

HANDLE Win32Handle(HostFile file) { return reinterpret_cast<HANDLE>(file); }
HostFile AsHostFile(HANDLE file) { return reinterpret_cast<HostFile>(file); }

DWORD AccessRights(const OpenMode& mode) {
  // A handle with the right to append and not to write elsewhere: Windows puts each write at
  // the end of the file at the moment of the write, in one piece.
  DWORD writing = mode.append ? FILE_APPEND_DATA | SYNCHRONIZE : GENERIC_WRITE;
  if (mode.access == kOpenRead) return GENERIC_READ;
  if (mode.access == kOpenWrite) return writing;
  return GENERIC_READ | writing;
}

DWORD CreationDisposition(Disposition disposition) {
  switch (disposition) {
    case Disposition::kOpenExisting:
      return OPEN_EXISTING;
    case Disposition::kCreateOrCut:
      return CREATE_ALWAYS;
    case Disposition::kCreateNew:
      return CREATE_NEW;
    case Disposition::kOpenOrCreate:
      return OPEN_ALWAYS;
  }
  return OPEN_EXISTING;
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
    HoldStandardHandle(h, AsHostFile(file));
  }
}

HANDLE StandardHandle(uint16_t handle) {
  HostFile file = handle < 3 ? HostFileOf(handle) : kNoHostFile;
  return file == kNoHostFile ? nullptr : Win32Handle(file);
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

// Files are shared for everything, as POSIX files are: programs run in parallel on shared files.
// A directory is not opened without FILE_FLAG_BACKUP_SEMANTICS: DOS never opens one either.
uint16_t HostOpen(uint8_t function, const char* name, const OpenMode& mode, HostFile* file) {
  HANDLE opened =
      CreateFileW(WideName(name).c_str(), AccessRights(mode),
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  CreationDisposition(mode.disposition), FILE_ATTRIBUTE_NORMAL, nullptr);
  if (opened == INVALID_HANDLE_VALUE) return DosErrorFromWin32(function, GetLastError());
  *file = AsHostFile(opened);
  return 0;
}

uint16_t HostClose(HostFile file) {
  if (!CloseHandle(Win32Handle(file))) return DosErrorFromWin32(kFunctionClose, GetLastError());
  return 0;
}

bool HostIsDisk(HostFile file) { return GetFileType(Win32Handle(file)) == FILE_TYPE_DISK; }

// The far end of a pipe closed is the end of the data.
uint16_t HostRead(HostFile file, void* buffer, uint32_t count, uint32_t* done) {
  for (;;) {
    DWORD n = 0;
    *done = 0;
    if (ReadFile(Win32Handle(file), buffer, count, &n, nullptr)) {
      *done = n;
      return 0;
    }
    DWORD err = GetLastError();
    if (err == ERROR_BROKEN_PIPE) return 0;
    if (err != ERROR_OPERATION_ABORTED) return DosErrorFromWin32(kFunctionRead, err);
    CheckBreak();
  }
}

uint16_t HostWrite(HostFile file, const void* buffer, uint32_t count, uint32_t* done,
                   bool* disk_full) {
  for (;;) {
    DWORD n = 0;
    *done = 0;
    if (WriteFile(Win32Handle(file), buffer, count, &n, nullptr)) {
      *done = n;
      return 0;
    }
    DWORD err = GetLastError();
    if (err != ERROR_OPERATION_ABORTED) {
      *disk_full = err == ERROR_DISK_FULL || err == ERROR_HANDLE_DISK_FULL;
      return DosErrorFromWin32(kFunctionWrite, err);
    }
    CheckBreak();
  }
}

uint16_t HostSeek(HostFile file, uint8_t origin, int64_t offset, int64_t* position) {
  DWORD method = origin == kSeekFromStart ? FILE_BEGIN
                 : origin == kSeekFromEnd ? FILE_END
                                          : FILE_CURRENT;
  LARGE_INTEGER move, result;
  move.QuadPart = offset;
  if (!SetFilePointerEx(Win32Handle(file), move, &result, method)) {
    return DosErrorFromWin32(kFunctionSeek, GetLastError());
  }
  *position = result.QuadPart;
  return 0;
}

uint16_t HostTruncate(HostFile file) {
  if (!SetEndOfFile(Win32Handle(file))) return DosErrorFromWin32(kFunctionWrite, GetLastError());
  return 0;
}

size_t FolderPartLength(const std::string& path) { return path.find_last_of("/\\:") + 1; }

uint32_t UniqueNameSeed() { return GetCurrentProcessId() * 2654435761u ^ GetTickCount(); }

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

}  // namespace dos
