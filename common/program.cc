// Program start and end, opening and closing text files, the checked statement and the
// command-line arguments.
#include "common/program.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/command_tail.h"
#include "platform/dos.h"
#include "platform/interrupts.h"

TextFile StdIn;
TextFile StdOut;

namespace {

constexpr uint8_t kCtrlZ = 0x1A;
constexpr size_t kMaxStringLength = 255;

// The vectors a program saves at its start and puts back at every end.
constexpr uint8_t kSavedVectorNumbers[] = {0x00, 0x02, 0x1B, 0x21, 0x23, 0x24, 0x34,
                                           0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B,
                                           0x3C, 0x3D, 0x3E, 0x3F, 0x75};
constexpr size_t kSavedVectorCount = sizeof kSavedVectorNumbers;
dos::FarPtr saved_vectors[kSavedVectorCount];

bool ending = false;

// The file written by OpenForReplace until CloseFile puts it in place: a program that ends
// before that deletes the new file, and the old one stays as it was.
const TextFile* file_being_replaced = nullptr;

// A stop location: the source file's name hashed to a segment, its line as the offset.
struct StopLocation {
  uint16_t segment;
  uint16_t offset;
};

StopLocation LocationOf(const CodePlace& where) {
  const char* file = where.file;
  if (const char* slash = strrchr(file, '/')) file = slash + 1;
  uint32_t hash = 2166136261u;
  for (const char* p = file; *p; ++p) hash = (hash ^ static_cast<uint8_t>(*p)) * 16777619u;
  return StopLocation{static_cast<uint16_t>(hash ^ (hash >> 16)),
                      static_cast<uint16_t>(where.line)};
}

void PutChars(std::string_view text) {
  for (char c : text) dos::DosCharOut(static_cast<uint8_t>(c));
}

void PutHex4(uint16_t value) {
  static const char kHexDigits[] = "0123456789ABCDEF";
  for (int shift = 12; shift >= 0; shift -= 4) dos::DosCharOut(kHexDigits[(value >> shift) & 0xF]);
}

void PutRuntimeErrorMessage(uint16_t number, const CodePlace& where) {
  char digits[6];
  int n = 0;
  for (uint16_t v = number; v != 0 || n < 3; v /= 10) digits[n++] = static_cast<char>('0' + v % 10);
  PutChars("Runtime error ");
  while (n > 0) dos::DosCharOut(static_cast<uint8_t>(digits[--n]));
  PutChars(" at ");
  StopLocation location = LocationOf(where);
  PutHex4(location.segment);
  PutChars(":");
  PutHex4(location.offset);
  PutChars(".\r\n");
}

// The ending shared by every way out: standard input and output closed (what is buffered for
// output written out), the saved vectors put back, then the runtime error message if any.
[[noreturn]] void EndingSequence(uint8_t status, const CodePlace* stop, uint16_t number) {
  ending = true;
  CloseFile(StdIn);
  CloseFile(StdOut);
  if (file_being_replaced) {
    dos::DosClose(file_being_replaced->handle);
    dos::DosDelete(file_being_replaced->replacement.c_str());
  }
  for (size_t i = 0; i < kSavedVectorCount; ++i) {
    dos::DosSetVector(kSavedVectorNumbers[i], saved_vectors[i]);
  }
  if (stop) PutRuntimeErrorMessage(number, *stop);
  dos::DosExit(status);
}

void OnDivideError(dos::Registers&) { RuntimeStop(kDivisionByZero); }

void OnCtrlBreak(dos::Registers&) {
  if (!ending) EndingSequence(kBreakStatus, nullptr, 0);
}

// Makes the failing DOS call fail at once with 150 plus the device error code; nobody is asked.
void OnCriticalError(dos::Registers& regs) {
  uint8_t function = static_cast<uint8_t>(regs.ax >> 8);
  regs.ax = function >= 0x39 ? static_cast<uint16_t>(150 + (regs.di & 0x1F)) : 0xFFFF;
  regs.carry = true;
}

void InstallHandlers() {
  for (size_t i = 0; i < kSavedVectorCount; ++i) {
    saved_vectors[i] = dos::DosGetVector(kSavedVectorNumbers[i]);
  }
  dos::DosSetVector(dos::kDivideErrorVector, dos::RegisterHandler(OnDivideError));
  dos::DosSetVector(dos::kCtrlBreakVector, dos::RegisterHandler(OnCtrlBreak));
  dos::DosSetVector(dos::kCriticalErrorVector, dos::RegisterHandler(OnCriticalError));
}

// Cuts a file opened for appending at the first Ctrl-Z among its last 128 bytes, so new text
// takes its place. Nothing here reports an error.
void TrimAtCtrlZ(TextFile& file) {
  uint64_t size = 0;
  uint64_t unused = 0;
  dos::DosSeek(file.handle, dos::kSeekFromEnd, 0, &size);
  uint64_t start = size < kTextBufferSize ? 0 : size - kTextBufferSize;
  dos::DosSeek(file.handle, dos::kSeekFromStart, static_cast<int64_t>(start), &unused);
  uint16_t count = 0;
  if (dos::DosRead(file.handle, file.buffer, kTextBufferSize, &count) != 0) count = 0;
  const void* found = memchr(file.buffer, kCtrlZ, count);
  if (!found) return;
  uint64_t index = static_cast<uint64_t>(static_cast<const uint8_t*>(found) - file.buffer);
  dos::DosSeek(file.handle, dos::kSeekFromStart, static_cast<int64_t>(start + index), &unused);
  uint16_t written = 0;
  dos::DosWrite(file.handle, file.buffer, 0, &written);
}

enum class OpenHow { kRead, kCreate, kAppend, kAppendOrCreate, kReplace };

constexpr uint8_t kAppendAccess = dos::kOpenReadWrite | dos::kOpenAppend;

// The DOS open of a named file for `how`; the new file of kReplace is noted in `file`.
uint16_t OpenNamed(TextFile& file, OpenHow how) {
  const char* name = file.name.c_str();
  switch (how) {
    case OpenHow::kRead:
      return dos::DosOpen(name, dos::kOpenRead, &file.handle);
    case OpenHow::kCreate:
      return dos::DosCreate(name, 0, &file.handle);
    case OpenHow::kAppend:
      return dos::DosExtendedOpen(name, kAppendAccess, dos::kActionOpenExisting, &file.handle);
    case OpenHow::kAppendOrCreate:
      return dos::DosExtendedOpen(
          name, kAppendAccess, dos::kActionOpenExisting | dos::kActionCreateMissing, &file.handle);
    case OpenHow::kReplace:
      break;
  }
  uint16_t attributes = 0;
  uint16_t error = dos::DosGetAttributes(name, &attributes);
  bool plain_or_missing =
      error == dos::kFileNotFound ||
      (error == 0 && !(attributes & (dos::kAttributeDevice | dos::kAttributeDirectory)));
  if (!plain_or_missing) return dos::DosCreate(name, 0, &file.handle);
  if (attributes & dos::kAttributeReadOnly) return dos::kAccessDenied;  // As DosCreate says.
  std::string replacement = file.name;
  error = dos::DosCreateUnique(&replacement, 0, &file.handle);
  // A folder the program may not add a file to: the file itself is written, as it may be.
  if (error == dos::kAccessDenied) return dos::DosCreate(name, 0, &file.handle);
  if (error == 0) {
    file.replacement = replacement;
    file_being_replaced = &file;
  }
  return error;
}

// Puts the new file of OpenForReplace in place of the old one, or deletes it when its text did
// not reach it whole (`error`, the write-out's or the close's).
// A Ctrl-Break meanwhile still finds the new file noted, and the ending deletes it.
void FinishReplacement(TextFile& file, uint16_t error) {
  if (error == 0) error = dos::DosRename(file.replacement.c_str(), file.name.c_str());
  if (error != 0) {
    dos::DosDelete(file.replacement.c_str());
    SetIoError(error);
  }
  file_being_replaced = nullptr;
  file.replacement.clear();
}

void Open(TextFile& file, OpenHow how) {
  if (file.state == FileState::kReading || file.state == FileState::kWriting) {
    CloseFile(file);
  } else if (file.state == FileState::kUnbound) {
    SetIoError(kFileNotBound);
    return;
  }
  file.position = 0;
  file.end = 0;
  if (file.name.empty()) {
    file.handle = how == OpenHow::kRead ? 0 : 1;
  } else {
    uint16_t error = OpenNamed(file, how);
    if (error != 0) {
      SetIoError(error);
      file.state = FileState::kClosed;
      return;
    }
  }
  if (how == OpenHow::kRead) {
    file.state = FileState::kReading;
    return;
  }
  uint16_t info = 0;
  dos::DosDeviceInfo(file.handle, &info);
  file.kind = (info & dos::kIsCharacterDevice) ? FileKind::kDevice : FileKind::kDisk;
  bool appending = how == OpenHow::kAppend || how == OpenHow::kAppendOrCreate;
  if (appending && file.kind == FileKind::kDisk) TrimAtCtrlZ(file);
  file.state = FileState::kWriting;
}

// The arguments, split once: ArgCount and ArgText are then O(1) whatever their number.
std::vector<std::string_view> arguments;

}  // namespace

void StartProgram(int argc, char** argv) {
  dos::LoadProgram(argc, argv);
  arguments = dos::SplitCommandTail(dos::CommandTail());
  InstallHandlers();
  BindName(StdIn, "");
  OpenForRead(StdIn);
  BindName(StdOut, "");
  OpenForCreate(StdOut);
}

void BindName(TextFile& file, std::string_view name) {
  file.name.assign(name.substr(0, name.find('\0')));
  file.state = FileState::kClosed;
  file.handle = 0;
  file.position = 0;
  file.end = 0;
}

void OpenForRead(TextFile& file) { Open(file, OpenHow::kRead); }
void OpenForCreate(TextFile& file) { Open(file, OpenHow::kCreate); }
void OpenForAppend(TextFile& file) { Open(file, OpenHow::kAppend); }
void OpenForReplace(TextFile& file) { Open(file, OpenHow::kReplace); }

void OpenForAppendOrCreate(TextFile& file) {
  OpenForRead(file);
  uint16_t error = TakeIoError();
  if (error == 0) {
    OpenForAppend(file);
  } else if (error == dos::kFileNotFound) {
    Open(file, OpenHow::kAppendOrCreate);
  } else {
    SetIoError(error);
  }
}

void CloseFile(TextFile& file) {
  if (file.state != FileState::kReading && file.state != FileState::kWriting) {
    SetIoError(kFileNotOpen);
    return;
  }
  bool replacing = !file.replacement.empty();
  uint16_t earlier_error = replacing ? TakeIoError() : 0;
  if (file.state == FileState::kWriting) WriteOutBuffer(file);
  if (file.handle >= dos::kFirstFileHandle) {
    uint16_t error = dos::DosClose(file.handle);
    if (error != 0) SetIoError(error);
  }
  file.state = FileState::kClosed;
  if (replacing) {
    FinishReplacement(file, TakeIoError());
    if (PendingIoError() == 0) SetIoError(earlier_error);
  }
}

void OpenText(TextFile& file, std::string_view name, OpenMode mode) {
  BindName(file, name);
  switch (mode) {
    case ForRead:
      OpenForRead(file);
      break;
    case ForCreate:
      OpenForCreate(file);
      break;
    case ForAppend:
      OpenForAppendOrCreate(file);
      break;
  }
  if (TakeIoError() != 0) {
    Fail(JoinText(JoinText(JoinText("cannot open file ", "\""), name), "\""));
  }
}

void WriteHelpText(std::string_view banner, std::string_view description,
                   std::string_view usage_line) {
  WriteText(StdOut, banner, 0);
  WriteText(StdOut, "\r\n", 0);
  WriteText(StdOut, description, 0);
  WriteLineEnd(StdOut);
  CheckIo();
  WriteText(StdOut, "Usage:", 0);
  WriteText(StdOut, "\r\n", 0);
  WriteText(StdOut, usage_line, 0);
  WriteLineEnd(StdOut);
  CheckIo();
}

std::string JoinText(std::string_view a, std::string_view b) {
  std::string joined(a);
  joined.append(b);
  if (joined.size() > kMaxStringLength) joined.resize(kMaxStringLength);
  return joined;
}

void FailWithPrefix(std::string_view prefix, std::string_view text, CodePlace where) {
  WriteText(StdOut, prefix, 0);
  WriteText(StdOut, text, 0);
  WriteLineEnd(StdOut);
  CheckIo(where);
  EndProgram(1);
}

void Fail(std::string_view text, CodePlace where) { FailWithPrefix("*** Error: ", text, where); }

void CheckIo(CodePlace where) {
  if (uint16_t error = PendingIoError()) RuntimeStop(error, where);
}

void RuntimeStop(uint16_t number, CodePlace where) {
  EndingSequence(static_cast<uint8_t>(number), &where, number);
}

void EndProgram(uint8_t status) { EndingSequence(status, nullptr, 0); }

size_t ArgCount() { return arguments.size(); }

std::string ArgText(size_t n) {
  if (n == 0 || n > arguments.size()) return std::string();
  return std::string(arguments[n - 1]);
}
