// The main of the unit-test binaries: the tests run inside a started program, as the code
// under test always does.
#include <gtest/gtest.h>

#include "common/program.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  char name[] = "kit_tests";
  char* program_argv[] = {name, nullptr};
  StartProgram(1, program_argv);
  return RUN_ALL_TESTS();
}
