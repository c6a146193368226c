// Input files and findings for the fuzz targets.
#include "fuzz/fuzz_input.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "common/program.h"

namespace {

std::string InputPath(const std::string& stem) {
  const char* dir = getenv("KIT_FUZZ_DIR");
  return std::string(dir && *dir ? dir : "/dev/shm") + "/kit-fuzz-" + std::to_string(getpid()) +
         "-" + stem;
}

void WriteWhole(const std::string& path, std::string_view bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) Finding("cannot create " + path);
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n <= 0) Finding("cannot write " + path);
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  close(fd);
}

}  // namespace

void StartFuzzedProgram() {
  static char name[] = "fuzz";
  static char* argv[] = {name, nullptr};
  StartProgram(1, argv);
}

InputFile::InputFile(const std::string& stem, std::string_view bytes)
    : text_(std::make_unique<TextFile>()) {
  std::string path = InputPath(stem);
  WriteWhole(path, bytes);
  BindName(*text_, path);
  OpenForRead(*text_);
  if (uint16_t error = TakeIoError()) Finding("open failed with " + std::to_string(error));
}

InputFile::~InputFile() {
  CloseFile(*text_);
  TakeIoError();
}

void Finding(const std::string& what) {
  fprintf(stderr, "FINDING: %s\n", what.c_str());
  abort();
}
