// Tests of the DOS layer's file services as dos.h promises them, run on every backend: handles,
// the read-ahead, seeks, the extended open, unique names and renames, attributes.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "testing/sandbox.h"

namespace {

using testing_support::Sandbox;

// Drives the public file calls against real files and checks the returned codes, the file pointer
// and what ends up on disk. Tests that need files make their own Sandbox, but the handle table is
// shared by the whole process. Each test therefore closes the handles it opens, and the one that
// fills the table relies on finding every file handle free.
TEST(DosFilesTest, ReadAheadKeepsTheFilePointerTrue) {
  Sandbox sandbox;
  std::string text;
  // 20000 bytes fit in one 64 KiB read-ahead, so the first small read can take in the whole file
  // and leave the host's pointer far past the program's.
  for (int i = 0; i < 20000; ++i) text += static_cast<char>('a' + i % 26);
  sandbox.Write("f", text);
  uint16_t h = 0;
  ASSERT_EQ(0, dos::DosOpen(sandbox.Path("f").c_str(), dos::kOpenReadWrite, &h));
  // DOS gives handles 0 to 4 to the standard devices.
  EXPECT_GE(h, 5);
  char buffer[128];
  uint16_t n = 0;
  ASSERT_EQ(0, dos::DosRead(h, buffer, sizeof buffer, &n));
  EXPECT_EQ(128, n);
  EXPECT_EQ(text.substr(0, 128), std::string(buffer, n));
  uint64_t position = 0;
  // With the host at 20000 and 19872 bytes unread, the seek by 0 becomes one by -19872 and gives
  // 128. It also empties the read-ahead, so the next read refills it from there.
  ASSERT_EQ(0, dos::DosSeek(h, dos::kSeekFromCurrent, 0, &position));
  EXPECT_EQ(128u, position);
  // A write after a read lands at the program's file pointer, not the read-ahead's.
  ASSERT_EQ(0, dos::DosRead(h, buffer, 10, &n));
  // The ten bytes just read put the program at 138, so "XY" takes 138 and 139 and the cut that
  // follows leaves 140 bytes.
  ASSERT_EQ(0, dos::DosWrite(h, "XY", 2, &n));
  EXPECT_EQ(2, n);
  ASSERT_EQ(0, dos::DosWrite(h, "", 0, &n));  // Cuts the file here.
  ASSERT_EQ(0, dos::DosClose(h));
  EXPECT_EQ(text.substr(0, 138) + "XY", sandbox.Read("f"));
}

TEST(DosFilesTest, BlockReadsGiveWhatIsReadAheadFirstThenTheRestInOrder) {
  Sandbox sandbox;
  std::string text;
  // Longer than one read-ahead of 65536 bytes, so the block reads have to cross from the buffered
  // bytes to the host's.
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
    // The first call gives just what is left in the read-ahead, at most 65436 bytes after the 100
    // taken, although 300000 are asked for. Later calls go straight to the host, and a count of 0
    // marks the end of the file.
    ASSERT_EQ(0, dos::DosReadBlock(h, block.data(), static_cast<uint32_t>(block.size()), &n));
    if (n == 0) break;
    got.append(block, 0, n);
  }
  EXPECT_EQ(text, got);
  ASSERT_EQ(0, dos::DosClose(h));
  // Starting at 1 shows that the count is cleared even when the handle is refused.
  uint32_t n = 1;
  EXPECT_EQ(dos::kInvalidHandle, dos::DosReadBlock(h, block.data(), 10, &n));
  EXPECT_EQ(0u, n);
}

TEST(DosFilesTest, HandlesRunOutAndAreNotReused) {
  Sandbox sandbox;
  sandbox.Write("f", "");
  const std::string name = sandbox.Path("f");
  // Every handle from the first file handle up is free before, and taken by one open each.
  constexpr int kFileHandles = dos::kMaxHandles - dos::kFirstFileHandle;
  // The extra slot is for the open that must fail.
  uint16_t handles[kFileHandles + 1];
  for (int i = 0; i < kFileHandles; ++i) {
    ASSERT_EQ(0, dos::DosOpen(name.c_str(), dos::kOpenRead, &handles[i])) << i;
  }
  EXPECT_EQ(dos::kTooManyOpenFiles,
            dos::DosOpen(name.c_str(), dos::kOpenRead, &handles[kFileHandles]));
  const std::set<uint16_t> distinct(handles, handles + kFileHandles);
  // As many distinct numbers as there are file handles, with the lowest and highest at the ends of
  // the range, prove that each handle was given out exactly once.
  EXPECT_EQ(size_t{kFileHandles}, distinct.size());
  EXPECT_EQ(dos::kFirstFileHandle, *distinct.begin());
  EXPECT_EQ(dos::kMaxHandles - 1, *distinct.rbegin());
  for (int i = 0; i < kFileHandles; ++i) EXPECT_EQ(0, dos::DosClose(handles[i]));
  // A closed handle is not open again, and its number goes to the next open.
  EXPECT_EQ(dos::kInvalidHandle, dos::DosClose(handles[0]));
  uint16_t reopened = 0;
  ASSERT_EQ(0, dos::DosOpen(name.c_str(), dos::kOpenRead, &reopened));
  // The table is searched upwards from the first file handle, so with all of them free the lowest
  // is taken.
  EXPECT_EQ(dos::kFirstFileHandle, reopened);
  EXPECT_EQ(0, dos::DosClose(reopened));
}

TEST(DosFilesTest, NulIsTheNullDeviceInAnyCase) {
  uint16_t h = 0;
  // No sandbox is needed: the name stands for the device, whatever the current directory.
  ASSERT_EQ(0, dos::DosCreate("Nul", 0, &h));
  uint16_t info = 0;
  ASSERT_EQ(0, dos::DosDeviceInfo(h, &info));
  EXPECT_TRUE(info & dos::kIsCharacterDevice);
  EXPECT_EQ(0, dos::DosClose(h));
}

TEST(DosFilesTest, SeeksAndReadsPastFourGibibytes) {
  Sandbox sandbox;
  sandbox.Write("big", "");
  constexpr uint64_t kSize = uint64_t{5} << 30;  // Sparse: no disk space is used.
  // Two bytes short of 5 GiB, so that the write of "ab" ends exactly at kSize and 'b' is its last
  // byte.
  std::filesystem::resize_file(sandbox.Path("big"), kSize - 2);
  uint16_t h = 0;
  ASSERT_EQ(0, dos::DosOpen(sandbox.Path("big").c_str(), dos::kOpenReadWrite, &h));
  uint64_t position = 0;
  ASSERT_EQ(0, dos::DosSeek(h, dos::kSeekFromEnd, 0, &position));
  EXPECT_EQ(kSize - 2, position);
  uint16_t n = 0;
  ASSERT_EQ(0, dos::DosWrite(h, "ab", 2, &n));
  ASSERT_EQ(0, dos::DosSeek(h, dos::kSeekFromEnd, -1, &position));
  EXPECT_EQ(kSize - 1, position);
  char byte = 0;
  ASSERT_EQ(0, dos::DosRead(h, &byte, 1, &n));
  EXPECT_EQ('b', byte);
  // 3 GiB is beyond what a signed 32-bit offset can hold, so a narrowed offset would turn negative
  // here.
  ASSERT_EQ(0, dos::DosSeek(h, dos::kSeekFromStart, int64_t{3} << 30, &position));
  EXPECT_EQ(uint64_t{3} << 30, position);
  EXPECT_EQ(0, dos::DosClose(h));
}

TEST(DosFilesTest, ExtendedOpenTakesItsActionAndNeverCutsAFile) {
  struct Row {
    const char* name;
    bool exists;
    uint8_t action;
    uint16_t error;
    const char* after;  // The file's text after "+" is written; nullptr: no file.
  };
  const Row rows[] = {
      {.name = "open existing",
       .exists = true,
       .action = dos::kActionOpenExisting,
       .error = 0,
       .after = "old+"},
      {.name = "open missing",
       .exists = false,
       .action = dos::kActionOpenExisting,
       .error = dos::kFileNotFound,
       .after = nullptr},
      {.name = "create missing",
       .exists = false,
       .action = dos::kActionCreateMissing,
       .error = 0,
       .after = "+"},
      {.name = "create existing",
       .exists = true,
       .action = dos::kActionCreateMissing,
       .error = dos::kFileExists,
       .after = "old"},
      {.name = "either, existing",
       .exists = true,
       .action = dos::kActionOpenExisting | dos::kActionCreateMissing,
       .error = 0,
       .after = "old+"},
      {.name = "either, missing",
       .exists = false,
       .action = dos::kActionOpenExisting | dos::kActionCreateMissing,
       .error = 0,
       .after = "+"},
  };
  for (const Row& row : rows) {
    // A fresh sandbox for each row keeps one row's file from deciding the next row's result.
    Sandbox sandbox;
    if (row.exists) sandbox.Write("f", "old");
    uint16_t h = 0;
    // The append bit is taken off before the access is checked, so it combines with read and write
    // access.
    uint8_t access = dos::kOpenReadWrite | dos::kOpenAppend;
    ASSERT_EQ(row.error, dos::DosExtendedOpen(sandbox.Path("f").c_str(), access, row.action, &h))
        << row.name;
    // After a refused open h is still 0, the standard input, and must not be written to or closed.
    if (row.error == 0) {
      // An appending handle writes at the end wherever its file pointer is.
      uint64_t position = 0;
      ASSERT_EQ(0, dos::DosSeek(h, dos::kSeekFromStart, 0, &position));
      uint16_t n = 0;
      ASSERT_EQ(0, dos::DosWrite(h, "+", 1, &n));
      EXPECT_EQ(0, dos::DosClose(h));
    }
    if (row.after) {
      // "old+" rules out two mistakes at once: a write at the file pointer would give "+ld", and
      // an open that cut the file would give "+".
      EXPECT_EQ(row.after, sandbox.Read("f")) << row.name;
    } else {
      // A refused open must not leave an empty file behind.
      EXPECT_FALSE(sandbox.Exists("f")) << row.name;
    }
  }
}

TEST(DosFilesTest, AUniqueFileRenamedOverAnotherTakesItsPlaceAndRights) {
  Sandbox sandbox;
  sandbox.MakeDir("d");
  std::string target = sandbox.Path("d/target");
  sandbox.Write("d/target", "old");
  namespace fs = std::filesystem;
#ifndef _WIN32
  // Windows has no such rights: the new file keeps the ones it was made with.
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
#endif
  // DosCreateUnique takes the folder from this path and, on success, replaces the whole path with
  // the name it made.
  std::string path = target;
  uint16_t h = 0;
  ASSERT_EQ(0, dos::DosCreateUnique(&path, 0, &h));
  EXPECT_EQ(fs::path(target).parent_path(), fs::path(path).parent_path());
  EXPECT_NE(target, path);
  std::string other = target;
  uint16_t h2 = 0;
  // Asked again while the first file still exists, it has to come up with another name in the same
  // folder.
  ASSERT_EQ(0, dos::DosCreateUnique(&other, 0, &h2));
  EXPECT_NE(path, other);
  EXPECT_EQ(0, dos::DosClose(h2));
  EXPECT_EQ(0, dos::DosDelete(other.c_str()));
  uint16_t n = 0;
  ASSERT_EQ(0, dos::DosWrite(h, "new", 3, &n));
  EXPECT_EQ(0, dos::DosClose(h));
  // The target keeps its old text until the rename, although the new file is already written and
  // closed.
  EXPECT_EQ("old", sandbox.Read("d/target"));
  ASSERT_EQ(0, dos::DosRename(path.c_str(), target.c_str()));
  EXPECT_EQ("new", sandbox.Read("d/target"));
#ifndef _WIN32
  // These rights are 0640, copied from the replaced file; with a umask of 022, for example, the
  // new file was made with 0644.
  EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read,
            fs::status(target).permissions() & fs::perms::all);
#endif
  EXPECT_FALSE(fs::exists(path));
  // The folder is still there, so the error is file not found rather than path not found.
  EXPECT_EQ(dos::kFileNotFound, dos::DosDelete(path.c_str()));
}

TEST(DosFilesTest, AttributesTellPlainFilesFromFoldersDevicesAndLinks) {
  Sandbox sandbox;
  sandbox.Write("plain", "x");
  sandbox.MakeDir("folder");
  struct Row {
    std::string name;
    uint16_t error;
    uint16_t attributes;
  };
  std::vector<Row> rows = {
      {.name = sandbox.Path("plain"), .error = 0, .attributes = 0},
      {.name = sandbox.Path("folder"), .error = 0, .attributes = dos::kAttributeDirectory},
      {.name = "nul", .error = 0, .attributes = dos::kAttributeDevice},
      {.name = sandbox.Path("missing"), .error = dos::kFileNotFound, .attributes = 0},
      {.name = sandbox.Path("no/such"), .error = dos::kPathNotFound, .attributes = 0},
  };
#ifndef _WIN32
  // Links and device files are made and named the POSIX way.
  std::filesystem::create_symlink(sandbox.Path("plain"), sandbox.Path("link"));
  // The link points to a plain file, yet it is the link itself that is described.
  rows.push_back({.name = sandbox.Path("link"), .error = 0, .attributes = dos::kAttributeDevice});
  rows.push_back({.name = "/dev/null", .error = 0, .attributes = dos::kAttributeDevice});
#endif
  for (const Row& row : rows) {
    // Starting with all bits set shows that the call clears the result even when it fails.
    uint16_t attributes = 0xFFFF;
    EXPECT_EQ(row.error, dos::DosGetAttributes(row.name.c_str(), &attributes)) << row.name;
    // Read-only is masked out because it depends on the user running the test and on the file
    // system.
    EXPECT_EQ(row.attributes, attributes & ~dos::kAttributeReadOnly) << row.name;
  }
}

}  // namespace
