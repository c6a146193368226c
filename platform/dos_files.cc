// The INT 21h file services, the same for every backend: the handle table, the read-ahead that
// serves small reads of disk files without a system call, the write loop and the decoding of the
// calls' DOS arguments. The system calls are the backend's host calls (file_host.h).
#include <cstdio>
#include <string>

#include "platform/dos.h"
#include "platform/file_host.h"
#include "platform/machine.h"
#include "platform/read_ahead.h"

namespace dos {
namespace {

constexpr size_t kReadAheadSize = size_t{64} * 1024;

struct Handle {
  HostFile file = kNoHostFile;
  bool disk = false;  // Read ahead, seekable, short writes mean a full disk.
  ReadAhead ahead;
};

Handle handles[kMaxHandles];
// Read-ahead space for the file handles; untouched pages cost no memory.
uint8_t read_ahead[kMaxHandles][kReadAheadSize];

Handle* Lookup(uint16_t handle) {
  if (handle >= kMaxHandles || handles[handle].file == kNoHostFile) return nullptr;
  return &handles[handle];
}

// Gives the file a DOS handle, or closes it when the table is full.
uint16_t TakeHandle(HostFile file, uint16_t* handle) {
  for (uint16_t h = kFirstFileHandle; h < kMaxHandles; ++h) {
    if (handles[h].file != kNoHostFile) continue;
    handles[h] = Handle{file, HostIsDisk(file), {}};
    *handle = h;
    return 0;
  }
  HostClose(file);
  return kTooManyOpenFiles;
}

uint16_t OpenHandle(uint8_t function, const char* name, const OpenMode& mode, uint16_t* handle) {
  CheckBreak();
  HostFile file = kNoHostFile;
  if (uint16_t error = HostOpen(function, name, mode, &file)) return error;
  return TakeHandle(file, handle);
}

// The file pointer as the program sees it: the host's, less what is read ahead.
uint16_t DiscardReadAhead(Handle& h) {
  int64_t unread = h.ahead.Discard();
  if (unread == 0) return 0;
  int64_t position;
  return HostSeek(h.file, kSeekFromCurrent, -unread, &position);
}

}  // namespace

void HoldStandardHandle(uint16_t handle, HostFile file) {
  handles[handle] = Handle{file, file != kNoHostFile && HostIsDisk(file), {}};
}

HostFile HostFileOf(uint16_t handle) {
  Handle* h = Lookup(handle);
  return h ? h->file : kNoHostFile;
}

uint16_t DosCreate(const char* name, uint16_t /*attributes*/, uint16_t* handle) {
  return OpenHandle(kFunctionCreate, name, {kOpenReadWrite, false, Disposition::kCreateOrCut},
                    handle);
}

uint16_t DosOpen(const char* name, uint8_t access, uint16_t* handle) {
  if (access != kOpenRead && access != kOpenReadWrite) return kInvalidFunction;
  return OpenHandle(kFunctionOpen, name, {access, false, Disposition::kOpenExisting}, handle);
}

uint16_t DosExtendedOpen(const char* name, uint8_t access, uint8_t action, uint16_t* handle) {
  uint8_t plain_access = access & ~kOpenAppend;
  if (plain_access != kOpenRead && plain_access != kOpenWrite && plain_access != kOpenReadWrite) {
    return kInvalidFunction;
  }
  bool open_existing = action & kActionOpenExisting;
  bool create_missing = action & kActionCreateMissing;
  if (!open_existing && !create_missing) return kInvalidFunction;
  Disposition disposition = !create_missing ? Disposition::kOpenExisting
                            : open_existing ? Disposition::kOpenOrCreate
                                            : Disposition::kCreateNew;
  bool append = (access & kOpenAppend) != 0;
  return OpenHandle(kFunctionExtendedOpen, name, {plain_access, append, disposition}, handle);
}

uint16_t DosCreateUnique(std::string* path, uint16_t /*attributes*/, uint16_t* handle) {
  CheckBreak();
  std::string folder = path->substr(0, FolderPartLength(*path));
  // Eight hexadecimal digits and .TMP, as DOS names them; a name taken is passed over. The file
  // gets the rights a file made by DosCreate gets.
  static uint32_t seed = UniqueNameSeed();
  for (int attempt = 0; attempt < 1000; ++attempt) {
    seed = seed * 1664525u + 1013904223u;
    char name[16];
    snprintf(name, sizeof name, "%08X.TMP", seed);
    std::string candidate = folder + name;
    uint16_t error = OpenHandle(kFunctionCreateUnique, candidate.c_str(),
                                {kOpenReadWrite, false, Disposition::kCreateNew}, handle);
    if (error == kFileExists) continue;
    if (error == 0) *path = candidate;
    return error;
  }
  return kAccessDenied;
}

uint16_t DosClose(uint16_t handle) {
  CheckBreak();
  Handle* h = Lookup(handle);
  if (!h) return kInvalidHandle;
  HostFile file = h->file;
  *h = Handle{};
  return HostClose(file);
}

uint16_t DosRead(uint16_t handle, void* buffer, uint16_t count, uint16_t* read_count) {
  CheckBreak();
  *read_count = 0;
  Handle* h = Lookup(handle);
  if (!h) return kInvalidHandle;
  if (count == 0) return 0;
  uint32_t n = 0;
  if (h->disk && handle >= kFirstFileHandle) {
    uint8_t* ahead = read_ahead[handle];
    if (h->ahead.Empty()) {
      if (uint16_t error = HostRead(h->file, ahead, kReadAheadSize, &n)) return error;
      h->ahead.Refilled(n);
    }
    n = h->ahead.TakeInto(ahead, buffer, count);
  } else if (uint16_t error = HostRead(h->file, buffer, count, &n)) {
    return error;
  }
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
  return HostRead(h->file, buffer, count, read_count);
}

uint16_t DosWrite(uint16_t handle, const void* buffer, uint16_t count, uint16_t* written) {
  CheckBreak();
  *written = 0;
  Handle* h = Lookup(handle);
  if (!h) return kInvalidHandle;
  if (uint16_t error = DiscardReadAhead(*h)) return error;
  if (count == 0) return h->disk ? HostTruncate(h->file) : 0;
  const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
  uint16_t done = 0;
  // One host write for the whole buffer: with kOpenAppend it lands at the end in one piece.
  while (done < count) {
    uint32_t n = 0;
    bool disk_full = false;
    if (uint16_t error = HostWrite(h->file, bytes + done, count - done, &n, &disk_full)) {
      // A full disk or a file size limit gives a short write, as DOS reports a full disk.
      if (h->disk && disk_full) break;
      return error;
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
  if (origin != kSeekFromStart && origin != kSeekFromCurrent && origin != kSeekFromEnd) {
    return kInvalidFunction;
  }
  int64_t unread = h->ahead.Discard();
  if (!h->disk) return 0;  // A device has no file pointer; DOS reports position 0.
  int64_t target = 0;
  if (origin == kSeekFromCurrent) offset -= unread;
  if (uint16_t error = HostSeek(h->file, origin, offset, &target)) return error;
  *position = static_cast<uint64_t>(target);
  return 0;
}

uint16_t DosDeviceInfo(uint16_t handle, uint16_t* info) {
  CheckBreak();
  *info = 0;
  Handle* h = Lookup(handle);
  if (!h) return kInvalidHandle;
  if (!HostIsDisk(h->file)) *info = kIsCharacterDevice;
  return 0;
}

}  // namespace dos
