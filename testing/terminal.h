// A terminal of its own for a program under test: a detached tmux session of 80 by 25 on a
// private socket in the sandbox, whose keys the test types and whose screen it reads.
#ifndef TESTING_TERMINAL_H_
#define TESTING_TERMINAL_H_

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "testing/sandbox.h"

namespace testing_support {

class Terminal {
 public:
  // `socket` names the server's socket in the sandbox: one a terminal, as a server that was
  // just told to end may still hold its socket.
  explicit Terminal(const Sandbox& sandbox, const std::string& socket = "tmux.sock")
      : socket_(sandbox.Path(socket)) {}
  ~Terminal() { Tmux("kill-server 2>/dev/null"); }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  static bool Available() { return system("command -v tmux >/dev/null 2>&1") == 0; }

  void Start(const std::string& dir, const std::string& command) {
    Tmux("new-session -d -x 80 -y 25 \"cd " + dir + " && " + command + "; sleep 30\"");
  }
  void Type(const std::string& keys) { Tmux("send-keys " + keys); }
  // The screen as text, or with its colours as escape sequences.
  std::string Capture(bool colours) {
    return Output("capture-pane -p" + std::string(colours ? " -e" : ""));
  }
  // Waits up to five seconds for `text` in the capture.
  bool WaitFor(const std::string& text, bool colours = false) {
    for (int i = 0; i < 500; ++i) {
      if (Capture(colours).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  int Tmux(const std::string& args) { return system(("tmux -S " + socket_ + " " + args).c_str()); }
  std::string Output(const std::string& args) {
    std::string text;
    FILE* pipe = popen(("tmux -S " + socket_ + " " + args).c_str(), "r");
    if (!pipe) return text;
    char chunk[4096];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;) text.append(chunk, n);
    pclose(pipe);
    return text;
  }

  std::string socket_;
};

}  // namespace testing_support

#endif  // TESTING_TERMINAL_H_
