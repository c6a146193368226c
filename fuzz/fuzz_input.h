// Fuzz target support: a fuzz input's bytes put in a file and opened through the common layer,
// as a program opens the files it reads, and the report of a finding.
#ifndef FUZZ_FUZZ_INPUT_H_
#define FUZZ_FUZZ_INPUT_H_

#include <memory>
#include <string>
#include <string_view>

#include "common/text_file.h"

// Runs StartProgram once for the fuzz target's process.
void StartFuzzedProgram();

// A file holding `bytes`, open for reading. The file is in $KIT_FUZZ_DIR (default /dev/shm) and
// is left there after the process: when a program stop ends the process in the middle of an
// input, the files are the reproducer.
class InputFile {
 public:
  InputFile(const std::string& stem, std::string_view bytes);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  TextFile& text() { return *text_; }

 private:
  // On the heap, so that a read past the buffer's slack meets an AddressSanitizer redzone.
  std::unique_ptr<TextFile> text_;
};

// Reports a disagreement with the reference on standard error and aborts, so libFuzzer saves
// the input.
[[noreturn]] void Finding(const std::string& what);

#endif  // FUZZ_FUZZ_INPUT_H_
