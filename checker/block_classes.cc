// The byte classifiers of the answer comparison, one per instruction set.
#include "checker/block_classes.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// Eight bytes at a time in a 64-bit word. Each test leaves the top bit of every byte that passes
// it; the low seven bits of a byte plus a constant below 81h never carry into the next byte.
constexpr uint64_t kOnes = 0x0101010101010101u;
constexpr uint64_t kTops = 0x8080808080808080u;

inline uint64_t Low7(uint64_t w) { return w & ~kTops; }

// Bytes of `w` equal to `c`.
inline uint64_t Equal(uint64_t w, uint8_t c) {
  uint64_t t = w ^ (kOnes * c);
  return ~((Low7(t) + ~kTops) | t) & kTops;
}

// Bytes of `w` from `lo` to `hi`, both at most 7Fh.
inline uint64_t InRange(uint64_t w, uint8_t lo, uint8_t hi) {
  uint64_t from_lo = Low7(w) + kOnes * (0x80 - lo);
  uint64_t above_hi = Low7(w) + kOnes * (0x7F - hi);
  return from_lo & ~above_hi & ~w & kTops;
}

// The top bits of the eight bytes as the low eight bits, byte 0 in bit 0.
inline uint64_t Gather(uint64_t tops) { return ((tops >> 7) * 0x0102040810204080u) >> 56; }

BlockClasses ClassifyPortable(const uint8_t* a, const uint8_t* b) {
  BlockClasses c{};
  for (size_t i = 0; i < kBlockSize / 8; ++i) {
    uint64_t x, y;
    memcpy(&x, a + 8 * i, 8);
    memcpy(&y, b + 8 * i, 8);
    int shift = static_cast<int>(8 * i);
    c.differ |= Gather(~Equal(x ^ y, 0) & kTops) << shift;
    c.separator |= Gather(~(x | (Low7(x) + kOnes * 0x5F)) & kTops) << shift;
    c.ctrl_z |= Gather(Equal(x, 0x1A)) << shift;
    c.digit |= Gather(InRange(x, '0', '9')) << shift;
    c.sign |= Gather(Equal(x, '+') | Equal(x, '-')) << shift;
    c.two |= Gather(Equal(x, '2')) << shift;
    c.above_two |= Gather(InRange(x, '3', '9')) << shift;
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
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + size_t{16} * part));
    __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + size_t{16} * part));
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
    __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + size_t{32} * part));
    __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + size_t{32} * part));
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
  if (set == InstructionSet::kPortable) return true;
#if defined(__x86_64__)
  if (set == InstructionSet::kSse2) return true;  // Every x86-64 has it.
  if (set == InstructionSet::kAvx2) return __builtin_cpu_supports("avx2");
#endif
  return false;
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
