// Tests of the byte classifiers: every instruction set gives every byte value its classes.
#include "checker/block_classes.h"

#include <gtest/gtest.h>

namespace {

TEST(BlockClassesTest, EveryClassifierClassifiesEveryByteValue) {
  uint8_t bytes[256 + kBlockSize];
  uint8_t other[256 + kBlockSize];
  for (int i = 0; i < 256 + static_cast<int>(kBlockSize); ++i) {
    bytes[i] = static_cast<uint8_t>(i * 7);  // Each value once in the first 256, in no order.
    // Every third byte has a single bit flipped, bit i % 8, so each of the eight bits is the only
    // difference somewhere: i = 0 flips bit 0, i = 3 bit 3, i = 9 bit 1.
    other[i] = i % 3 == 0 ? static_cast<uint8_t>(bytes[i] ^ (1 << (i % 8))) : bytes[i];
  }
  for (InstructionSet set :
       {InstructionSet::kPortable, InstructionSet::kSse2, InstructionSet::kAvx2}) {
    if (!Runs(set)) continue;
    BlockClassifier classify = ClassifierFor(set);
    // The last block starts at 256 and ends exactly at the arrays' 320 bytes. Steps of 4 bring a
    // value to different positions within the block, and so to different vector lanes.
    for (size_t start = 0; start <= 256; start += 4) {
      BlockClasses got = classify(bytes + start, other + start);
      for (size_t i = 0; i < kBlockSize; ++i) {
        uint8_t c = bytes[start + i];
        // The shift binds tighter than &, so this takes bit i of the mask, which stands for byte
        // i.
        auto bit = [&](uint64_t mask) { return (mask >> i & 1) != 0; };
        SCOPED_TRACE(testing::Message() << "set " << static_cast<int>(set) << ", byte " << int{c});
        EXPECT_EQ(c != other[start + i], bit(got.differ));
        EXPECT_EQ(c <= 0x20, bit(got.separator));
        EXPECT_EQ(c == 0x1A, bit(got.ctrl_z));
        EXPECT_EQ(c >= '0' && c <= '9', bit(got.digit));
        EXPECT_EQ(c == '+' || c == '-', bit(got.sign));
        EXPECT_EQ(c == '2', bit(got.two));
        EXPECT_EQ(c >= '3' && c <= '9', bit(got.above_two));
      }
    }
  }
}

}  // namespace
