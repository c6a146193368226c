// The byte classifiers of the answer comparison, one per instruction set.
#include "checker/block_classes.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

BlockClasses ClassifyPortable(const uint8_t* a, const uint8_t* b) {
  BlockClasses c{};
  for (size_t i = 0; i < kBlockSize; ++i) {
    uint8_t x = a[i];
    uint64_t bit = uint64_t{1} << i;
    if (x != b[i]) c.differ |= bit;
    if (x <= 0x20) c.separator |= bit;
    if (x == 0x1A) c.ctrl_z |= bit;
    if (x >= '0' && x <= '9') c.digit |= bit;
    if (x == '+' || x == '-') c.sign |= bit;
    if (x == '2') c.two |= bit;
    if (x >= '3' && x <= '9') c.above_two |= bit;
  }
  return c;
}

#if defined(__x86_64__)

// Bytes in lo..lo+span, as an unsigned test: x - lo is at most span.
inline __m128i InRange128(__m128i x, uint8_t lo, uint8_t span) {
  __m128i offset = _mm_sub_epi8(x, _mm_set1_epi8(static_cast<char>(lo)));
  return _mm_cmpeq_epi8(_mm_min_epu8(offset, _mm_set1_epi8(static_cast<char>(span))), offset);
}

inline uint64_t Mask128(__m128i m, int part) {
  return uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(m))} << (16 * part);
}

BlockClasses ClassifySse2(const uint8_t* a, const uint8_t* b) {
  BlockClasses c{};
  for (int part = 0; part < 4; ++part) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 16 * part));
    __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16 * part));
    c.differ |= Mask128(_mm_cmpeq_epi8(x, y), part);
    c.separator |= Mask128(_mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(0x20)), x), part);
    c.ctrl_z |= Mask128(_mm_cmpeq_epi8(x, _mm_set1_epi8(0x1A)), part);
    c.digit |= Mask128(InRange128(x, '0', 9), part);
    c.sign |= Mask128(
        _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('+')), _mm_cmpeq_epi8(x, _mm_set1_epi8('-'))),
        part);
    c.two |= Mask128(_mm_cmpeq_epi8(x, _mm_set1_epi8('2')), part);
    c.above_two |= Mask128(InRange128(x, '3', 6), part);
  }
  c.differ = ~c.differ;
  return c;
}

[[gnu::target("avx2")]] inline __m256i InRange256(__m256i x, uint8_t lo, uint8_t span) {
  __m256i offset = _mm256_sub_epi8(x, _mm256_set1_epi8(static_cast<char>(lo)));
  return _mm256_cmpeq_epi8(_mm256_min_epu8(offset, _mm256_set1_epi8(static_cast<char>(span))),
                           offset);
}

[[gnu::target("avx2")]] inline uint64_t Mask256(__m256i m, int part) {
  return uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(m))} << (32 * part);
}

[[gnu::target("avx2")]] BlockClasses ClassifyAvx2(const uint8_t* a, const uint8_t* b) {
  BlockClasses c{};
  for (int part = 0; part < 2; ++part) {
    __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + 32 * part));
    __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 32 * part));
    c.differ |= Mask256(_mm256_cmpeq_epi8(x, y), part);
    c.separator |= Mask256(_mm256_cmpeq_epi8(_mm256_min_epu8(x, _mm256_set1_epi8(0x20)), x), part);
    c.ctrl_z |= Mask256(_mm256_cmpeq_epi8(x, _mm256_set1_epi8(0x1A)), part);
    c.digit |= Mask256(InRange256(x, '0', 9), part);
    c.sign |= Mask256(_mm256_or_si256(_mm256_cmpeq_epi8(x, _mm256_set1_epi8('+')),
                                      _mm256_cmpeq_epi8(x, _mm256_set1_epi8('-'))),
                      part);
    c.two |= Mask256(_mm256_cmpeq_epi8(x, _mm256_set1_epi8('2')), part);
    c.above_two |= Mask256(InRange256(x, '3', 6), part);
  }
  c.differ = ~c.differ;
  return c;
}

#endif

}  // namespace

bool Runs(InstructionSet set) {
  switch (set) {
    case InstructionSet::kPortable:
      return true;
#if defined(__x86_64__)
    case InstructionSet::kSse2:
      return true;
    case InstructionSet::kAvx2:
      return __builtin_cpu_supports("avx2");
#endif
    default:
      return false;
  }
}

InstructionSet BestInstructionSet() {
  if (Runs(InstructionSet::kAvx2)) return InstructionSet::kAvx2;
  if (Runs(InstructionSet::kSse2)) return InstructionSet::kSse2;
  return InstructionSet::kPortable;
}

BlockClassifier ClassifierFor(InstructionSet set) {
  switch (set) {
#if defined(__x86_64__)
    case InstructionSet::kSse2:
      return ClassifySse2;
    case InstructionSet::kAvx2:
      return ClassifyAvx2;
#endif
    default:
      return ClassifyPortable;
  }
}
