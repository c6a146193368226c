// Tests of the DOS layer's file services: handles, the read-ahead and the error codes.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/dos.h"
#include "platform/posix_support.h"
#include "testing/sandbox.h"

namespace {

using testing_support::Sandbox;

TEST(DosFilesTest, DeviceErrorsPassThroughTheCriticalErrorHandler) {
  // The program's handler (installed by the test main) answers 150 plus the device error code.
  EXPECT_EQ(161, dos::DosErrorFromErrno(0x3F, EIO, nullptr));    // Read fault.
  EXPECT_EQ(160, dos::DosErrorFromErrno(0x40, EIO, nullptr));    // Write fault.
  EXPECT_EQ(152, dos::DosErrorFromErrno(0x3D, ENXIO, nullptr));  // Not ready.
  EXPECT_EQ(152, dos::DosErrorFromErrno(0x3D, ENOMEDIUM, nullptr));
  EXPECT_EQ(150, dos::DosErrorFromErrno(0x3C, EROFS, nullptr));  // Write-protected.
  EXPECT_EQ(162, dos::DosErrorFromErrno(0x3E, EIO, nullptr));    // General failure.
}

TEST(DosFilesTest, OrdinaryErrnosMapToDosCodes) {
  EXPECT_EQ(dos::kTooManyOpenFiles, dos::DosErrorFromErrno(0x3D, EMFILE, nullptr));
  EXPECT_EQ(dos::kAccessDenied, dos::DosErrorFromErrno(0x3D, EACCES, nullptr));
  EXPECT_EQ(dos::kFileNotFound, dos::DosErrorFromErrno(0x3D, ENOENT, "here"));
  EXPECT_EQ(dos::kPathNotFound, dos::DosErrorFromErrno(0x3D, ENOENT, "/no/such/dir/file"));
}

TEST(DosFilesTest, ReadAheadKeepsTheFilePointerTrue) {
  Sandbox sandbox;
  std::string text;
  for (int i = 0; i < 20000; ++i) text += static_cast<char>('a' + i % 26);
  sandbox.Write("f", text);
  uint16_t h = 0;
  ASSERT_EQ(0, dos::DosOpen(sandbox.Path("f").c_str(), dos::kOpenReadWrite, &h));
  EXPECT_GE(h, 5);
  char buffer[128];
  uint16_t n = 0;
  ASSERT_EQ(0, dos::DosRead(h, buffer, sizeof buffer, &n));
  EXPECT_EQ(128, n);
  EXPECT_EQ(text.substr(0, 128), std::string(buffer, n));
  uint32_t position = 0;
  ASSERT_EQ(0, dos::DosSeek(h, dos::kSeekFromCurrent, 0, &position));
  EXPECT_EQ(128u, position);
  // A write after a read lands at the program's file pointer, not the read-ahead's.
  ASSERT_EQ(0, dos::DosRead(h, buffer, 10, &n));
  ASSERT_EQ(0, dos::DosWrite(h, "XY", 2, &n));
  EXPECT_EQ(2, n);
  ASSERT_EQ(0, dos::DosWrite(h, "", 0, &n));  // Cuts the file here.
  ASSERT_EQ(0, dos::DosClose(h));
  EXPECT_EQ(text.substr(0, 138) + "XY", sandbox.Read("f"));
}

TEST(DosFilesTest, BlockReadsGiveWhatIsReadAheadFirstThenTheRestInOrder) {
  Sandbox sandbox;
  std::string text;
  for (int i = 0; i < 200000; ++i) text += static_cast<char>('a' + i % 26);
  sandbox.Write("f", text);
  uint16_t h = 0;
  ASSERT_EQ(0, dos::DosOpen(sandbox.Path("f").c_str(), dos::kOpenRead, &h));
  std::string got(100, '\0');
  uint16_t small = 0;
  ASSERT_EQ(0, dos::DosRead(h, got.data(), 100, &small));
  ASSERT_EQ(100, small);
  std::string block(300000, '\0');
  for (;;) {
    uint32_t n = 0;
    ASSERT_EQ(0, dos::DosReadBlock(h, block.data(), static_cast<uint32_t>(block.size()), &n));
    if (n == 0) break;
    got.append(block, 0, n);
  }
  EXPECT_EQ(text, got);
  ASSERT_EQ(0, dos::DosClose(h));
  uint32_t n = 1;
  EXPECT_EQ(dos::kInvalidHandle, dos::DosReadBlock(h, block.data(), 10, &n));
  EXPECT_EQ(0u, n);
}

TEST(DosFilesTest, HandlesRunOutAndAreNotReused) {
  Sandbox sandbox;
  sandbox.Write("f", "");
  uint16_t handles[dos::kMaxHandles];
  int opened = 0;
  uint16_t error = 0;
  while ((error = dos::DosOpen(sandbox.Path("f").c_str(), dos::kOpenRead, &handles[opened])) == 0) {
    ++opened;
  }
  EXPECT_EQ(dos::kTooManyOpenFiles, error);
  EXPECT_GT(opened, 0);
  for (int i = 0; i < opened; ++i) EXPECT_EQ(0, dos::DosClose(handles[i]));
  EXPECT_EQ(dos::kInvalidHandle, dos::DosClose(handles[0]));
}

TEST(DosFilesTest, NulIsTheNullDeviceInAnyCase) {
  uint16_t h = 0;
  ASSERT_EQ(0, dos::DosCreate("Nul", 0, &h));
  uint16_t info = 0;
  ASSERT_EQ(0, dos::DosDeviceInfo(h, &info));
  EXPECT_TRUE(info & dos::kIsCharacterDevice);
  EXPECT_EQ(0, dos::DosClose(h));
}

}  // namespace
