// A test fixture for code that opens one text file: a fresh sandbox, no I/O error pending at the
// start, and the file closed and any error taken at the end, so no test leaks into the next.
#ifndef TESTING_FILE_FIXTURE_H_
#define TESTING_FILE_FIXTURE_H_

#include <gtest/gtest.h>

#include "common/program.h"
#include "common/text_file.h"
#include "testing/sandbox.h"

namespace testing_support {

class FileFixture : public ::testing::Test {
 protected:
  void SetUp() override { TakeIoError(); }
  void TearDown() override {
    if (file_.state == FileState::kReading || file_.state == FileState::kWriting) {
      CloseFile(file_);
    }
    TakeIoError();
  }

  Sandbox sandbox_;
  TextFile file_;
};

}  // namespace testing_support

#endif  // TESTING_FILE_FIXTURE_H_
