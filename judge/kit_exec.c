/* The judging tool's exec wrapper: Tiklim starts it in place of the solution; it runs the
   solution as its child and writes how the solution ended to a status file, which Tiklim never
   reports. It is a tool around the kit, like the fault shim of the tests, so it calls POSIX
   itself; it is plain C so that it starts in a fraction of a millisecond.

   Everything comes from the environment, which Tiklim passes on, so that no path has to survive
   the kit's splitting of command lines at blanks:
     KIT_EXEC_STATUS     the status file, created or emptied; or KIT_EXEC_STATUS_FD, a descriptor
                         of it that an outer kit-exec left open.
     KIT_EXEC_SANDBOX    a file of NUL-ended arguments: the sandbox command that starts this
                         program once more inside the sandbox. This process becomes that command.
     KIT_EXEC_JOB        a file of NUL-ended arguments: the solution's command, when no arguments
                         are given on the command line (there, argv[1] on is the command).
     KIT_EXEC_DIR        the folder the solution runs in.
   The status file then holds one line: "exit N", "signal N", or "nostart ERRNO" when the
   solution could not be started. It stays empty when the wrapper itself was ended, as Tiklim
   does to everything when the budget is spent. The variables are removed before the solution
   starts, and it inherits no descriptor of the status file. */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

enum { kToolFailure = 125, kMaxArguments = 4096 }; /* 125: the wrapper could not do its job. */

static void Die(const char* what) {
  fprintf(stderr, "kit-exec: %s: %s\n", what, strerror(errno));
  _exit(kToolFailure);
}

/* The NUL-ended arguments of FILE, as an argv ended by NULL. */
static char** ReadArguments(const char* file) {
  int fd = open(file, O_RDONLY | O_CLOEXEC);
  if (fd < 0) Die(file);
  size_t size = 0, capacity = 4096;
  char* text = malloc(capacity);
  for (;;) {
    if (text == NULL) Die(file);
    ssize_t got = read(fd, text + size, capacity - size);
    if (got < 0 && errno == EINTR) continue; /* Retry */
    if (got < 0) Die(file);
    if (got == 0) break;
    size += (size_t)got;
    if (size == capacity) text = realloc(text, capacity *= 2);
  }
  close(fd);
  static char* argv[kMaxArguments + 1];
  size_t count = 0;
  for (size_t start = 0; start < size && count < kMaxArguments;) {
    char* end = memchr(text + start, '\0', size - start);
    if (end == NULL) break;
    argv[count++] = text + start;
    start = (size_t)(end - text) + 1;
  }
  argv[count] = NULL;
  if (count == 0) {
    errno = EINVAL;
    Die(file);
  }
  return argv;
}

static int OpenStatus(void) {
  const char* path = getenv("KIT_EXEC_STATUS");
  if (path != NULL) {
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) Die(path);
    return fd;
  }
  const char* number = getenv("KIT_EXEC_STATUS_FD");
  if (number != NULL) return atoi(number);
  errno = EINVAL;
  Die("no KIT_EXEC_STATUS");
  return -1;
}

static void ForgetEnvironment(void) {
  unsetenv("KIT_EXEC_STATUS");
  unsetenv("KIT_EXEC_STATUS_FD");
  unsetenv("KIT_EXEC_SANDBOX");
  unsetenv("KIT_EXEC_JOB");
  unsetenv("KIT_EXEC_DIR");
}

/* Becomes the sandbox command, which starts kit-exec again inside with the status descriptor. */
static void EnterSandbox(int status_fd, const char* sandbox_file) {
  char** argv = ReadArguments(sandbox_file);
  char number[16];
  snprintf(number, sizeof number, "%d", status_fd);
  ForgetEnvironment();
  setenv("KIT_EXEC_STATUS_FD", number, 1);
  execv(argv[0], argv);
  Die(argv[0]);
}

static void WriteStatus(int fd, const char* kind, int number) {
  char line[64];
  int length = snprintf(line, sizeof line, "%s %d\n", kind, number);
  while (write(fd, line, (size_t)length) < 0 && errno == EINTR) {
  }
}

/* Runs ARGV as a child and returns its wait status, or -1 with *exec_error set when it could not
   be started. */
static int RunChild(char** argv, int* exec_error) {
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) Die("pipe");
  pid_t child = fork();
  if (child < 0) Die("fork");
  if (child == 0) {
    /* execv, not execvp: no search path, and no retry with /bin/sh on a file that is no
       program. */
    execv(argv[0], argv);
    int error = errno;
    while (write(report[1], &error, sizeof error) < 0 && errno == EINTR) {
    }
    _exit(127);
  }
  close(report[1]);
  ssize_t got;
  while ((got = read(report[0], exec_error, sizeof *exec_error)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) Die("waitpid");
  }
  return got == (ssize_t)sizeof *exec_error ? -1 : status;
}

int main(int argc, char** argv) {
  /* Not dumpable: the solution, of the same user, cannot reach the status descriptor through
     /proc/PID/fd, nor trace this process. Its exec makes the solution dumpable again. */
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  int status_fd = OpenStatus();
  const char* sandbox_file = getenv("KIT_EXEC_SANDBOX");
  if (sandbox_file != NULL) EnterSandbox(status_fd, sandbox_file);

  char** command = argv + 1;
  if (argc < 2) {
    const char* job = getenv("KIT_EXEC_JOB");
    if (job == NULL) {
      errno = EINVAL;
      Die("no command");
    }
    command = ReadArguments(job);
  }
  const char* dir = getenv("KIT_EXEC_DIR");
  if (dir != NULL && chdir(dir) != 0) Die(dir);
  ForgetEnvironment();
  if (fcntl(status_fd, F_SETFD, FD_CLOEXEC) != 0) Die("status descriptor");

  int exec_error = 0;
  int status = RunChild(command, &exec_error);
  if (status < 0) {
    WriteStatus(status_fd, "nostart", exec_error);
    return 127;
  }
  if (WIFSIGNALED(status)) {
    WriteStatus(status_fd, "signal", WTERMSIG(status));
    return 128 + WTERMSIG(status);
  }
  WriteStatus(status_fd, "exit", WEXITSTATUS(status));
  return WEXITSTATUS(status);
}
