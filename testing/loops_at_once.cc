// Loops of one command started together behind a FIFO gate.
#include "testing/loops_at_once.h"

#include <stdexcept>

namespace testing_support {

RunResult RunLoopsAtOnce(const Sandbox& box, int loops, int runs, const std::string& program,
                         const std::string& command) {
  if (box.RunPath("/usr/bin/mkfifo", {"gate"}).status != 0) throw std::runtime_error("mkfifo");
  // Each loop blocks reading one line of the gate; the lines come once every loop is started.
  std::string script = "for w in $(seq " + std::to_string(loops) + "); do (read go < gate; " +
                       "for i in $(seq " + std::to_string(runs) + "); do " + command +
                       "; done) & done; exec 3<>gate; i=0; while [ $i -lt " +
                       std::to_string(loops) + " ]; do echo >&3; i=$((i + 1)); done; wait";
  RunResult result = box.RunPath("/bin/sh", {"-c", script, ProgramPath(program)});
  box.RunPath("/bin/rm", {"gate"});
  return result;
}

}  // namespace testing_support
