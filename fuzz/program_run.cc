// Running the kit's programs from a fuzz target.
#include "fuzz/program_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_input.h"

namespace {

// The environment of the programs: this one's, with leak checking off, since a program ends
// with _exit and the fuzzer wants no report it did not ask for.
char** ProgramEnvironment() {
  // Built on the first call and kept for the process's life, since `pointers` refers into the
  // strings of `entries`.
  static std::vector<std::string> entries;
  static std::vector<char*> pointers;
  if (pointers.empty()) {
    for (char** e = environ; *e; ++e) {
      // An inherited ASAN_OPTIONS is dropped, so that the entry added below is the only one of
      // that name.
      if (std::string_view(*e).rfind("ASAN_OPTIONS=", 0) != 0) entries.emplace_back(*e);
    }
    entries.emplace_back("ASAN_OPTIONS=detect_leaks=0");
    // Pointers are taken only once `entries` is complete: growing the vector can move its strings
    // and leave earlier pointers dangling.
    for (std::string& entry : entries) pointers.push_back(entry.data());
    pointers.push_back(nullptr);
  }
  return pointers.data();
}

// posix_spawn, tried again while the machine has no process or memory to spare, for about
// five seconds in all.
int StartRetrying(pid_t* pid, const std::string& path, const posix_spawn_file_actions_t& actions,
                  const std::vector<char*>& argv) {
  int error = 0;
  for (int attempt = 0; attempt < 50; ++attempt) {
    error = posix_spawn(pid, path.c_str(), &actions, nullptr, argv.data(), ProgramEnvironment());
    // posix_spawn returns its error number instead of setting errno. Success, 0, leaves here too.
    if (error != EAGAIN && error != ENOMEM) return error;
    usleep(100000);
  }
  return error;
}

}  // namespace

std::string WorkDirectory(const std::string& stem) {
  const char* base = getenv("KIT_FUZZ_DIR");
  std::string dir = std::string(base && *base ? base : "/dev/shm") + "/kit-fuzz-" +
                    std::to_string(getpid()) + "-" + stem;
  // A directory left by an earlier call is used as it is, with its files.
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) Finding("cannot make " + dir);
  return dir;
}

std::optional<ProgramRun> RunProgram(const std::string& dir, const std::string& program,
                                     const std::vector<std::string>& args) {
  std::string path = std::string(KIT_BIN_DIR) + "/" + program;
  // Output goes to files, not pipes, so a program that prints much cannot block while waitpid
  // waits for it.
  std::string out = dir + "/.out";
  std::string err = dir + "/.err";
  std::vector<char*> argv;
  argv.push_back(path.data());
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // posix_spawn starts the program without copying this process's large address space.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The actions run in the order added, so the output files are opened before the directory
  // changes, and a relative `dir` still names the right place for them.
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  pid_t pid = 0;
  int error = StartRetrying(&pid, path, actions, argv);
  posix_spawn_file_actions_destroy(&actions);
  if (error == EAGAIN || error == ENOMEM) {
    fprintf(stderr, "kit-fuzz: input skipped: cannot start %s: %s\n", path.c_str(),
            strerror(error));
    return std::nullopt;
  }
  if (error != 0) Finding("cannot start " + path + ": " + strerror(error));
  int wstatus = 0;
  // A signal can interrupt the wait, which then has to start again, or `wstatus` would be read
  // unset.
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  ProgramRun run;
  // A program that aborts, signal 6, gives 128 + 6 = 134.
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  run.output = ReadFile(out);
  run.errors = ReadFile(err);
  return run;
}

void WriteFile(const std::string& path, std::string_view bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) Finding("cannot create " + path);
  // write may take fewer bytes than asked, so each round drops what was written and goes on with
  // the rest.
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
  // A file that cannot be opened reads as empty, so callers cannot tell a missing file from an
  // empty one.
  if (fd < 0) return text;
  char chunk[4096];
  ssize_t n;
  while ((n = read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(n));
  close(fd);
  return text;
}
