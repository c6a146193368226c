// Tiklim against hostile children: small C and shell programs that fork without end, walk away
// from their parents, join Tiklim's group, ignore or stop on signals, or outlive a killed
// Tiklim. Each runs through the built Tiklim under each way Tiklim has of ending a child, and is
// checked for Tiklim's exit status, the run log, the time taken and the processes left.
//
// The test is a child subreaper, so whatever Tiklim leaves comes to it; the children carry a
// tag in their environment, so whatever is left elsewhere is found in /proc. Fork bombs are
// bounded twice: they count their own forks, and RLIMIT_NPROC holds them where it applies.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "testing/process_tags.h"
#include "testing/sandbox.h"
#include "testing/terminal.h"

namespace {

using testing_support::ProgramPath;
using testing_support::Sandbox;
using testing_support::TaggedProcesses;
using testing_support::Terminal;

// How Tiklim gets to end its child.
enum class Mechanism {
  kAsStarted,      // As the test runs: a bare PID namespace for root, else one in a user
                   // namespace (or the sweep where the kernel gives neither).
  kUserNamespace,  // Root only: Tiklim run under a uid of its own, so in a user namespace.
  kSweep,          // No namespace to be had: Tiklim in a user namespace of the test's where
                   // no further namespace may be made; where the test may make none (a
                   // chroot), a root test runs Tiklim under a uid of its own instead.
};

std::string MechanismName(const ::testing::TestParamInfo<Mechanism>& info) {
  switch (info.param) {
    case Mechanism::kAsStarted:
      return "AsStarted";
    case Mechanism::kUserNamespace:
      return "UserNamespace";
    case Mechanism::kSweep:
      return "Sweep";
  }
  return "";
}

// The uid a root test runs Tiklim under: one no other process of the machine has, so that
// RLIMIT_NPROC counts only our processes.
uid_t PrivateUid() { return 3000000 + static_cast<uid_t>(getpid()); }

// Whether the test may make a user namespace (a chroot, a container or a limit of 0 refuses).
bool UserNamespacesWork() {
  static const bool work = system("unshare -Ur true >/dev/null 2>&1") == 0;
  return work;
}

// Whether Tiklim, as the test runs, gets a PID namespace: a bare one, or one in a user
// namespace.
bool PidNamespacesWork() {
  return system("(unshare -p --fork true || unshare -Urp --fork true) >/dev/null 2>&1") == 0;
}

// Root only: whether Tiklim under a uid of its own gets a user namespace holding a PID one.
bool OwnUidGetsNamespaces() {
  std::string uid = std::to_string(PrivateUid());
  std::string command = "setpriv --reuid=" + uid + " --regid=" + uid +
                        " --clear-groups unshare -Urp --fork true >/dev/null 2>&1";
  return system(command.c_str()) == 0;
}

// Whether Tiklim under `mechanism` is given a PID namespace (a mechanism is skipped where it
// would not be), or else sweeps: the kernel decides what each case can expect.
bool NamespaceRuns(Mechanism mechanism) {
  return mechanism == Mechanism::kUserNamespace ||
         (mechanism == Mechanism::kAsStarted && PidNamespacesWork());
}

bool WriteFile(const std::string& path, const std::string& text) {
  int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  return close(fd) == 0 && written;
}

// Root only: takes the calling process into a user namespace that maps every uid and gid to
// itself and where no further namespace may be made. Tiklim, run there under a uid of its own,
// sweeps, and a set-user-ID-root program below it is root of that namespace, beyond its reach.
// The map is written from outside by a process of ours left behind in the old namespace.
bool EnterNamespaceOfEveryId() {
  int ready[2];
  if (pipe(ready) != 0) return false;
  std::string proc = "/proc/" + std::to_string(getpid());
  pid_t mapper = fork();
  if (mapper == 0) {
    close(ready[1]);
    char byte;
    bool mapped = read(ready[0], &byte, 1) == 1 &&
                  WriteFile(proc + "/uid_map", "0 0 4294967295\n") &&
                  WriteFile(proc + "/gid_map", "0 0 4294967295\n");
    _exit(mapped ? 0 : 1);
  }
  close(ready[0]);
  bool unshared = mapper > 0 && unshare(CLONE_NEWUSER) == 0;
  if (unshared && write(ready[1], "m", 1) != 1) unshared = false;
  close(ready[1]);
  int status = 1;
  if (mapper > 0) waitpid(mapper, &status, 0);
  return unshared && status == 0 && WriteFile("/proc/sys/user/max_pid_namespaces", "0\n") &&
         WriteFile("/proc/sys/user/max_user_namespaces", "0\n");
}

// The command that runs Tiklim under `mechanism`, as words; in the sweep, under a uid of its
// own when asked (root only: the caller first enters a namespace of every id, where it may) or
// where the test may make no user namespace.
std::vector<std::string> TiklimCommand(Mechanism mechanism, bool sweep_under_own_uid = false) {
  std::vector<std::string> words;
  bool sweep_by_unshare = mechanism == Mechanism::kSweep && UserNamespacesWork();
  if (mechanism == Mechanism::kUserNamespace ||
      (mechanism == Mechanism::kSweep && (sweep_under_own_uid || !sweep_by_unshare))) {
    std::string uid = std::to_string(PrivateUid());
    words = {"setpriv", "--reuid=" + uid, "--regid=" + uid, "--clear-groups"};
  }
  if (sweep_by_unshare && !sweep_under_own_uid) {
    const std::string no_namespaces =
        "echo 0 > /proc/sys/user/max_pid_namespaces && "
        "echo 0 > /proc/sys/user/max_user_namespaces && exec \"$0\" \"$@\"";
    words.insert(words.end(), {"unshare", "-Ur", "sh", "-c", no_namespaces});
  }
  words.push_back(ProgramPath("Tiklim"));
  return words;
}

std::string SkipReason(Mechanism mechanism) {
  if (mechanism == Mechanism::kUserNamespace && getuid() != 0) {
    return "needs root to run Tiklim under a uid of its own";
  }
  if (mechanism == Mechanism::kUserNamespace && !OwnUidGetsNamespaces()) {
    return "no user namespace for a uid of its own: that is the sweep, run as Sweep";
  }
  if (mechanism == Mechanism::kSweep && !UserNamespacesWork() &&
      (getuid() != 0 || OwnUidGetsNamespaces())) {
    return "no user namespaces: the sweep is what runs as started";
  }
  return "";
}

double Now() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec + now.tv_nsec / 1e9;
}

// What is done to Tiklim once its child says it is ready (by creating the file "ready").
enum class Action { kNone, kKill, kKillGroup, kTerminate };

// How Tiklim is started.
enum class Start {
  kPlain,
  kSignalsBlocked,  // Its tick signals, SIGCHLD and SIGINT blocked, SIGCHLD ignored.
  kNoQueuedSignals  // RLIMIT_SIGPENDING 0: no POSIX timer can be made.
};

struct Case {
  const char* name;
  std::string program;  // C source when it starts with '#include', else a shell script.
  std::string budget;
  Action action = Action::kNone;
  Start start = Start::kPlain;
  int status = 0;                // Tiklim's exit status; 128 + n for signal n.
  std::string log = "";          // The run log afterwards: "" for none, "?" for one line below
                                 // the budget.
  double seconds = 3.0;          // Tiklim is back within this long of its start.
  bool namespaces_only = false;  // Without a namespace no one ends the tree of a killed Tiklim.
};

constexpr char kWalker[] =
    "#include <unistd.h>\n"
    "int main(void) {\n"
    "  if (fork() == 0)\n"
    "    for (;;)\n"
    "      if (fork() > 0) _exit(0);\n"
    "  for (;;) pause();\n"
    "}\n";

constexpr char kJoinsTiklimsGroup[] =
    "#include <stdlib.h>\n"
    "#include <unistd.h>\n"
    "int main(void) {\n"
    "  setpgid(0, atoi(getenv(\"KIT_TIKLIM_GROUP\")));\n"
    "  if (fork() == 0) setsid();\n"
    "  for (;;) {}\n"
    "}\n";

// Every process forks as long as the shared count is below the bound, then waits: a thousand
// processes, which do not starve the other tests of the suite of processor time.
constexpr char kForkBomb[] =
    "#include <sys/mman.h>\n"
    "#include <unistd.h>\n"
    "int main(void) {\n"
    "  long* forks = mmap(0, sizeof *forks, PROT_READ | PROT_WRITE,\n"
    "                     MAP_SHARED | MAP_ANONYMOUS, -1, 0);\n"
    "  while (__atomic_fetch_add(forks, 1, __ATOMIC_RELAXED) < 1000) fork();\n"
    "  for (;;) pause();\n"
    "}\n";
constexpr rlim_t kProcessLimit = 1500;

// A set-user-ID-root program that makes root its real uid too, so that a Tiklim of another uid
// may not signal it, left below the child.
constexpr char kSetUidRootHelper[] =
    "#define _GNU_SOURCE\n"
    "#include <unistd.h>\n"
    "int main(void) {\n"
    "  setresuid(0, 0, 0);\n"
    "  for (;;) pause();\n"
    "}\n";
const Case kRunsSetUidRoot = {.name = "runs a set-user-ID-root program",
                              .program = "./setuid-root &\nwhile :; do :; done\n",
                              .budget = "5T",
                              .log = "5\r\n"};

const Case kCases[] = {
    {.name = "pid walker", .program = kWalker, .budget = "1", .log = "18\r\n", .seconds = 3.5},
    {.name = "joins Tiklim's group", .program = kJoinsTiklimsGroup, .budget = "5T", .log = "5\r\n"},
    {.name = "fork bomb", .program = kForkBomb, .budget = "1", .log = "18\r\n", .seconds = 4.0},
    {.name = "ignores every signal it can, in sessions of its own",
     .program = "trap '' INT TERM HUP QUIT\n"
                "setsid sh -c \"trap '' INT TERM HUP; sleep 60\" &\n"
                "(sleep 60 &)\n"
                "while :; do :; done\n",
     .budget = "5T",
     .log = "5\r\n"},
    {.name = "stops itself and a child",
     .program = "sleep 60 & kill -STOP $!\nkill -STOP $$\n",
     .budget = "5T",
     .log = "5\r\n"},
    {.name = "ends at once leaving a sleeper",
     .program = "setsid sleep 60 &\n",
     .budget = "100T",
     .log = "?"},
    {.name = "Tiklim killed",
     .program = "setsid sleep 60 &\nsleep 60 &\ntouch ready\nwhile :; do :; done\n",
     .budget = "100T",
     .action = Action::kKill,
     .status = 128 + SIGKILL,
     .namespaces_only = true},
    {.name = "Tiklim's group killed",
     .program = "setsid sleep 60 &\nsleep 60 &\ntouch ready\nwhile :; do :; done\n",
     .budget = "100T",
     .action = Action::kKillGroup,
     .status = 128 + SIGKILL,
     .namespaces_only = true},
    {.name = "Tiklim terminated",
     .program = "trap '' TERM\nsetsid sleep 60 &\ntouch ready\nwhile :; do :; done\n",
     .budget = "100T",
     .action = Action::kTerminate,
     .status = 255},
    {.name = "Tiklim started with its signals blocked",
     .program = "while :; do :; done\n",
     .budget = "5T",
     .start = Start::kSignalsBlocked,
     .log = "5\r\n"},
    {.name = "no POSIX timer to be had",
     .program = "while :; do :; done\n",
     .budget = "5T",
     .start = Start::kNoQueuedSignals,
     .log = "5\r\n"},
};

// Children that do what they like with SIGINT, for Ctrl-C on Tiklim's terminal.
struct CtrlCCase {
  const char* name;
  std::string program;
  // The child takes the terminal; Tiklim takes it back on its next tick, and only then does
  // Ctrl-C reach it: pressed again until the run ends.
  bool press_until_ended;
};

// A process of the child's takes the terminal for a group of its own, which Ctrl-C would then
// reach alone.
constexpr char kTerminalThief[] =
    "#include <fcntl.h>\n"
    "#include <signal.h>\n"
    "#include <unistd.h>\n"
    "int main(void) {\n"
    "  signal(SIGINT, SIG_IGN);\n"
    "  signal(SIGTTOU, SIG_IGN);\n"
    "  if (fork() == 0) {\n"
    "    setpgid(0, 0);\n"
    "    tcsetpgrp(0, getpid());\n"
    "    close(open(\"ready\", O_WRONLY | O_CREAT, 0644));\n"
    "  }\n"
    "  for (;;) {}\n"
    "}\n";

const CtrlCCase kCtrlCCases[] = {
    {.name = "ignores SIGINT",
     .program = "trap '' INT\ntouch ready\nwhile :; do :; done\n",
     .press_until_ended = false},
    {.name = "handles SIGINT",
     .program = "trap 'echo caught >> caught' INT\ntouch ready\nwhile :; do :; done\n",
     .press_until_ended = false},
    {.name = "takes the terminal into a group of its own",
     .program = kTerminalThief,
     .press_until_ended = true},
};

// A word for the shell, quoted.
std::string Quoted(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

class TiklimHostileTest : public ::testing::TestWithParam<Mechanism> {
 protected:
  void SetUp() override {
    std::string reason = SkipReason(GetParam());
    if (!reason.empty()) GTEST_SKIP() << reason;
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    chmod(box_.dir().c_str(), 0777);  // Tiklim may run under a uid of its own.
  }

  // Builds C source as box/name.
  void Compile(const std::string& source, const std::string& name) {
    box_.Write(name + ".c", source);
    const char* cc = getenv("CC");
    std::string command =
        std::string(cc ? cc : "cc") + " -O2 -o " + box_.Path(name) + " " + box_.Path(name + ".c");
    ASSERT_EQ(0, system(command.c_str())) << command;
  }

  // Builds the case's program as box/child.
  void Build(const std::string& program) {
    if (program.rfind("#include", 0) == 0) {
      Compile(program, "child");
    } else {
      box_.Write("child", "#!/bin/sh\n" + program);
    }
    chmod(box_.Path("child").c_str(), 0755);
  }

  // Starts Tiklim in the box as the leader of a group of its own, with `tag` in its
  // environment.
  pid_t StartTiklim(const Case& row, const std::string& tag) {
    std::vector<std::string> words = TiklimCommand(GetParam(), sweep_under_own_uid_);
    words.push_back(row.budget);
    words.push_back("./child");
    pid_t pid = fork();
    if (pid != 0) return pid;
    setpgid(0, 0);
    std::string group = "KIT_TIKLIM_GROUP=" + std::to_string(getpid());
    putenv(group.data());
    putenv(const_cast<char*>(tag.c_str()));
    int out = open(box_.Path("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    int in = open("/dev/null", O_RDONLY);
    if (out < 0 || in < 0 || chdir(box_.dir().c_str()) != 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    rlimit processes = {kProcessLimit, kProcessLimit};
    setrlimit(RLIMIT_NPROC, &processes);
    if (row.start == Start::kSignalsBlocked) {
      sigset_t blocked;
      sigemptyset(&blocked);
      for (int sig : {SIGRTMIN, SIGALRM, SIGCHLD, SIGINT, SIGTERM}) sigaddset(&blocked, sig);
      sigprocmask(SIG_BLOCK, &blocked, nullptr);
      signal(SIGCHLD, SIG_IGN);
    }
    if (row.start == Start::kNoQueuedSignals) {
      rlimit none = {0, 0};
      setrlimit(RLIMIT_SIGPENDING, &none);
    }
    if (sweep_under_own_uid_ && UserNamespacesWork() && !EnterNamespaceOfEveryId()) _exit(126);
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }

  // Waits up to `seconds` for Tiklim; its status, or -1 when it is still running.
  int WaitForTiklim(pid_t pid, double seconds) {
    double deadline = Now() + seconds;
    for (;;) {
      int status;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (Now() > deadline) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  // The processes left: tagged ones anywhere, and any process left to us. With `grace`, those
  // are given that long to end (a killed Tiklim's tree ends after it).
  std::vector<int> Leftovers(const std::string& tag, double grace) {
    double deadline = Now() + grace;
    for (;;) {
      pid_t reaped;
      while ((reaped = waitpid(-1, nullptr, WNOHANG)) > 0) {
      }
      bool children_left = reaped == 0;
      std::vector<int> left = TaggedProcesses(tag);
      if ((left.empty() && !children_left) || Now() > deadline) {
        if (children_left) left.push_back(-1);  // A child of ours, which the tag scan missed.
        return left;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // Kills whatever a failed case left, so that it cannot disturb the next.
  void CleanUp(const std::string& tag) {
    for (int round = 0; round < 100; ++round) {
      std::vector<int> left = TaggedProcesses(tag);
      for (int pid : left) kill(pid, SIGKILL);
      while (waitpid(-1, nullptr, WNOHANG) > 0) {
      }
      if (left.empty()) return;
    }
  }

  void RunCase(const Case& row) {
    SCOPED_TRACE(row.name);
    std::remove(box_.Path("Tiklim.Txt").c_str());
    std::remove(box_.Path("ready").c_str());
    Build(row.program);
    std::string tag = testing_support::UniqueTag();
    double start = Now();
    pid_t tiklim = StartTiklim(row, tag);
    ASSERT_GT(tiklim, 0);
    if (row.action != Action::kNone) {
      while (!box_.Exists("ready") && Now() < start + row.seconds) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      EXPECT_TRUE(box_.Exists("ready"));
      if (row.action == Action::kKill) kill(tiklim, SIGKILL);
      if (row.action == Action::kKillGroup) killpg(tiklim, SIGKILL);
      if (row.action == Action::kTerminate) kill(tiklim, SIGTERM);
    }
    int status = WaitForTiklim(tiklim, row.seconds);
    double took = Now() - start;
    if (status < 0) {
      killpg(tiklim, SIGKILL);
      kill(tiklim, SIGKILL);
      WaitForTiklim(tiklim, 5);
    }
    EXPECT_EQ(row.status, status) << "after " << took << " s: " << box_.Read("out");
    EXPECT_LE(took, row.seconds);
    if (row.log == "?") {
      // One line of the few ticks a child that ends at once took.
      std::string log = box_.Read("Tiklim.Txt");
      EXPECT_TRUE(log.size() >= 3 && log.size() <= 4 && log.find("\r\n") == log.size() - 2) << log;
    } else {
      EXPECT_EQ(row.log, box_.Read("Tiklim.Txt"));
    }
    bool killed = row.action == Action::kKill || row.action == Action::kKillGroup;
    std::vector<int> left = Leftovers(tag, killed ? 2.0 : 0.0);
    EXPECT_EQ(std::vector<int>{}, left);
    CleanUp(tag);
  }

  Sandbox box_;
  bool sweep_under_own_uid_ = false;
};

TEST_P(TiklimHostileTest, EveryCaseEndsInTimeWithNothingLeft) {
  for (const Case& row : kCases) {
    if (row.namespaces_only && !NamespaceRuns(GetParam())) continue;
    RunCase(row);
  }
}

// A descendant that makes itself root: a non-root Tiklim must not wait forever on a process it
// may not signal; in the sweep, the set-user-ID bit gives it nothing.
TEST_P(TiklimHostileTest, ASetUidRootDescendantEndsInTime) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to make a set-user-ID-root program";
  sweep_under_own_uid_ = GetParam() == Mechanism::kSweep;
  Compile(kSetUidRootHelper, "setuid-root");
  ASSERT_EQ(0, chown(box_.Path("setuid-root").c_str(), 0, 0));
  ASSERT_EQ(0, chmod(box_.Path("setuid-root").c_str(), 04755));
  RunCase(kRunsSetUidRoot);
}

// The child's view shows which way Tiklim took: in a PID namespace the child is pid 2 of two
// levels (the NSpid line of its status), and it keeps the uid it was started with.
TEST_P(TiklimHostileTest, TheChildRunsWhereTheMechanismSays) {
  Build(
      "echo $$ > inner\nawk '/^NSpid/ { print NF - 1 }' /proc/self/status > levels\n"
      "id -u > uid\n");
  Case row = {.name = "probe", .program = "", .budget = "100T", .log = "?"};
  ASSERT_EQ(0, WaitForTiklim(StartTiklim(row, testing_support::UniqueTag()), 3.0));
  bool expect_namespace = NamespaceRuns(GetParam());
  EXPECT_EQ(expect_namespace ? "2\n" : "1\n", box_.Read("levels"));
  if (expect_namespace) {
    EXPECT_EQ("2\n", box_.Read("inner"));
  }
  if (GetParam() == Mechanism::kAsStarted) {
    EXPECT_EQ(std::to_string(getuid()) + "\n", box_.Read("uid"));
  }
  if (GetParam() == Mechanism::kUserNamespace) {
    EXPECT_EQ(std::to_string(PrivateUid()) + "\n", box_.Read("uid"));
  }
}

TEST_P(TiklimHostileTest, CtrlCOnTheTerminalEndsTheRunWhateverTheChildDoes) {
  if (!Terminal::Available()) GTEST_SKIP() << "no tmux";
  for (const CtrlCCase& row : kCtrlCCases) {
    SCOPED_TRACE(row.name);
    for (const char* name : {"ready", "status", "Tiklim.Txt"}) std::remove(box_.Path(name).c_str());
    Build(row.program);
    std::string tag = testing_support::UniqueTag();
    std::string command = "env " + Quoted(tag);
    for (const std::string& word : TiklimCommand(GetParam())) command += " " + Quoted(word);
    box_.Write("run.sh", command + " 200T ./child\necho \"status $?\" > status\n");
    Terminal terminal(box_, "tmux-" + std::to_string(&row - kCtrlCCases) + ".sock");
    terminal.Start(box_.dir(), "sh run.sh");
    double start = Now();
    while (!box_.Exists("ready") && Now() < start + 5) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(box_.Exists("ready"));
    double pressed = Now();
    // The shell writes the status line after it has created the file.
    auto ended = [&] { return box_.Read("status").find('\n') != std::string::npos; };
    for (bool again = true; again && !ended(); again = row.press_until_ended) {
      terminal.Type("C-c");
      for (double until = Now() + 0.5; Now() < until && !ended();) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      if (Now() > pressed + 3) break;
    }
    while (!ended() && Now() < pressed + 3) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_LE(Now() - pressed, 3.0);
    EXPECT_EQ("status 255\n", box_.Read("status")) << terminal.Capture(false);
    EXPECT_FALSE(box_.Exists("Tiklim.Txt"));
    EXPECT_EQ(std::vector<int>{}, TaggedProcesses(tag));
    CleanUp(tag);
  }
}

INSTANTIATE_TEST_SUITE_P(Mechanisms, TiklimHostileTest,
                         ::testing::Values(Mechanism::kAsStarted, Mechanism::kUserNamespace,
                                           Mechanism::kSweep),
                         MechanismName);

}  // namespace
