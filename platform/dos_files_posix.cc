// The POSIX host calls of the DOS file services (file_host.h) over descriptors, the errno to DOS
// code mapping, and the calls on names: rename, delete, attributes.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>

#include "platform/dos.h"
#include "platform/file_host.h"
#include "platform/machine.h"
#include "platform/posix_support.h"

namespace dos {
namespace {

// Carries the portable file services down to system calls, with the descriptor number itself
// serving as the HostFile. Calls that can fail return 0 or a DOS code, which DosErrorFromErrno
// picks from errno, the DOS function and, for a missing file, the name. Device faults pass through
// RaiseCriticalError there. Handles 0 to 2 have no file until InitStandardHandles has run.
bool IsNullDeviceName(const char* name) { return strcasecmp(name, "NUL") == 0; }

// ENOENT does not tell a missing file from a missing folder, so this looks up what precedes the
// last slash: "a/b/f" checks "a/b", and "/f" checks "/".
bool DirectoryPartExists(const char* name) {
  std::string path(name);
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return true;  // The current directory.
  std::string dir = slash == 0 ? "/" : path.substr(0, slash);
  struct stat st;
  return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// kCreateNew needs O_EXCL: a taken name then fails with EEXIST, which DosCreateUnique sees as
// kFileExists and passes over. kOpenOrCreate leaves O_TRUNC out, so an existing file keeps its
// contents.
int OpenFlags(const OpenMode& mode) {
  int flags = mode.access == kOpenRead ? O_RDONLY : mode.access == kOpenWrite ? O_WRONLY : O_RDWR;
  if (mode.append) flags |= O_APPEND;
  switch (mode.disposition) {
    case Disposition::kOpenExisting:
      return flags;
    case Disposition::kCreateOrCut:
      return flags | O_CREAT | O_TRUNC;
    case Disposition::kCreateNew:
      return flags | O_CREAT | O_EXCL;
    case Disposition::kOpenOrCreate:
      return flags | O_CREAT;
  }
  return flags;
}

int Descriptor(HostFile file) { return static_cast<int>(file); }

}  // namespace

void InitStandardHandles() {
  for (uint16_t h = 0; h < 3; ++h) HoldStandardHandle(h, h);
}

int DescriptorOf(uint16_t handle) { return Descriptor(HostFileOf(handle)); }

// A null name is allowed and skips the folder check, so ENOENT then means file not found. The
// errno comes in by value because the stat in that check may overwrite the global one.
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
      return RaiseCriticalError(function, function == kFunctionRead    ? kDeviceReadFault
                                          : function == kFunctionWrite ? kDeviceWriteFault
                                                                       : kDeviceGeneralFailure);
    case EROFS:
      return RaiseCriticalError(function, kDeviceWriteProtected);
    case ENXIO:
    case ENOMEDIUM:
      return RaiseCriticalError(function, kDeviceNotReady);
    default:
      return kGeneralFailure;
  }
}

uint16_t HostOpen(uint8_t function, const char* name, const OpenMode& mode, HostFile* file) {
  const char* path = IsNullDeviceName(name) ? "/dev/null" : name;
  // O_CLOEXEC keeps the descriptor out of programs started by exec, and O_NOCTTY keeps an opened
  // terminal from becoming the controlling one. The umask narrows 0666.
  int fd =
      RetryInterrupted([&] { return open(path, OpenFlags(mode) | O_CLOEXEC | O_NOCTTY, 0666); });
  if (fd < 0) return DosErrorFromErrno(function, errno, name);
  struct stat st;
  // Opening a directory read-only succeeds on POSIX, so it has to be caught here; opening one for
  // writing fails with EISDIR, which maps to the same code.
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    return kAccessDenied;  // DOS never opens a directory as a file.
  }
  *file = fd;
  return 0;
}

uint16_t HostClose(HostFile file) {
  // The descriptor is gone whatever close() says; EINTR is not retried for that reason.
  if (close(Descriptor(file)) != 0 && errno != EINTR) {
    return DosErrorFromErrno(kFunctionClose, errno, nullptr);
  }
  return 0;
}

bool HostIsDisk(HostFile file) {
  struct stat st;
  // A failed fstat counts as not a disk, so such a file gets no read-ahead and no seeks.
  return fstat(Descriptor(file), &st) == 0 && S_ISREG(st.st_mode);
}

uint16_t HostRead(HostFile file, void* buffer, uint32_t count, uint32_t* done) {
  *done = 0;
  ssize_t n = RetryInterrupted([&] { return read(Descriptor(file), buffer, count); });
  if (n < 0) return DosErrorFromErrno(kFunctionRead, errno, nullptr);
  *done = static_cast<uint32_t>(n);
  // End of file is a success with *done at 0.
  return 0;
}

uint16_t HostWrite(HostFile file, const void* buffer, uint32_t count, uint32_t* done,
                   bool* disk_full) {
  *done = 0;
  ssize_t n = RetryInterrupted([&] { return write(Descriptor(file), buffer, count); });
  if (n < 0) {
    *disk_full = errno == ENOSPC || errno == EFBIG || errno == EDQUOT;
    // For a disk file DosWrite drops this code when disk_full is set and reports a short count
    // instead.
    return DosErrorFromErrno(kFunctionWrite, errno, nullptr);
  }
  *done = static_cast<uint32_t>(n);
  // A partial write is a success too; DosWrite loops for the rest.
  return 0;
}

uint16_t HostSeek(HostFile file, uint8_t origin, int64_t offset, int64_t* position) {
  int whence = origin == kSeekFromStart ? SEEK_SET : origin == kSeekFromEnd ? SEEK_END : SEEK_CUR;
  off_t target = lseek(Descriptor(file), offset, whence);
  if (target < 0) return DosErrorFromErrno(kFunctionSeek, errno, nullptr);
  *position = target;
  return 0;
}

uint16_t HostTruncate(HostFile file) {
  // The cut falls at the descriptor's own offset, which is the program's file pointer only because
  // DosWrite discards the read-ahead first.
  off_t here = lseek(Descriptor(file), 0, SEEK_CUR);
  if (here < 0 || RetryInterrupted([&] { return ftruncate(Descriptor(file), here); }) != 0) {
    return DosErrorFromErrno(kFunctionWrite, errno, nullptr);
  }
  return 0;
}

// Without a slash, npos + 1 wraps to 0 and the folder part is empty; "d/target" gives 2, slash
// included.
size_t FolderPartLength(const std::string& path) { return path.find_last_of('/') + 1; }

uint32_t UniqueNameSeed() {
  return static_cast<uint32_t>(getpid()) * 2654435761u ^ static_cast<uint32_t>(time(nullptr));
}

uint16_t DosRename(const char* old_name, const char* new_name) {
  CheckBreak();
  struct stat replaced;
  // The rights are copied before the rename, so the new file already has them when it appears
  // under the target name. lstat keeps a symbolic link at the target from lending the rights of
  // the file it points to.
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
  // lstat describes a link itself, so a link to a plain file is reported as a device.
  if (lstat(name, &st) != 0) return DosErrorFromErrno(kFunctionAttributes, errno, name);
  if (S_ISDIR(st.st_mode)) {
    *attributes |= kAttributeDirectory;
  } else if (!S_ISREG(st.st_mode)) {
    *attributes |= kAttributeDevice;
  }
  // Only a refusal for rights or a read-only file system sets the bit; a dangling link fails with
  // ENOENT and leaves it clear.
  if (access(name, W_OK) != 0 && (errno == EACCES || errno == EROFS)) {
    *attributes |= kAttributeReadOnly;
  }
  return 0;
}

}  // namespace dos
