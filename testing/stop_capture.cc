// Recognising the line a program ends with on a runtime error; the capture of the ending itself
// is each system's own (stop_capture_posix.cc, stop_capture_win32.cc).
#include "testing/stop_capture.h"

#include <cstdio>
#include <regex>

bool IsRuntimeErrorLine(const std::string& text, int number) {
  char digits[8];
  snprintf(digits, sizeof digits, "%03d", number);
  std::regex line(std::string("Runtime error ") + digits + " at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n");
  return std::regex_match(text, line);
}
