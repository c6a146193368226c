// Tests of the POSIX backend's errno to DOS code mapping.
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/dos.h"
#include "platform/posix_support.h"

namespace {

TEST(DosErrorFromErrnoTest, DeviceErrorsPassThroughTheCriticalErrorHandler) {
  // The program's handler (installed by the test main) answers 150 plus the device error code.
  EXPECT_EQ(161, dos::DosErrorFromErrno(dos::kFunctionRead, EIO, nullptr));    // Read fault.
  EXPECT_EQ(160, dos::DosErrorFromErrno(dos::kFunctionWrite, EIO, nullptr));   // Write fault.
  EXPECT_EQ(152, dos::DosErrorFromErrno(dos::kFunctionOpen, ENXIO, nullptr));  // Not ready.
  EXPECT_EQ(152, dos::DosErrorFromErrno(dos::kFunctionOpen, ENOMEDIUM, nullptr));
  EXPECT_EQ(150, dos::DosErrorFromErrno(dos::kFunctionCreate, EROFS, nullptr));  // Write-protected.
  EXPECT_EQ(162, dos::DosErrorFromErrno(dos::kFunctionClose, EIO, nullptr));     // General failure.
}

TEST(DosErrorFromErrnoTest, OrdinaryErrnosMapToDosCodes) {
  EXPECT_EQ(dos::kTooManyOpenFiles, dos::DosErrorFromErrno(dos::kFunctionOpen, EMFILE, nullptr));
  EXPECT_EQ(dos::kAccessDenied, dos::DosErrorFromErrno(dos::kFunctionOpen, EACCES, nullptr));
  EXPECT_EQ(dos::kFileNotFound, dos::DosErrorFromErrno(dos::kFunctionOpen, ENOENT, "here"));
  EXPECT_EQ(dos::kPathNotFound,
            dos::DosErrorFromErrno(dos::kFunctionOpen, ENOENT, "/no/such/dir/file"));
}

}  // namespace
