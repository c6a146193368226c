// Tests of the Win32 backend of the DOS file services: the Win32 error to DOS code mapping. (The
// console's code page is tested on a console, by tests/wine/console_test.sh.)
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>

#include "platform/dos.h"
#include "platform/win32_support.h"

namespace {

// Runs one table of Win32 errors through DosErrorFromWin32 and compares each answer with the DOS
// code expected. The rows take the different ways through that function: codes below the device
// range come back unchanged, codes 19 to 31 go to the critical-error handler less 19, and larger
// ones are sorted by the switch, which raises a critical error for a few of them too. The expected
// values from 150 up therefore hold only with the handler of the test main installed.
TEST(DosErrorFromWin32Test, MapsEachKindOfError) {
  // The program's handler (installed by the test main) answers 150 plus the device error code.
  const struct {
    // Printed on a mismatch, as the two codes alone would not tell which row failed: several rows
    // expect the same one.
    const char* name;
    // Changes the answer only for ERROR_IO_DEVICE, which is why that error has three rows: a read
    // gives 161, a write 160 and a seek 162.
    uint8_t function;
    // Picks the branch. ERROR_NOT_READY is 21, inside the device range, so the handler gets 21 -
    // 19 = 2 and answers 152; ERROR_NO_MEDIA_IN_DRIVE lies above the range and reaches the same
    // 152 through the switch.
    DWORD error;
    uint16_t dos;
  } kRows[] = {
      {.name = "a DOS code",
       .function = dos::kFunctionOpen,
       .error = ERROR_FILE_NOT_FOUND,
       .dos = dos::kFileNotFound},
      {.name = "below the device errors",
       .function = dos::kFunctionOpen,
       .error = ERROR_TOO_MANY_OPEN_FILES,
       .dos = dos::kTooManyOpenFiles},
      {.name = "write-protected",
       .function = dos::kFunctionCreate,
       .error = ERROR_WRITE_PROTECT,
       .dos = 150},
      {.name = "not ready", .function = dos::kFunctionOpen, .error = ERROR_NOT_READY, .dos = 152},
      {.name = "write fault",
       .function = dos::kFunctionWrite,
       .error = ERROR_WRITE_FAULT,
       .dos = 160},
      {.name = "read fault", .function = dos::kFunctionRead, .error = ERROR_READ_FAULT, .dos = 161},
      {.name = "general failure",
       .function = dos::kFunctionClose,
       .error = ERROR_GEN_FAILURE,
       .dos = 162},
      {.name = "no media",
       .function = dos::kFunctionOpen,
       .error = ERROR_NO_MEDIA_IN_DRIVE,
       .dos = 152},
      {.name = "I/O error reading",
       .function = dos::kFunctionRead,
       .error = ERROR_IO_DEVICE,
       .dos = 161},
      {.name = "I/O error writing",
       .function = dos::kFunctionWrite,
       .error = ERROR_IO_DEVICE,
       .dos = 160},
      {.name = "I/O error elsewhere",
       .function = dos::kFunctionSeek,
       .error = ERROR_IO_DEVICE,
       .dos = 162},
      {.name = "bad name",
       .function = dos::kFunctionOpen,
       .error = ERROR_INVALID_NAME,
       .dos = dos::kPathNotFound},
      {.name = "file exists",
       .function = dos::kFunctionExtendedOpen,
       .error = ERROR_FILE_EXISTS,
       .dos = dos::kFileExists},
      {.name = "already exists",
       .function = dos::kFunctionRename,
       .error = ERROR_ALREADY_EXISTS,
       .dos = dos::kFileExists},
      {.name = "sharing violation",
       .function = dos::kFunctionOpen,
       .error = ERROR_SHARING_VIOLATION,
       .dos = dos::kAccessDenied},
      {.name = "quota",
       .function = dos::kFunctionExec,
       .error = ERROR_NOT_ENOUGH_QUOTA,
       .dos = dos::kNotEnoughMemory},
      {.name = "not a program",
       .function = dos::kFunctionExec,
       .error = ERROR_BAD_EXE_FORMAT,
       .dos = dos::kInvalidFormat},
      {.name = "disk full",
       .function = dos::kFunctionWrite,
       .error = ERROR_DISK_FULL,
       .dos = dos::kWriteFault},
      {.name = "pipe closed",
       .function = dos::kFunctionWrite,
       .error = ERROR_NO_DATA,
       .dos = dos::kWriteFault},
      {.name = "anything else",
       .function = dos::kFunctionOpen,
       .error = ERROR_INVALID_PARAMETER,
       .dos = dos::kGeneralFailure},
  };
  for (const auto& row : kRows) {
    // EXPECT_EQ, not ASSERT_EQ, so that the rows after a mismatch still run.
    EXPECT_EQ(row.dos, dos::DosErrorFromWin32(row.function, row.error)) << row.name;
  }
}

}  // namespace
