// Input files and findings for the fuzz targets.
#include "fuzz/fuzz_input.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "common/program.h"
#include "fuzz/program_run.h"

namespace {

// The process id keeps fuzz processes that share a directory apart. Within one process only the
// stem does, so two InputFiles alive together need different stems.
std::string InputPath(const std::string& stem) {
  const char* dir = getenv("KIT_FUZZ_DIR");
  return std::string(dir && *dir ? dir : "/dev/shm") + "/kit-fuzz-" + std::to_string(getpid()) +
         "-" + stem;
}

}  // namespace

void StartFuzzedProgram() {
  // Static and writable: argv takes char pointers, which a string literal cannot supply, and the
  // array stays valid after this function returns.
  static char name[] = "fuzz";
  static char* argv[] = {name, nullptr};
  StartProgram(1, argv);
}

InputFile::InputFile(const std::string& stem, std::string_view bytes)
    : text_(std::make_unique<TextFile>()) {
  std::string path = InputPath(stem);
  WriteFile(path, bytes);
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
