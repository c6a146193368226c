// Running the kit's programs from a fuzz target.
#include "fuzz/program_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "fuzz/fuzz_input.h"

namespace {

// The environment of the programs: this one's, with leak checking off, since a program ends
// with _exit and the fuzzer wants no report it did not ask for.
char** ProgramEnvironment() {
  static std::vector<std::string> entries;
  static std::vector<char*> pointers;
  if (pointers.empty()) {
    for (char** e = environ; *e; ++e) {
      if (std::string_view(*e).rfind("ASAN_OPTIONS=", 0) != 0) entries.emplace_back(*e);
    }
    entries.emplace_back("ASAN_OPTIONS=detect_leaks=0");
    for (std::string& entry : entries) pointers.push_back(entry.data());
    pointers.push_back(nullptr);
  }
  return pointers.data();
}

}  // namespace

std::string WorkDirectory(const std::string& stem) {
  const char* base = getenv("KIT_FUZZ_DIR");
  std::string dir = std::string(base && *base ? base : "/dev/shm") + "/kit-fuzz-" +
                    std::to_string(getpid()) + "-" + stem;
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) Finding("cannot make " + dir);
  return dir;
}

ProgramRun RunProgram(const std::string& dir, const std::string& program,
                      const std::vector<std::string>& args) {
  std::string path = std::string(KIT_BIN_DIR) + "/" + program;
  std::string out = dir + "/.out";
  std::string err = dir + "/.err";
  std::vector<char*> argv;
  argv.push_back(path.data());
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  char** env = ProgramEnvironment();
  pid_t pid = fork();
  if (pid < 0) Finding("fork failed");
  if (pid == 0) {
    int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int in_fd = open("/dev/null", O_RDONLY);
    if (out_fd < 0 || err_fd < 0 || in_fd < 0 || chdir(dir.c_str()) != 0) _exit(127);
    dup2(in_fd, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    execve(path.c_str(), argv.data(), env);
    _exit(127);
  }
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  ProgramRun run;
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  run.output = ReadFile(out);
  run.errors = ReadFile(err);
  return run;
}

void WriteFile(const std::string& path, std::string_view bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) Finding("cannot create " + path);
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n <= 0) Finding("cannot write " + path);
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  close(fd);
}

std::string ReadFile(const std::string& path) {
  std::string text;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char chunk[4096];
  ssize_t n;
  while ((n = read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(n));
  close(fd);
  return text;
}

bool IsRuntimeErrorLine(const std::string& output, int number) {
  char prefix[32];
  snprintf(prefix, sizeof prefix, "Runtime error %03d at ", number);
  if (output.size() != 33 || output.rfind(prefix, 0) != 0) return false;
  for (size_t i = 21; i < 30; ++i) {
    bool hex = (output[i] >= '0' && output[i] <= '9') || (output[i] >= 'A' && output[i] <= 'F');
    if (i == 25 ? output[i] != ':' : !hex) return false;
  }
  return output.substr(30) == ".\r\n";
}
