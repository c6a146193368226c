// The byte classes the answer comparison works on, found 64 bytes at a time with the widest
// vector instructions the processor offers: SSE2 on every x86-64, AVX2 where the processor has
// it (chosen at run time), and a portable path for every other processor.
#ifndef CHECKER_BLOCK_CLASSES_H_
#define CHECKER_BLOCK_CLASSES_H_

#include <cstddef>
#include <cstdint>

inline constexpr size_t kBlockSize = 64;

enum class InstructionSet : uint8_t { kPortable, kSse2, kAvx2 };

// The classes of the bytes of a block `a`, and where it differs from a block `b`. Bit i of each
// mask stands for byte i.
struct BlockClasses {
  uint64_t differ;     // a's byte differs from b's.
  uint64_t separator;  // 00h to 20h, Ctrl-Z included.
  uint64_t ctrl_z;     // 1Ah.
  uint64_t digit;      // '0' to '9'.
  uint64_t sign;       // '+' or '-'.
  uint64_t two;        // '2'.
  uint64_t above_two;  // '3' to '9'.
};

// REQUIRES: kBlockSize readable bytes at `a` and at `b`.
using BlockClassifier = BlockClasses (*)(const uint8_t* a, const uint8_t* b);

// The widest instruction set that this processor runs.
InstructionSet BestInstructionSet();

// True when this processor runs `set`: the portable path always.
bool Runs(InstructionSet set);

// The classifier that uses `set`. REQUIRES: Runs(set).
BlockClassifier ClassifierFor(InstructionSet set);

#endif  // CHECKER_BLOCK_CLASSES_H_
