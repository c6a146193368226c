// Running one command many times over in loops that run at once, as a judge running tests in
// parallel does: each loop waits at a gate until all are started, so they overlap for sure.
#ifndef TESTING_LOOPS_AT_ONCE_H_
#define TESTING_LOOPS_AT_ONCE_H_

#include <string>

#include "testing/sandbox.h"

namespace testing_support {

// Runs `command` (a line of sh, where "$0" is the kit's `program`, $w the loop's number and $i
// the run's, both from 1) `runs` times in each of `loops` loops started at once, in the sandbox.
RunResult RunLoopsAtOnce(const Sandbox& box, int loops, int runs, const std::string& program,
                         const std::string& command);

}  // namespace testing_support

#endif  // TESTING_LOOPS_AT_ONCE_H_
