// Run options for the fault tests.
#include "tests/faults/fault_run.h"

#include <cstdio>
#include <cstdlib>
#include <regex>

namespace fault_testing {

std::string Fault(const char* call, const char* path, int nth, int err) {
  return std::string(call) + ":" + path + ":" + std::to_string(nth) + ":" + std::to_string(err);
}

testing_support::RunOptions WithFault(const std::string& fault,
                                      testing_support::RunOptions options) {
  options.environment.push_back(std::string("LD_PRELOAD=") + KIT_FAULT_SHIM);
  options.environment.push_back("KIT_FAULT=" + fault);
  // A sanitized program wants its runtime first among the libraries; the fault library is.
  const char* asan = getenv("ASAN_OPTIONS");
  // Options already set for this process are kept, and the switch goes last so that it wins over
  // an earlier setting of the same flag.
  options.environment.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") +
                                ":verify_asan_link_order=0");
  return options;
}

bool Injected(const testing_support::RunResult& result, const std::string& fault) {
  // The call is cut at the first colon and the two numbers at the last two, so a path may itself
  // hold colons. "read:totals:2:5" becomes "kit-fault: read totals #2 errno 5", and the closing
  // newline keeps errno 5 from matching errno 52.
  size_t call_end = fault.find(':');
  size_t errno_start = fault.rfind(':');
  size_t nth_start = fault.rfind(':', errno_start - 1);
  std::string note = "kit-fault: " + fault.substr(0, call_end) + " " +
                     fault.substr(call_end + 1, nth_start - call_end - 1) + " #" +
                     fault.substr(nth_start + 1, errno_start - nth_start - 1) + " errno " +
                     fault.substr(errno_start + 1) + "\n";
  return result.errors.find(note) != std::string::npos;
}

bool HasOutput(const testing_support::RunResult& result, const std::string& before,
               int runtime_error) {
  // Searching backwards from position 0 can match only there, which makes this a prefix test.
  if (result.output.rfind(before, 0) != 0) return false;
  std::string rest = result.output.substr(before.size());
  if (runtime_error == 0) return rest.empty();
  char digits[8];
  // Padded to three digits: error 4 is looked for as "004".
  snprintf(digits, sizeof digits, "%03d", runtime_error);
  std::regex line(std::string("Runtime error ") + digits + " at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n");
  // The whole remainder must match, so text after the error line fails too; the address may be
  // any.
  return std::regex_match(rest, line);
}

}  // namespace fault_testing
