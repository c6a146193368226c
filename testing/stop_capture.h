// Test support for code that ends the program: runs it in a child process with standard output
// sent to a file, and gives back the exit status and what was written.
#ifndef TESTING_STOP_CAPTURE_H_
#define TESTING_STOP_CAPTURE_H_

#include <functional>
#include <string>

struct CapturedStop {
  int status = -1;
  std::string output;
};

// Runs `body` in a forked child whose standard output (and StdOut) is a disk file; `body` is
// expected to end the program.
// REQUIRES: StartProgram has run in this process.
CapturedStop CaptureStop(const std::function<void()>& body);

// True when `text` is exactly one "Runtime error NNN at SSSS:OOOO." line ending in CR LF.
bool IsRuntimeErrorLine(const std::string& text, int number);

#endif  // TESTING_STOP_CAPTURE_H_
