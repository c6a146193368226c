// The comparison that reads bytes first, held against the comparison number by number on pairs
// of files with tricky tokens, under every instruction set this processor runs.
#include "checker/answer_compare.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/program.h"
#include "common/text_file.h"
#include "testing/sandbox.h"

namespace {

using testing_support::Sandbox;

const char* Name(InstructionSet set) {
  switch (set) {
    case InstructionSet::kPortable:
      return "portable";
    case InstructionSet::kSse2:
      return "SSE2";
    case InstructionSet::kAvx2:
      return "AVX2";
  }
  return "?";
}

// The portable path always runs, so the list is never empty and ExpectSameOutcome compares at
// least one byte-first run. A set the processor lacks is left out, because CompareAnswers requires
// Runs(set).
std::vector<InstructionSet> RunnableSets() {
  std::vector<InstructionSet> sets;
  for (InstructionSet set :
       {InstructionSet::kPortable, InstructionSet::kSse2, InstructionSet::kAvx2}) {
    if (Runs(set)) sets.push_back(set);
  }
  return sets;
}

// Only 21h to 7Eh go through as they are, so a blank shows as <20> and a line end as <0D><0A>. The
// loop variable is unsigned so that B0h prints as <B0> and not as a sign-extended number. Text
// over 400 characters is cut, possibly inside an escape.
std::string Printable(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 0x21 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      snprintf(hex, sizeof hex, "<%02X>", c);
      out += hex;
    }
  }
  return out.size() > 400 ? out.substr(0, 400) + "..." : out;
}

class AnswerCompareTest : public ::testing::Test {
 protected:
  // Both comparisons require that no I/O error is pending, so one left by earlier code is taken
  // before the test body starts.
  void SetUp() override { TakeIoError(); }

  // Both comparisons of the pair, byte first under each instruction set, and number by number.
  void ExpectSameOutcome(const std::string& sol, const std::string& ref) {
    // The files are written once and opened afresh by Compare for every run, since a comparison
    // leaves the records fit only for closing.
    sandbox_.Write("sol", sol);
    sandbox_.Write("ref", ref);
    AnswerComparison want =
        Compare([](TextFile& s, TextFile& r) { return CompareAnswersByNumber(s, r); });
    for (InstructionSet set : sets_) {
      AnswerComparison got =
          Compare([set](TextFile& s, TextFile& r) { return CompareAnswers(s, r, set); });
      EXPECT_EQ(want.match, got.match)
          << Name(set) << " on " << Printable(sol) << " | " << Printable(ref);
      EXPECT_EQ(want.error, got.error)
          << Name(set) << " on " << Printable(sol) << " | " << Printable(ref);
      // The line tells a stop in the solution from one in the reference. Without this check, two
      // runs that fail with the same error number in different files would pass as equal.
      EXPECT_EQ(want.where.line, got.where.line)
          << Name(set) << " on " << Printable(sol) << " | " << Printable(ref);
    }
  }

  template <typename Comparison>
  AnswerComparison Compare(Comparison compare) {
    TextFile sol, ref;
    BindName(sol, sandbox_.Path("sol"));
    OpenForRead(sol);
    BindName(ref, sandbox_.Path("ref"));
    OpenForRead(ref);
    // This also establishes the comparisons' precondition. It is EXPECT and not ASSERT because a
    // fatal assertion can only be used in a function returning void.
    EXPECT_EQ(0, TakeIoError());
    AnswerComparison comparison = compare(sol, ref);
    CloseFile(sol);
    CloseFile(ref);
    EXPECT_EQ(0, TakeIoError());
    return comparison;
  }

  Sandbox sandbox_;
  std::vector<InstructionSet> sets_ = RunnableSets();
};

TEST_F(AnswerCompareTest, EveryInstructionSetThisProcessorRunsIsTested) {
  EXPECT_TRUE(Runs(BestInstructionSet()));
#if defined(__x86_64__)
  EXPECT_GE(sets_.size(), 2u);  // SSE2 is part of every x86-64.
#endif
}

struct Pair {
  const char* name;
  std::string sol;
  std::string ref;
};

// Each pair runs at 66 shifts, 0 to 65, so every token start passes through all 64 offsets in a
// block and the wrap into the next one.
TEST_F(AnswerCompareTest, TrickyPairsAtEveryBlockEdge) {
  const std::string zeros40(40, '0');
  const Pair pairs[] = {
      {"identical", "1 -2 3\r\n44 555\r\n", "1 -2 3\r\n44 555\r\n"},
      {"line ends", "1\r\n2\r\n3\r\n", "1\n2\n3\n"},
      {"CR alone against LF alone", "1\r2\r3", "1\n2\n3"},
      {"one a line against one line", "1\n2\n3\n4\n5\n", "1 2 3 4 5"},
      {"a prefix of the other", "1 2 3 4 5 6 7", "1 2 3 4 5 6"},
      {"a token cut short", "1 2 3 45", "1 2 3 4"},
      {"spellings", "7 007 +7 $7 -0 $ff", "7 7 7 7 0 255"},
      {"leading zeros of any length", zeros40 + "123 " + zeros40, "123 0"},
      {"ten digits in range", "2147483647 -2147483648 1999999999 0999999999",
       "2147483647 -2147483648 1999999999 999999999"},
      {"ten digits out of range", "1 2147483648 3", "1 2147483648 3"},
      {"negative ten digits out of range", "-2147483649", "-2147483649"},
      {"ten digits above 3e9", "3000000000", "3000000000"},
      {"eleven digits", "12147483647", "12147483647"},
      {"hex edges", "$FFFFFFFF $80000000 -$1 $100000000", "$FFFFFFFF $80000000 -$1 $100000000"},
      {"equal bytes with a word", "1 2 abc 4", "1 2 abc 4"},
      {"equal bytes with a lone sign", "1 - 2", "1 - 2"},
      {"a sign at the end", "1 2 -", "1 2 -"},
      {"signs inside tokens", "1 2-3 --4 +-5", "1 2-3 --4 +-5"},
      {"a byte above 7Fh", "1 2\xB0 3", "1 2\xB0 3"},
      {"a word in the solution only", "1 x", "1 2"},
      {"a word in the reference only", "1 2", "1 x"},
      {"words in both", "1 2 3 4 5 x", "y 2"},
      {"a word after a difference", "1 2 x", "1 3"},
      {"a reference word after a difference", "1 2", "1 3 x"},
      {"Ctrl-Z ends both", "1 2\x1A garbage", "1 2\x1A other"},
      {"Ctrl-Z in one only", "1 2\x1A 3", "1 2 3"},
      {"Ctrl-Z ends a token",
       "12\x1A"
       "3",
       "12"},
      {"NUL and control bytes separate", std::string("1\0002\0013\x7F", 6), "1 2 3\x7F"},
      {"different last number", "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 999",
       "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 998"},
      {"different lengths of a digit run", "12", "123"},
      {"empty against blanks", "", " \t\r\n"},
      {"empty against a number", "", "0"},
  };
  for (const Pair& pair : pairs) {
    SCOPED_TRACE(pair.name);
    // Blanks in front move every token across the edges of the blocks compared at once.
    for (size_t shift = 0; shift <= kBlockSize + 1; ++shift) {
      // Equal blanks keep the two files aligned, so they differ only where the pair itself does.
      std::string blanks(shift, ' ');
      ExpectSameOutcome(blanks + pair.sol, blanks + pair.ref);
      // A long agreeing run in front, then the pair at a different offset in each file.
      std::string run;
      // Each number takes two bytes, so shift 65 gives a run of 130 bytes, more than two whole
      // blocks. The reference gets two extra blanks after it, which puts equal tokens two bytes
      // apart.
      for (size_t i = 0; i < shift; ++i) run += std::to_string(i % 10) + " ";
      ExpectSameOutcome(run + pair.sol, run + "  " + pair.ref);
    }
  }
}

// Random files from tricky pieces, and a second file made from the first by small changes.
class PairMaker {
 public:
  // A fixed seed repeats the same pairs from run to run. The standard fixes the output of mt19937
  // but not that of uniform_int_distribution, so another standard library may give other files.
  explicit PairMaker(uint32_t seed) : random_(seed) {}

  // Tokens and separators alternate, but Pick may put a NUL in place of either, and a 1Ah
  // separator ends the data early. Zero pieces give an empty file.
  std::string File(size_t pieces) {
    std::string bytes;
    for (size_t i = 0; i < pieces; ++i) {
      bytes += Pick(kTokens);
      bytes += Pick(kSeparators);
    }
    return bytes;
  }

  // Makes none to three changes. The loop stops once the string is empty, because Below(0) would
  // ask for the invalid range 0 to -1.
  std::string Changed(std::string bytes) {
    int changes = Below(4);
    for (int i = 0; i < changes && !bytes.empty(); ++i) {
      size_t at = Below(static_cast<int>(bytes.size()));
      switch (Below(5)) {
        case 0:
          bytes.insert(at, Pick(kSeparators));
          break;
        case 1:
          bytes.erase(at, 1);
          break;
        case 2:
          bytes.insert(at, Pick(kTokens));
          break;
        case 3:
          // Cuts the file at a random byte, often inside a token; position 0 empties it.
          bytes.resize(at);
          break;
        default:
          // The literal has 15 characters before its terminator, so indexes 0 to 14 never pick the
          // NUL. The new byte may equal the old one.
          bytes[at] = "0123456789 \n-+$"[Below(15)];
          break;
      }
    }
    return bytes;
  }

  // Gives 0 to n - 1; `n` must be at least 1.
  int Below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

  // The same tokens in two layouts: one a line with LF against CR LF, or a few a line with
  // blanks against one a line.
  std::pair<std::string, std::string> SameTokensLaidOutApart(size_t count) {
    std::string sol, ref;
    bool blanks = Below(2) == 0;
    for (size_t i = 0; i < count; ++i) {
      // Mostly numbers that the byte phase passes, now and then a tricky piece.
      std::string token =
          Below(8) == 0 ? Pick(kTokens) : std::to_string(Below(2000000000) - 999999999);
      // The layout is drawn once for the whole pair. With blanks, tokens 5, 10, 15 and so on are
      // followed by CR LF. Both files get the same token, tricky or not.
      sol += token + (blanks ? (i % 5 == 4 ? "\r\n" : " ") : "\n");
      ref += token + "\r\n";
    }
    return {sol, ref};
  }

 private:
  // Values on both sides of the signed 32-bit limits, such as 2147483647 and 2147483648, stand
  // beside other spellings and malformed tokens.
  static constexpr const char* kTokens[] = {
      "0",           "1",
      "7",           "-7",
      "+7",          "007",
      "-0",          "12345678",
      "123456789",   "999999999",
      "1000000000",  "2147483647",
      "-2147483648", "2147483648",
      "-2147483649", "2999999999",
      "3000000000",  "0000000000001",
      "$ff",         "$FFFFFFFF",
      "$100000000",  "-$1",
      "$",           "-",
      "+",           "abc",
      "1.5",         "\xB0",
      "12a",         "--1",
      "1-2",         "00000000000000000000000000000000000000002147483647",
  };
  static constexpr const char* kSeparators[] = {" ",  " ",  " ",  "\r\n", "\n",
                                                "\r", "\t", "  ", "\x01", "\x1A"};
  template <size_t N>
  std::string Pick(const char* const (&from)[N]) {
    // The string is built by count, since converting a C string would stop at the NUL and give
    // nothing.
    if (Below(40) == 0) return std::string(1, '\0');  // NUL separates too.
    return from[Below(static_cast<int>(N))];
  }

  std::mt19937 random_;
};

TEST_F(AnswerCompareTest, RandomPairsOfTrickyFiles) {
  PairMaker maker(20240601);
  for (int i = 0; i < 3000; ++i) {
    std::string sol = maker.File(static_cast<size_t>(maker.Below(40)));
    // About a third of the pairs stay identical; the others differ by what Changed does.
    std::string ref = maker.Below(3) == 0 ? sol : maker.Changed(sol);
    // Changed works on the copy, so without the swap the altered file would always be the
    // reference.
    if (maker.Below(2) == 0) std::swap(sol, ref);
    ExpectSameOutcome(sol, ref);
    // One failing pair is enough to look into; later ones would only bury its message.
    if (HasFailure()) break;
  }
}

TEST_F(AnswerCompareTest, TheSameTokensLaidOutApart) {
  PairMaker maker(7);
  for (int i = 0; i < 400; ++i) {
    auto [sol, ref] = maker.SameTokensLaidOutApart(static_cast<size_t>(maker.Below(80)));
    if (i % 4 == 1) ref = maker.Changed(ref);
    if (i % 4 == 2) sol = maker.Changed(sol);
    // Both files are built from the same tokens and each token adds a separator, so a reference
    // with bytes means a solution with bytes, and Below gets at least 1 for either.
    if (i % 4 == 3 && !ref.empty()) {  // A Ctrl-Z in one file only ends it early.
      // i = 3, 11, 19 put the Ctrl-Z in the reference; i = 7, 15, 23 put it in the solution.
      std::string& one = i % 8 == 3 ? ref : sol;
      one.insert(static_cast<size_t>(maker.Below(static_cast<int>(one.size()))), "\x1A");
    }
    ExpectSameOutcome(sol, ref);
    // The roles are not symmetric, as an error in the solution wins over one in the reference, so
    // the pair is also run swapped.
    ExpectSameOutcome(ref, sol);
    if (HasFailure()) break;
  }
}

TEST_F(AnswerCompareTest, TokensAcrossTheEdgeOfALargeRead) {
  // Past the first large read, each tricky piece lands on the read's edge at another offset.
  const std::string pieces[] = {
      "2147483647", "-2147483648", "2147483648", "abc", std::string("\x1A") + "5",
      "$7fffffff",  "-",           "1234567 89"};
  std::string base;
  while (base.size() < 300000) base += "1234 ";
  for (const std::string& piece : pieces) {
    // The first offset, 262064, is 4 modulo 5, the place of a blank in "1234 ", and steps of 5
    // keep it there. At 262139 the piece starts at 262140, so 2147483647 has four digits before
    // the edge and six after it.
    for (size_t at = 262144 - 80; at < 262144 + 80; at += 5) {
      std::string sol = base;
      // The replacement is as long as what it replaces, so the rest of the file keeps its offsets.
      sol.replace(at, piece.size() + 2, " " + piece + " ");
      ExpectSameOutcome(sol, sol);
      std::string ref = base;
      ref.replace(at, 1, " ");
      ExpectSameOutcome(sol, ref);
      // The line end in front moves every token by one byte, to offsets the steps of 5 do not
      // reach.
      ExpectSameOutcome(ref, "\n" + sol);
    }
  }
}

}  // namespace
