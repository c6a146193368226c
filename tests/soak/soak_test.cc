// Load and soak of the whole kit: a long judging session of the four programs in sequence, and
// many Tiklim runs at once. The solution Tiklim runs is this binary again ("--child"): it lists
// its descriptors, starts grandchildren that would outlive it, writes the answer and ends or
// loops. Afterwards no process of the soak may be left, no child may have inherited a
// descriptor beyond 0, 1 and 2, and the run logs, the totals file and the summaries must hold
// exactly what the runs wrote.
//
// Bounded: KIT_SOAK_RUNS judging runs (default 2000), then 50 concurrent Tiklim runs.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/sandbox.h"

namespace {

using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::Sandbox;

constexpr char kMarkName[] = "KIT_SOAK_MARK";

// ---- The child --------------------------------------------------------------------------------

// The descriptors open in this process, blank-separated, without the listing's own.
std::string OpenDescriptors() {
  std::string fds;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return "?";
  std::vector<int> seen;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    int fd = atoi(entry->d_name);
    if (fd != dirfd(dir)) seen.push_back(fd);
  }
  closedir(dir);
  std::sort(seen.begin(), seen.end());
  for (int fd : seen) fds += (fds.empty() ? "" : " ") + std::to_string(fd);
  return fds;
}

// A grandchild that would sleep far longer than the run; `escape` puts it in a session and
// process group of its own, out of reach of a signal to the child's group.
void StartSleeper(bool escape) {
  pid_t pid = fork();
  if (pid != 0) return;
  if (escape) setsid();
  sleep(60);
  _exit(0);
}

void CopyToStandardOutput(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::cout << in.rdbuf();
  std::cout.flush();
}

// --child ANSWER FDLOG MODE [EXTRA]: MODE "quick" ends after 10 ms, "loop" never ends; EXTRA
// is written after the answer.
int RunAsChild(int argc, char** argv) {
  if (argc < 5) return 64;
  std::string line = OpenDescriptors() + "\n";
  int log = open(argv[3], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (log < 0 || write(log, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    return 65;
  }
  close(log);
  StartSleeper(false);
  StartSleeper(true);
  CopyToStandardOutput(argv[2]);
  if (argc > 5) std::cout << argv[5] << "\n" << std::flush;
  if (std::string(argv[4]) == "loop") {
    for (;;) pause();
  }
  usleep(10000);
  return 0;
}

// ---- Checks -----------------------------------------------------------------------------------

// The processes, other than this one, whose environment holds the soak's mark.
std::vector<pid_t> MarkedProcesses(const std::string& mark) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t pid = atoi(name.c_str());
    if (pid == getpid()) continue;
    std::ifstream environ(entry.path() / "environ", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>());
    if (text.find(mark) != std::string::npos) found.push_back(pid);
  }
  return found;
}

std::string ListPids(const std::vector<pid_t>& pids) {
  std::string text;
  for (pid_t pid : pids) text += std::to_string(pid) + " ";
  return text;
}

// Every line of the descriptor log says the child had only 0, 1 and 2; there are `count`.
void ExpectNoDescriptorLeaked(const std::string& fd_log, int count) {
  std::istringstream lines(fd_log);
  int seen = 0;
  for (std::string line; std::getline(lines, line); ++seen) {
    EXPECT_EQ("0 1 2", line) << "child " << seen;
  }
  EXPECT_EQ(count, seen);
}

std::string Format(const char* format, int a, int b, int c = 0) {
  char text[64];
  snprintf(text, sizeof text, format, a, b, c);
  return text;
}

class SoakTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self_.assign(self, static_cast<size_t>(n));
    mark_ = std::string(kMarkName) + "=" + std::to_string(getpid()) + "-" +
            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  }
  void TearDown() override {
    std::vector<pid_t> left = MarkedProcesses(mark_);
    EXPECT_TRUE(left.empty()) << "left over: " << ListPids(left);
    for (pid_t pid : left) kill(pid, SIGKILL);
  }
  RunOptions Marked() const {
    RunOptions options;
    options.environment.push_back(mark_);
    return options;
  }

  std::string self_;
  std::string mark_;
};

// The example's tests: the inputs and the reference answers.
std::vector<std::pair<std::string, std::string>> JudgingTests() {
  std::vector<std::pair<std::string, std::string>> tests;
  std::filesystem::path dir = std::filesystem::path(KIT_SOURCE_DIR) / "examples" / "tests";
  auto read = [](const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  for (int n = 1; std::filesystem::exists(dir / Format("%02d.in", n, 0)); ++n) {
    tests.emplace_back(read(dir / Format("%02d.in", n, 0)), read(dir / Format("%02d.ans", n, 0)));
  }
  return tests;
}

int SoakRuns() {
  const char* runs = getenv("KIT_SOAK_RUNS");
  return runs && atoi(runs) > 0 ? atoi(runs) : 2000;
}

// One judging session over the tests, cycled: per run Tiklim, Vercomp and Tally_Line, and
// Tally_Tot every 100 runs and at the end. Every 40th solution loops until the budget ends it,
// every 7th writes a wrong answer.
TEST_F(SoakTest, LongJudgingSession) {
  const std::vector<std::pair<std::string, std::string>> tests = JudgingTests();
  ASSERT_FALSE(tests.empty());
  const int runs = SoakRuns();
  const int kLoopBudget = 2;  // Ticks.
  Sandbox box;
  std::string run_log, totals;
  int sum_ball = 0, sum_time = 0;
  for (int n = 1; n <= runs; ++n) {
    const auto& [input, answer] = tests[static_cast<size_t>(n - 1) % tests.size()];
    box.Write("answer", answer);
    bool loops = n % 40 == 0;
    bool wrong = n % 7 == 0;
    RunOptions options = Marked();
    options.input = input;
    std::vector<std::string> tiklim = {loops ? "2T" : "5", self_, "--child",
                                       "answer",           "fds", loops ? "loop" : "quick"};
    if (wrong) tiklim.push_back("1");
    RunResult solution = box.Run("Tiklim", tiklim, options);
    ASSERT_EQ(0, solution.status) << "run " << n << ": " << solution.output;
    box.Write("out", solution.output);

    RunResult check = box.Run("Vercomp", {"out", "answer", "score", "10"}, Marked());
    ASSERT_EQ(wrong ? 2 : 0, check.status) << "run " << n << ": " << check.output;

    // The run log grew by the one line of this run.
    std::string log = box.Read("Tiklim.Txt");
    ASSERT_EQ(run_log, log.substr(0, run_log.size())) << "run " << n;
    std::string line = log.substr(run_log.size());
    ASSERT_TRUE(line.size() > 2 && line.substr(line.size() - 2) == "\r\n") << "run " << n;
    int ticks = atoi(line.c_str());
    ASSERT_EQ(std::to_string(ticks) + "\r\n", line) << "run " << n;
    if (loops) {
      ASSERT_EQ(kLoopBudget, ticks) << "run " << n;
    } else {
      ASSERT_LT(ticks, 91) << "run " << n;
    }
    run_log = log;

    ASSERT_EQ(0,
              box.Run("Tally_Line", {std::to_string(n), "totals", "score", "Tiklim.Txt"}, Marked())
                  .status)
        << "run " << n;
    int ball = wrong ? 0 : 10;
    totals += Format("%3d%6d%10d\r\n", n, ball, ticks);
    ASSERT_EQ(totals, box.Read("totals")) << "run " << n;
    sum_ball += ball;
    sum_time += ticks;
    if (n % 100 == 0 || n == runs) {
      ASSERT_EQ(0, box.Run("Tally_Tot", {"totals", "summary"}, Marked()).status) << "run " << n;
      ASSERT_EQ(Format("%9d%10d\r\n", sum_ball, sum_time), box.Read("summary")) << "run " << n;
    }
  }
  ExpectNoDescriptorLeaked(box.Read("fds"), runs);
  printf("soak: %d judging runs, %d ended by the budget, %d wrong answers\n", runs, runs / 40,
         runs / 7);
}

// 50 Tiklim runs at once in directories of their own; half of the solutions loop until the
// budget ends them. Each run log holds its one line.
TEST_F(SoakTest, ConcurrentRunnersEachLogTheirRun) {
  constexpr int kRunners = 50;
  std::vector<std::unique_ptr<Sandbox>> boxes;
  std::vector<RunResult> results(kRunners);
  std::vector<std::thread> threads;
  threads.reserve(kRunners);
  for (int i = 0; i < kRunners; ++i) {
    boxes.push_back(std::make_unique<Sandbox>());
    boxes.back()->Write("answer", "1\n");
  }
  for (int i = 0; i < kRunners; ++i) {
    threads.emplace_back([&, i] {
      bool loops = i % 2 == 0;
      results[i] = boxes[i]->Run(
          "Tiklim",
          {loops ? "5T" : "5", self_, "--child", "answer", "fds", loops ? "loop" : "quick"},
          Marked());
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < kRunners; ++i) {
    bool loops = i % 2 == 0;
    EXPECT_EQ(0, results[i].status) << "runner " << i;
    EXPECT_EQ("1\n", results[i].output) << "runner " << i;
    std::string log = boxes[i]->Read("Tiklim.Txt");
    int ticks = atoi(log.c_str());
    EXPECT_EQ(std::to_string(ticks) + "\r\n", log) << "runner " << i;
    if (loops) {
      EXPECT_EQ(5, ticks) << "runner " << i;
    } else {
      EXPECT_LT(ticks, 91) << "runner " << i;
    }
    ExpectNoDescriptorLeaked(boxes[i]->Read("fds"), 1);
  }
  printf("soak: %d concurrent runners, %d ended by the budget\n", kRunners, kRunners / 2);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "--child") return RunAsChild(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
