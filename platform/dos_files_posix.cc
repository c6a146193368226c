// The INT 21h file services over POSIX descriptors: the handle table, the read-ahead that serves
// small reads of disk files without a system call, and the errno to DOS code mapping.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/dos.h"
#include "platform/interrupts.h"
#include "platform/posix_support.h"
#include "platform/read_ahead.h"

namespace dos {
namespace {

constexpr size_t kReadAheadSize = size_t{64} * 1024;

struct Handle {
  int fd = -1;
  bool disk = false;  // A regular file: read ahead, seekable, short writes mean a full disk.
  ReadAhead ahead;
};

Handle handles[kMaxHandles] = {{0, false, {}}, {1, false, {}}, {2, false, {}}};
// Read-ahead space for the file handles; untouched pages cost no memory.
uint8_t read_ahead[kMaxHandles][kReadAheadSize];

Handle* Lookup(uint16_t handle) {
  if (handle >= kMaxHandles || handles[handle].fd < 0) return nullptr;
  return &handles[handle];
}

bool IsNullDeviceName(const char* name) { return strcasecmp(name, "NUL") == 0; }

bool DirectoryPartExists(const char* name) {
  std::string path(name);
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return true;  // The current directory.
  std::string dir = slash == 0 ? "/" : path.substr(0, slash);
  struct stat st;
  return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Gives the fd a DOS handle, or closes it when the table is full.
uint16_t TakeHandle(int fd, uint16_t* handle) {
  for (uint16_t h = kFirstFileHandle; h < kMaxHandles; ++h) {
    if (handles[h].fd >= 0) continue;
    struct stat st;
    bool disk = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    handles[h] = Handle{fd, disk, {}};
    *handle = h;
    return 0;
  }
  close(fd);
  return kTooManyOpenFiles;
}

uint16_t OpenDescriptor(uint8_t function, const char* name, int flags, uint16_t* handle) {
  CheckBreak();
  const char* path = IsNullDeviceName(name) ? "/dev/null" : name;
  int fd = RetryInterrupted([&] { return open(path, flags | O_CLOEXEC | O_NOCTTY, 0666); });
  if (fd < 0) return DosErrorFromErrno(function, errno, name);
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    return kAccessDenied;  // DOS never opens a directory as a file.
  }
  return TakeHandle(fd, handle);
}

// The file pointer as the program sees it: the descriptor's, less what is read ahead.
off_t DiscardReadAhead(Handle& h) {
  off_t unread = h.ahead.Discard();
  if (unread == 0) return 0;
  return lseek(h.fd, -unread, SEEK_CUR) < 0 ? -1 : 0;
}

}  // namespace

void InitStandardHandles() {
  for (uint16_t h = 0; h < kFirstFileHandle; ++h) {
    struct stat st;
    handles[h].disk = handles[h].fd >= 0 && fstat(handles[h].fd, &st) == 0 && S_ISREG(st.st_mode);
  }
}

int DescriptorOf(uint16_t handle) {
  Handle* h = Lookup(handle);
  return h ? h->fd : -1;
}

uint16_t DosErrorFromErrno(uint8_t function, int err, const char* name) {
  switch (err) {
    case ENOENT:
      return name && !DirectoryPartExists(name) ? kPathNotFound : kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kPathNotFound;
    case EMFILE:
    case ENFILE:
      return kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY:
    case EBADF:  // An open handle used against its access mode.
      return kAccessDenied;
    case ENOMEM:
      return kNotEnoughMemory;
    case EXDEV:
      return kNotSameDevice;
    case EEXIST:
      return kFileExists;
    case EPIPE:
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kWriteFault;
    case EIO:
    case ENXIO:
    case ENOMEDIUM:
    case EROFS: {
      uint16_t device_error = err == EROFS                               ? kDeviceWriteProtected
                              : err == EIO && function == kFunctionRead  ? kDeviceReadFault
                              : err == EIO && function == kFunctionWrite ? kDeviceWriteFault
                              : err == EIO                               ? kDeviceGeneralFailure
                                                                         : kDeviceNotReady;
      Registers regs;
      regs.ax = uint16_t{function} << 8;
      regs.di = device_error;
      RaiseInterrupt(kCriticalErrorVector, regs);
      return regs.ax;
    }
    default:
      return kGeneralFailure;
  }
}

uint16_t DosCreate(const char* name, uint16_t /*attributes*/, uint16_t* handle) {
  return OpenDescriptor(kFunctionCreate, name, O_RDWR | O_CREAT | O_TRUNC, handle);
}

uint16_t DosOpen(const char* name, uint8_t access, uint16_t* handle) {
  if (access != kOpenRead && access != kOpenReadWrite) return kInvalidFunction;
  return OpenDescriptor(kFunctionOpen, name, access == kOpenRead ? O_RDONLY : O_RDWR, handle);
}

uint16_t DosClose(uint16_t handle) {
  CheckBreak();
  Handle* h = Lookup(handle);
  if (!h) return kInvalidHandle;
  int fd = h->fd;
  *h = Handle{};
  // The descriptor is gone whatever close() says; EINTR is not retried for that reason.
  if (close(fd) != 0 && errno != EINTR) return DosErrorFromErrno(kFunctionClose, errno, nullptr);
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
      ssize_t n = RetryInterrupted([&] { return read(h->fd, ahead, kReadAheadSize); });
      if (n < 0) return DosErrorFromErrno(kFunctionRead, errno, nullptr);
      h->ahead.Refilled(static_cast<uint32_t>(n));
    }
    *read_count = static_cast<uint16_t>(h->ahead.TakeInto(ahead, buffer, count));
    return 0;
  }
  ssize_t n = RetryInterrupted([&] { return read(h->fd, buffer, count); });
  if (n < 0) return DosErrorFromErrno(kFunctionRead, errno, nullptr);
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
  ssize_t n = RetryInterrupted([&] { return read(h->fd, buffer, count); });
  if (n < 0) return DosErrorFromErrno(kFunctionRead, errno, nullptr);
  *read_count = static_cast<uint32_t>(n);
  return 0;
}

uint16_t DosWrite(uint16_t handle, const void* buffer, uint16_t count, uint16_t* written) {
  CheckBreak();
  *written = 0;
  Handle* h = Lookup(handle);
  if (!h) return kInvalidHandle;
  if (DiscardReadAhead(*h) != 0) return DosErrorFromErrno(kFunctionWrite, errno, nullptr);
  if (count == 0) {
    if (!h->disk) return 0;
    off_t here = lseek(h->fd, 0, SEEK_CUR);
    if (here < 0 || RetryInterrupted([&] { return ftruncate(h->fd, here); }) != 0) {
      return DosErrorFromErrno(kFunctionWrite, errno, nullptr);
    }
    return 0;
  }
  const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
  uint16_t done = 0;
  // One write() for the whole buffer: with kOpenAppend it lands at the end in one piece.
  while (done < count) {
    ssize_t n = RetryInterrupted([&] { return write(h->fd, bytes + done, count - done); });
    if (n < 0) {
      // A full disk or a file size limit gives a short write, as DOS reports a full disk.
      if (h->disk && (errno == ENOSPC || errno == EFBIG || errno == EDQUOT)) break;
      return DosErrorFromErrno(kFunctionWrite, errno, nullptr);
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
  off_t unread = h->ahead.Discard();
  off_t target;
  switch (origin) {
    case kSeekFromStart:
      target = lseek(h->fd, offset, SEEK_SET);
      break;
    case kSeekFromCurrent:
      target = lseek(h->fd, offset - unread, SEEK_CUR);
      break;
    case kSeekFromEnd:
      target = lseek(h->fd, offset, SEEK_END);
      break;
    default:
      return kInvalidFunction;
  }
  if (target < 0) {
    if (errno == ESPIPE) return 0;  // A device has no file pointer; DOS reports position 0.
    return DosErrorFromErrno(kFunctionSeek, errno, nullptr);
  }
  *position = static_cast<uint64_t>(target);
  return 0;
}

uint16_t DosDeviceInfo(uint16_t handle, uint16_t* info) {
  CheckBreak();
  *info = 0;
  Handle* h = Lookup(handle);
  if (!h) return kInvalidHandle;
  struct stat st;
  if (fstat(h->fd, &st) != 0) return DosErrorFromErrno(kFunctionDeviceControl, errno, nullptr);
  if (!S_ISREG(st.st_mode)) *info = kIsCharacterDevice;
  return 0;
}

uint16_t DosExtendedOpen(const char* name, uint8_t access, uint8_t action, uint16_t* handle) {
  int flags;
  switch (access & ~kOpenAppend) {
    case kOpenRead:
      flags = O_RDONLY;
      break;
    case kOpenWrite:
      flags = O_WRONLY;
      break;
    case kOpenReadWrite:
      flags = O_RDWR;
      break;
    default:
      return kInvalidFunction;
  }
  if (access & kOpenAppend) flags |= O_APPEND;
  bool open_existing = action & kActionOpenExisting;
  bool create_missing = action & kActionCreateMissing;
  if (!open_existing && !create_missing) return kInvalidFunction;
  if (create_missing) flags |= open_existing ? O_CREAT : O_CREAT | O_EXCL;
  return OpenDescriptor(kFunctionExtendedOpen, name, flags, handle);
}

uint16_t DosCreateUnique(std::string* path, uint16_t /*attributes*/, uint16_t* handle) {
  CheckBreak();
  std::string folder = path->substr(0, path->find_last_of('/') + 1);
  // Eight hexadecimal digits and .TMP, as DOS names them; a name taken is passed over. The file
  // gets the rights a file made by DosCreate gets.
  static uint32_t seed =
      static_cast<uint32_t>(getpid()) * 2654435761u ^ static_cast<uint32_t>(time(nullptr));
  for (int attempt = 0; attempt < 1000; ++attempt) {
    seed = seed * 1664525u + 1013904223u;
    char name[16];
    snprintf(name, sizeof name, "%08X.TMP", seed);
    std::string candidate = folder + name;
    uint16_t error =
        OpenDescriptor(kFunctionCreateUnique, candidate.c_str(), O_RDWR | O_CREAT | O_EXCL, handle);
    if (error == kFileExists) continue;
    if (error == 0) *path = candidate;
    return error;
  }
  return kAccessDenied;
}

uint16_t DosRename(const char* old_name, const char* new_name) {
  CheckBreak();
  struct stat replaced;
  if (lstat(new_name, &replaced) == 0 && S_ISREG(replaced.st_mode)) {
    chmod(old_name, replaced.st_mode & 07777);
  }
  if (rename(old_name, new_name) != 0) return DosErrorFromErrno(kFunctionRename, errno, new_name);
  return 0;
}

uint16_t DosDelete(const char* name) {
  CheckBreak();
  if (unlink(name) != 0) return DosErrorFromErrno(kFunctionDelete, errno, name);
  return 0;
}

uint16_t DosGetAttributes(const char* name, uint16_t* attributes) {
  CheckBreak();
  *attributes = 0;
  if (IsNullDeviceName(name)) {
    *attributes = kAttributeDevice;
    return 0;
  }
  struct stat st;
  if (lstat(name, &st) != 0) return DosErrorFromErrno(kFunctionAttributes, errno, name);
  if (S_ISDIR(st.st_mode)) {
    *attributes |= kAttributeDirectory;
  } else if (!S_ISREG(st.st_mode)) {
    *attributes |= kAttributeDevice;
  }
  if (access(name, W_OK) != 0 && (errno == EACCES || errno == EROFS)) {
    *attributes |= kAttributeReadOnly;
  }
  return 0;
}

}  // namespace dos
