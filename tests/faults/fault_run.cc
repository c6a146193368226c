// Run options for the fault tests.
#include "tests/faults/fault_run.h"

#include <cstdio>
#include <cstdlib>

namespace fault_testing {

testing_support::RunOptions WithFault(const std::string& fault,
                                      testing_support::RunOptions options) {
  options.environment.push_back(std::string("LD_PRELOAD=") + KIT_FAULT_SHIM);
  options.environment.push_back("KIT_FAULT=" + fault);
  // A sanitized program wants its runtime first among the libraries; the fault library is.
  const char* asan = getenv("ASAN_OPTIONS");
  options.environment.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") +
                                ":verify_asan_link_order=0");
  return options;
}

bool Injected(const testing_support::RunResult& result, const std::string& fault) {
  size_t call_end = fault.find(':');
  size_t errno_start = fault.rfind(':');
  size_t nth_start = fault.rfind(':', errno_start - 1);
  std::string note = "kit-fault: " + fault.substr(0, call_end) + " " +
                     fault.substr(call_end + 1, nth_start - call_end - 1) + " #" +
                     fault.substr(nth_start + 1, errno_start - nth_start - 1) + " errno " +
                     fault.substr(errno_start + 1) + "\n";
  return result.errors.find(note) != std::string::npos;
}

std::string RuntimeErrorPattern(int number) {
  char digits[8];
  snprintf(digits, sizeof digits, "%03d", number);
  return std::string("Runtime error ") + digits + " at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n";
}

}  // namespace fault_testing
