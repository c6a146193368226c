/* A preload library for the fault tests: makes one call on one file fail. KIT_FAULT holds
 * "CALL:PATH:N:ERRNO": the N-th open(), read(), write() or close() (CALL open, read, write or
 * close) on the file opened under a name PATH matches (a pattern of fnmatch, so "*.TMP" is any
 * name ending so), exactly as the program passed it, fails with ERRNO. Every other call passes
 * through. A close that fails still closes, as Linux's does. Each injected fault is noted on
 * standard error as "kit-fault: CALL PATH #N errno ERRNO". */
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { kMaxFds = 1024 };

static char fault_call[16];
static char fault_path[4096];
static long fault_nth;
static int fault_errno;
static long calls_seen;
static char tracked[kMaxFds]; /* Descriptors opened on the path. */

__attribute__((constructor)) static void ReadFault(void) {
  const char* setting = getenv("KIT_FAULT");
  if (!setting) return;
  const char* colon = strchr(setting, ':');
  const char* last = strrchr(setting, ':');
  if (!colon || last == colon) return;
  const char* before_last = last - 1;
  while (before_last > colon && *before_last != ':') --before_last;
  if (before_last == colon) return;
  snprintf(fault_call, sizeof fault_call, "%.*s", (int)(colon - setting), setting);
  snprintf(fault_path, sizeof fault_path, "%.*s", (int)(before_last - colon - 1), colon + 1);
  fault_nth = strtol(before_last + 1, NULL, 10);
  fault_errno = atoi(last + 1);
}

/* True when this call is the one to fail; counts it. */
static int ShouldFail(const char* call) {
  if (strcmp(call, fault_call) != 0 || ++calls_seen != fault_nth) return 0;
  char note[256];
  int n = snprintf(note, sizeof note, "kit-fault: %s %s #%ld errno %d\n", call, fault_path,
                   fault_nth, fault_errno);
  ssize_t (*real_write)(int, const void*, size_t) = dlsym(RTLD_NEXT, "write");
  if (n > 0) {
    ssize_t ignored = real_write(2, note, (size_t)n);
    (void)ignored;
  }
  return 1;
}

static int IsTracked(int fd) { return fd >= 0 && fd < kMaxFds && tracked[fd]; }

static int OpenCommon(const char* name, int dirfd, const char* path, int flags, mode_t mode) {
  int matches = fault_call[0] && fnmatch(fault_path, path, 0) == 0;
  if (matches && ShouldFail("open")) {
    errno = fault_errno;
    return -1;
  }
  int (*real_openat)(int, const char*, int, ...) = dlsym(RTLD_NEXT, name);
  int fd = real_openat(dirfd, path, flags, mode);
  if (matches && fd >= 0 && fd < kMaxFds) tracked[fd] = 1;
  return fd;
}

static mode_t ModeArgument(int flags, va_list args) {
  return (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(args, int) : 0;
}

int openat(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = ModeArgument(flags, args);
  va_end(args);
  return OpenCommon("openat", dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = ModeArgument(flags, args);
  va_end(args);
  return OpenCommon("openat64", dirfd, path, flags, mode);
}

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = ModeArgument(flags, args);
  va_end(args);
  return OpenCommon("openat", AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = ModeArgument(flags, args);
  va_end(args);
  return OpenCommon("openat64", AT_FDCWD, path, flags, mode);
}

ssize_t read(int fd, void* buffer, size_t count) {
  if (IsTracked(fd) && ShouldFail("read")) {
    errno = fault_errno;
    return -1;
  }
  ssize_t (*real_read)(int, void*, size_t) = dlsym(RTLD_NEXT, "read");
  return real_read(fd, buffer, count);
}

ssize_t write(int fd, const void* buffer, size_t count) {
  if (IsTracked(fd) && ShouldFail("write")) {
    errno = fault_errno;
    return -1;
  }
  ssize_t (*real_write)(int, const void*, size_t) = dlsym(RTLD_NEXT, "write");
  return real_write(fd, buffer, count);
}

int close(int fd) {
  int fail = IsTracked(fd) && ShouldFail("close");
  if (IsTracked(fd)) tracked[fd] = 0;
  int (*real_close)(int) = dlsym(RTLD_NEXT, "close");
  int result = real_close(fd);
  if (!fail) return result;
  errno = fault_errno;
  return -1;
}
