// Runs code that ends the program in a forked child process and captures its standard output.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "common/program.h"
#include "testing/stop_capture.h"

CapturedStop CaptureStop(const std::function<void()>& body) {
  char path[] = "/tmp/kit-stop-XXXXXX";
  int fd = mkstemp(path);
  CapturedStop result;
  if (fd < 0) return result;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fd, 1);
    // Standard output is now a disk file: its text is buffered as the program would buffer it.
    BindName(StdOut, "");
    OpenForCreate(StdOut);
    body();
    _exit(254);  // The body was to end the program.
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  lseek(fd, 0, SEEK_SET);
  char chunk[512];
  ssize_t n;
  while ((n = read(fd, chunk, sizeof chunk)) > 0) result.output.append(chunk, n);
  close(fd);
  unlink(path);
  return result;
}
