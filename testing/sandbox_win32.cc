// Runs kit programs as Win32 processes in the sandbox, capturing their output. The command line
// is the path, quoted, then the arguments joined by single blanks, unquoted: the kit's programs
// take their command tail as typed, as the POSIX sandbox's joined arguments give it to them.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "testing/sandbox.h"

namespace testing_support {
namespace {

// Set by a stop capture for the child it starts: the process whose sandboxes the child is to
// take over (stop_capture_win32.cc).
constexpr wchar_t kOwnerVariable[] = L"KIT_SANDBOX_OWNER";

std::wstring Wide(const std::string& text) {
  int length =
      MultiByteToWideChar(CP_OEMCP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(length, L'\0');
  MultiByteToWideChar(CP_OEMCP, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

HANDLE OpenInherited(const std::string& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE file = CreateFileW(Wide(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            &inherit, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path);
  return file;
}

std::string ReadAll(HANDLE from) {
  std::string text;
  char chunk[4096];
  DWORD n;
  while (ReadFile(from, chunk, sizeof chunk, &n, nullptr) && n > 0) text.append(chunk, n);
  return text;
}

std::string ReadFileText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// This process's environment with `added` entries after it, as CreateProcessW takes it.
std::wstring EnvironmentWith(const std::vector<std::string>& added) {
  std::wstring block;
  wchar_t* own = GetEnvironmentStringsW();
  for (const wchar_t* entry = own; *entry; entry += wcslen(entry) + 1) {
    block += entry;
    block += L'\0';
  }
  FreeEnvironmentStringsW(own);
  for (const std::string& entry : added) {
    block += Wide(entry);
    block += L'\0';
  }
  block += L'\0';
  return block;
}

}  // namespace

// Sandboxes are named after the process and their number within the running test, so that the
// child of a stop capture, which runs the test again, finds the same names in the same places:
// it takes over its parent's directories instead of making its own.
std::string NewSandboxDirectory() {
  static std::string test;
  static int number = 0;
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "";
  if (name != test) {
    test = name;
    number = 0;
  }
  wchar_t owner[16];
  DWORD length = GetEnvironmentVariableW(kOwnerVariable, owner, 16);
  bool taken_over = length > 0 && length < 16;
  DWORD pid = taken_over ? static_cast<DWORD>(_wtoi(owner)) : GetCurrentProcessId();
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("kit-test-" + std::to_string(pid) + "-" + std::to_string(++number));
  // What an earlier process of the same id left is not ours.
  if (!taken_over) std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir.generic_string();
}

// The kit's programs are built beside the test binaries.
std::string ProgramPath(const std::string& program) {
  wchar_t own[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, own, MAX_PATH);
  std::filesystem::path dir = std::filesystem::path(std::wstring(own, length)).parent_path();
  return (dir / (program + ".exe")).generic_string();
}

RunResult Sandbox::RunPath(const std::string& path, const std::vector<std::string>& args,
                           const RunOptions& options) const {
  if (options.file_size_limit >= 0) throw std::logic_error("no file size limit on Windows");
  std::string out_path = TempFileIn(dir_, "out");
  std::string err_path = TempFileIn(dir_, "err");
  std::string in_path = TempFileIn(dir_, "in");
  {
    std::ofstream in(in_path, std::ios::binary | std::ios::trunc);
    in << options.input;
  }
  HANDLE in = OpenInherited(in_path, GENERIC_READ, OPEN_EXISTING);
  HANDLE err = OpenInherited(err_path, GENERIC_WRITE, CREATE_ALWAYS);
  HANDLE out;
  HANDLE pipe_read = nullptr;
  if (options.output_to_pipe) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    if (!CreatePipe(&pipe_read, &out, &inherit, 0)) throw std::runtime_error("pipe failed");
    SetHandleInformation(pipe_read, HANDLE_FLAG_INHERIT, 0);
  } else {
    out = OpenInherited(out_path, GENERIC_WRITE, CREATE_ALWAYS);
  }

  std::wstring line = L"\"" + Wide(path) + L"\"";
  for (const std::string& arg : args) line += L" " + Wide(arg);
  // Windows refuses a longer command line; Wine cuts it instead, which no test should rely on.
  if (line.size() > 32767) throw std::length_error("a command line over 32,767 characters");
  std::wstring environment = EnvironmentWith(options.environment);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = options.output_closed ? nullptr : out;
  startup.hStdError = err;
  PROCESS_INFORMATION info;
  BOOL started = CreateProcessW(Wide(path).c_str(), line.data(), nullptr, nullptr, TRUE,
                                CREATE_UNICODE_ENVIRONMENT, environment.data(), Wide(dir_).c_str(),
                                &startup, &info);
  CloseHandle(in);
  CloseHandle(out);
  CloseHandle(err);
  if (!started) {
    if (pipe_read) CloseHandle(pipe_read);
    throw std::runtime_error("cannot start " + path);
  }
  CloseHandle(info.hThread);
  RunResult result;
  if (pipe_read) {
    result.output = ReadAll(pipe_read);
    CloseHandle(pipe_read);
  }
  WaitForSingleObject(info.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(info.hProcess, &status);
  CloseHandle(info.hProcess);
  result.status = static_cast<int>(status);
  if (!options.output_to_pipe) result.output = ReadFileText(out_path);
  result.errors = ReadFileText(err_path);
  return result;
}

}  // namespace testing_support
