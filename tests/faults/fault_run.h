// Support for the fault tests: run options that preload the fault library with one fault, and
// the check that the fault was injected.
#ifndef TESTS_FAULTS_FAULT_RUN_H_
#define TESTS_FAULTS_FAULT_RUN_H_

#include <string>

#include "testing/sandbox.h"

namespace fault_testing {

// The fault "CALL:PATH:N:ERRNO".
std::string Fault(const char* call, const char* path, int nth, int err);

// `options` with the fault "CALL:PATH:N:ERRNO" (see fault_shim.c) injected into the program.
testing_support::RunOptions WithFault(const std::string& fault,
                                      testing_support::RunOptions options = {});

// True when the run's standard error shows that the fault was injected.
bool Injected(const testing_support::RunResult& result, const std::string& fault);

// True when the output is `before`, then the line of runtime error `runtime_error` unless it is
// 0, and nothing else.
bool HasOutput(const testing_support::RunResult& result, const std::string& before,
               int runtime_error);

}  // namespace fault_testing

#endif  // TESTS_FAULTS_FAULT_RUN_H_
