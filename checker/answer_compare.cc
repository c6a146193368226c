// Reads the solution and the reference side by side and compares their numbers: byte by byte
// while the two files agree, number by number where they do not.
//
// While the bytes agree from two points that follow equal numbers, the numbers they hold agree
// too, whatever their spelling; they still have to be well-formed. So the byte phase checks each
// token on the way by its classes alone: an optional sign and up to nine digits is a number, and
// so is one of ten digits that starts with 0 or 1, or with 2 and is in range. Anything else, a
// difference, a Ctrl-Z or the end of the data hands over to the number phase at the start of the
// token concerned; it reads the numbers of both files in turn, passing a reference token that has
// the solution token's bytes without converting it, until the bytes agree again.
#include "checker/answer_compare.h"

#include <cstring>

#include "common/code_place.h"
#include "common/numbers.h"
#include "common/program.h"
#include "platform/dos.h"

namespace {

// The places a stop belongs to: the solution's reading and the reference's.
const CodePlace kSolutionReading = Here();
const CodePlace kReferenceReading = Here();

constexpr uint8_t kCtrlZ = 0x1A;
constexpr size_t kReadSize = size_t{256} * 1024;
// Bytes kept in front of the position when the window moves on: the byte phase steps back over
// a token of at most a sign and ten digits, and looks at a block before the position.
constexpr size_t kHistory = kBlockSize;
// Zeros after the data: separators that end a scan for digits, and room to read a block whole.
constexpr size_t kPadding = kBlockSize;
constexpr size_t kWindowSpace = kHistory + kReadSize + kPadding;

alignas(kBlockSize) uint8_t window_space[2][kWindowSpace];

// A file's data as it is read, through a window of the last bytes read.
struct Window {
  uint16_t handle;
  uint8_t* bytes;
  size_t position;  // The next byte to look at; kHistory right after a move.
  size_t end;
  bool ended = false;  // No more bytes come: the physical end of the data or a read error.
  uint16_t error = 0;  // The read error that ended the data.
  size_t token = 0;    // Where the last token that ReadNumber read starts.
};

// A window on `file`, starting with the bytes its record may hold already.
Window OpenWindow(const TextFile& file, uint8_t* space) {
  Window w{file.handle, space, kHistory, kHistory};
  memset(space, 0, kHistory);
  size_t held = file.end - file.position;
  memcpy(space + kHistory, file.buffer + file.position, held);
  w.end += held;
  memset(space + w.end, 0, kPadding);
  return w;
}

// Moves the window on and reads until `need` bytes lie at the position or the data has ended.
[[gnu::noinline]] bool Refill(Window& w, size_t need) {
  size_t kept = w.position < kHistory ? w.position : kHistory;
  size_t from = w.position - kept;
  memmove(w.bytes + kHistory - kept, w.bytes + from, w.end - from);
  memset(w.bytes, 0, kHistory - kept);
  w.end = w.end - w.position + kHistory;
  w.position = kHistory;
  while (w.end - w.position < need && !w.ended) {
    uint32_t count = 0;
    uint16_t error = dos::DosReadBlock(w.handle, w.bytes + w.end,
                                       static_cast<uint32_t>(kHistory + kReadSize - w.end), &count);
    if (error != 0) {
      w.error = error;
      w.ended = true;
    } else if (count == 0) {
      w.ended = true;
    }
    w.end += count;
  }
  memset(w.bytes + w.end, 0, kPadding);
  return w.end - w.position >= need;
}

// True with at least `need` bytes at the position.
inline bool Fill(Window& w, size_t need) {
  if (w.end - w.position >= need) return true;
  if (w.ended) return false;
  return Refill(w, need);
}

enum class Next : uint8_t { kNumber, kEnd, kStop };

struct Reading {
  Next next;
  int32_t value = 0;
  uint16_t error = 0;  // With kStop: the runtime error.
};

Reading Stop(uint16_t error) { return Reading{Next::kStop, 0, error}; }

// The end of the data: a read error that cut it stops the reading.
Reading DataEnd(const Window& w) { return w.error ? Stop(w.error) : Reading{Next::kEnd}; }

// Any token, collected across moves of the window and converted.
[[gnu::noinline]] Reading ReadAnyToken(Window& w) {
  TokenText token;
  for (;;) {
    if (w.position == w.end && !Fill(w, 1)) {
      if (w.error) return Stop(w.error);
      break;
    }
    uint8_t c = w.bytes[w.position];
    if (c <= 0x20) break;  // A separator or a Ctrl-Z ends the token.
    token.Add(c);
    ++w.position;
  }
  w.token = w.position;  // The window may have moved under the token: no bytes to compare.
  int32_t value = 0;
  if (!token.Value(&value)) return Stop(kInvalidNumberFormat);
  return Reading{Next::kNumber, value};
}

// The next number of the file, as NumberToken reads it after AtDataEnd. Inline, so that the
// reading it gives stays in registers; anything but a plain decimal goes out of line.
[[gnu::always_inline]] inline Reading ReadNumber(Window& w) {
  for (;;) {
    if (w.position == w.end && !Fill(w, 1)) return DataEnd(w);
    uint8_t c = w.bytes[w.position];
    if (c > 0x20) break;
    if (c == kCtrlZ) return Reading{Next::kEnd};
    ++w.position;
  }
  Fill(w, kBlockSize);  // So that a short token lies whole in the window.
  w.token = w.position;
  const uint8_t* token = w.bytes + w.position;
  bool negative = *token == '-';
  const uint8_t* digits = token + negative;
  DecimalRun run = ScanDecimalDigits(digits);
  const uint8_t* data_end = w.bytes + w.end;
  if (run.end == data_end && !w.ended) return ReadAnyToken(w);
  if (run.end == data_end && w.error) return Stop(w.error);
  if (run.end == digits || *run.end > 0x20) return ReadAnyToken(w);
  w.position = static_cast<size_t>(run.end - w.bytes);
  if (run.magnitude > (negative ? 0x80000000u : 0x7FFFFFFFu)) return Stop(kInvalidNumberFormat);
  uint32_t magnitude = static_cast<uint32_t>(run.magnitude);
  return Reading{Next::kNumber, static_cast<int32_t>(negative ? 0u - magnitude : magnitude)};
}

// True when the next token of `w` is `token`, `length` bytes, which it then passes: the same
// bytes are the same number. False, leaving the token unread, for a length outside 1 to 16.
inline bool NextTokenIs(Window& w, const uint8_t* token, size_t length) {
  for (;;) {
    if (!Fill(w, kBlockSize) || length - 1 >= 16) return false;
    uint8_t c = w.bytes[w.position];
    if (c > 0x20) break;
    if (c == kCtrlZ) return false;
    ++w.position;
  }
  const uint8_t* at = w.bytes + w.position;
  uint64_t a[2], b[2];
  memcpy(a, token, 16);
  memcpy(b, at, 16);
  uint64_t low = a[0] ^ b[0];
  uint64_t high = a[1] ^ b[1];
  bool same = length <= 8 ? (low & (~uint64_t{0} >> (64 - 8 * length))) == 0
                          : low == 0 && (high & (~uint64_t{0} >> (128 - 8 * length))) == 0;
  if (!same || at[length] > 0x20) return false;
  w.position += length;
  return true;
}

// The first error of the rest of the file, 0 when it has none.
uint16_t ErrorInRest(Window& w) {
  for (;;) {
    Reading r = ReadNumber(w);
    if (r.next == Next::kStop) return r.error;
    if (r.next == Next::kEnd) return 0;
  }
}

// The classes of the block before, where the tests of a block look back.
struct Carries {
  uint64_t separator = ~uint64_t{0};
  uint64_t sign = 0;
  uint64_t digit = 0;
  uint64_t run2 = 0;
  uint64_t run4 = 0;
  uint64_t run8 = 0;
  uint64_t run10 = 0;
  uint64_t two = 0;
  uint64_t above_two = 0;
};

// `mask` moved up by `n` bytes, the block before's last bytes coming in at the bottom.
inline uint64_t ShiftIn(uint64_t mask, uint64_t before, int n) {
  return mask << n | before >> (64 - n);
}

// True when the ten digits at `first`, which starts with 2, are in range for their sign.
bool TenDigitsFit(const uint8_t* first) {
  const char* limit = first[-1] == '-' ? "2147483648" : "2147483647";
  return memcmp(first, limit, 10) <= 0;
}

// The bytes of the block at `x` that the byte phase cannot pass: the first byte of a token that
// is no plain decimal, a sign that is not followed by a digit, the tenth digit of a run that may
// be out of range, an eleventh digit and a Ctrl-Z. `c` moves on to this block.
inline uint64_t Unchecked(const BlockClasses& k, const uint8_t* x, Carries& c) {
  uint64_t other = ~(k.separator | k.digit | k.sign);
  uint64_t sign_inside = k.sign & ~ShiftIn(k.separator, c.separator, 1);
  uint64_t sign_alone = k.separator & ShiftIn(k.sign, c.sign, 1);
  uint64_t run2 = k.digit & ShiftIn(k.digit, c.digit, 1);
  uint64_t run4 = run2 & ShiftIn(run2, c.run2, 2);
  uint64_t run8 = run4 & ShiftIn(run4, c.run4, 4);
  uint64_t run10 = run8 & ShiftIn(run8, c.run8, 2);
  uint64_t run11 = run10 & ShiftIn(run10, c.run10, 1);
  uint64_t too_big = run10 & ShiftIn(k.above_two, c.above_two, 9);
  uint64_t near = run10 & ShiftIn(k.two, c.two, 9);
  uint64_t out = k.ctrl_z | other | sign_inside | sign_alone | run11 | too_big;
  for (; near != 0; near &= near - 1) {
    int tenth = __builtin_ctzll(near);
    if (!TenDigitsFit(x + tenth - 9)) out |= uint64_t{1} << tenth;
  }
  c = Carries{k.separator, k.sign, k.digit, run2, run4, run8, run10, k.two, k.above_two};
  return out;
}

// Compares the two files block by block from points that follow equal numbers, in front of the
// same byte. Returns in front of the first token both files need read number by number: the
// token that holds the first difference, an unchecked byte or a Ctrl-Z, or the token that the
// last whole block ends in.
void CompareBytes(Window& sol, Window& ref, BlockClassifier classify) {
  Carries carries;
  size_t compared = 0;
  int stop = 0;
  for (;;) {
    if (!Fill(sol, kBlockSize) || !Fill(ref, kBlockSize)) break;
    const uint8_t* x = sol.bytes + sol.position;
    BlockClasses k = classify(x, ref.bytes + ref.position);
    uint64_t events = k.differ | Unchecked(k, x, carries);
    if (events != 0) {
      stop = __builtin_ctzll(events);
      break;
    }
    sol.position += kBlockSize;
    ref.position += kBlockSize;
    compared += kBlockSize;
  }
  // Back to the start of the token that holds the byte before the stop, the same in both files.
  size_t back = 0;
  const uint8_t* at = sol.bytes + sol.position + stop;
  while (back < compared + stop && at[-1 - static_cast<ptrdiff_t>(back)] > 0x20) ++back;
  sol.position = sol.position + stop - back;
  ref.position = ref.position + stop - back;
}

// True when the files, standing after equal numbers, go on with the same bytes for a while.
inline bool BytesAgreeAgain(Window& sol, Window& ref) {
  // The byte after each token lies in the window, if only as a padding zero.
  if (sol.bytes[sol.position] != ref.bytes[ref.position]) return false;
  if (!Fill(sol, kBlockSize) || !Fill(ref, kBlockSize)) return false;
  return memcmp(sol.bytes + sol.position, ref.bytes + ref.position, 16) == 0;
}

// The lowest `n` bits, none for n <= 0.
inline uint64_t Below(int n) {
  if (n <= 0) return 0;
  return n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
}

// True when the `length` bytes at `a` and `b` are the same. REQUIRES: 1 <= length <= 16.
inline bool SameBytes(const uint8_t* a, const uint8_t* b, size_t length) {
  uint64_t x[2], y[2];
  memcpy(x, a, 16);
  memcpy(y, b, 16);
  uint64_t low = x[0] ^ y[0];
  uint64_t high = x[1] ^ y[1];
  return length <= 8 ? (low & (~uint64_t{0} >> (64 - 8 * length))) == 0
                     : low == 0 && (high & (~uint64_t{0} >> (128 - 8 * length))) == 0;
}

// From points between tokens after equal numbers, passes pairs of tokens with the same bytes,
// a block of each file at a time: the solution's tokens checked by their classes as in the byte
// phase, the reference's the same bytes, whatever separates them. Stops in front of the first
// pair it cannot pass that way; true when the files then go on with the same bytes.
bool PassTokensWithTheSameBytes(Window& sol, Window& ref, BlockClassifier classify) {
  for (;;) {
    if (!Fill(sol, kBlockSize + 16) || !Fill(ref, kBlockSize + 16)) return false;
    const uint8_t* x = sol.bytes + sol.position;
    const uint8_t* y = ref.bytes + ref.position;
    BlockClasses k = classify(x, y);
    BlockClasses r = classify(y, x);
    Carries between;  // The byte before is a separator or ends a number already read.
    uint64_t unchecked = Unchecked(k, x, between);
    // A token ending at the last byte may go on; one up to an unchecked byte or a Ctrl-Z, or
    // right before one (a sign alone is marked at the separator after it), is left alone.
    int sol_limit = __builtin_ctzll(unchecked | uint64_t{1} << 63) - 1;
    int ref_limit = __builtin_ctzll(r.ctrl_z | uint64_t{1} << 63) - 1;
    uint64_t sol_chars = ~k.separator;
    uint64_t ref_chars = ~r.separator;
    uint64_t sol_starts = sol_chars & ~(sol_chars << 1);
    uint64_t sol_ends = sol_chars & ~(sol_chars >> 1) & Below(sol_limit);
    uint64_t ref_starts = ref_chars & ~(ref_chars << 1);
    uint64_t ref_ends = ref_chars & ~(ref_chars >> 1) & Below(ref_limit);
    size_t sol_done = 0;
    size_t ref_done = 0;
    while (sol_ends != 0 && ref_ends != 0) {
      size_t s = static_cast<size_t>(__builtin_ctzll(sol_starts));
      size_t e = static_cast<size_t>(__builtin_ctzll(sol_ends));
      size_t t = static_cast<size_t>(__builtin_ctzll(ref_starts));
      size_t f = static_cast<size_t>(__builtin_ctzll(ref_ends));
      size_t length = e - s + 1;
      if (length != f - t + 1 || length > 16 || !SameBytes(x + s, y + t, length)) break;
      sol_done = e + 1;
      ref_done = f + 1;
      sol_starts &= sol_starts - 1;
      sol_ends &= sol_ends - 1;
      ref_starts &= ref_starts - 1;
      ref_ends &= ref_ends - 1;
    }
    if (sol_done == 0) return false;
    sol.position += sol_done;
    ref.position += ref_done;
    if (BytesAgreeAgain(sol, ref)) return true;
  }
}

AnswerComparison SolutionStop(uint16_t error) {
  return AnswerComparison{false, error, kSolutionReading};
}

// The outcome once the reference's reading stopped: a solution error wins.
AnswerComparison AfterReferenceStop(Window& sol, uint16_t error) {
  if (uint16_t sol_error = ErrorInRest(sol)) return SolutionStop(sol_error);
  return AnswerComparison{false, error, kReferenceReading};
}

// The outcome once the numbers differ: wrong, unless either file holds an error further on.
AnswerComparison AfterMismatch(Window& sol, Window& ref) {
  if (uint16_t sol_error = ErrorInRest(sol)) return SolutionStop(sol_error);
  if (uint16_t ref_error = ErrorInRest(ref)) {
    return AnswerComparison{false, ref_error, kReferenceReading};
  }
  return AnswerComparison{false, 0, {}};
}

// A reader over one file that yields its numbers one at a time through its record. Its first
// error ends it; the stop then belongs to `place`, which names the file's reading.
struct NumberStream {
  TextFile& file;
  CodePlace place;
  bool done = false;
  int32_t value = 0;
  uint16_t error = 0;
};

bool Failed(NumberStream& s) {
  s.error = TakeIoError();
  if (s.error != 0) s.done = true;
  return s.error != 0;
}

bool NextNumber(NumberStream& s) {
  if (s.done) return false;
  bool end = AtDataEnd(s.file);
  if (Failed(s)) return false;
  if (end) {
    s.done = true;
    return false;
  }
  s.value = NumberToken(s.file);
  return !Failed(s);
}

}  // namespace

AnswerComparison CompareAnswers(TextFile& solution, TextFile& reference, InstructionSet set) {
  Window sol = OpenWindow(solution, window_space[0]);
  Window ref = OpenWindow(reference, window_space[1]);
  BlockClassifier classify = ClassifierFor(set);
  for (;;) {
    CompareBytes(sol, ref, classify);
    // Pairs read number by number before the next try to pass tokens a block at a time.
    int until_next_try = 0;
    for (;;) {
      if (until_next_try-- == 0) {
        if (PassTokensWithTheSameBytes(sol, ref, classify)) break;
        until_next_try = 8;
      }
      Reading s = ReadNumber(sol);
      if (s.next == Next::kStop) return SolutionStop(s.error);
      if (s.next == Next::kNumber &&
          NextTokenIs(ref, sol.bytes + sol.token, sol.position - sol.token)) {
        if (BytesAgreeAgain(sol, ref)) break;
        continue;
      }
      Reading r = ReadNumber(ref);
      if (r.next == Next::kStop) return AfterReferenceStop(sol, r.error);
      if (s.next == Next::kEnd && r.next == Next::kEnd) return AnswerComparison{true, 0, {}};
      if (s.next != r.next || s.value != r.value) return AfterMismatch(sol, ref);
      if (BytesAgreeAgain(sol, ref)) break;
    }
  }
}

AnswerComparison CompareAnswersByNumber(TextFile& solution, TextFile& reference) {
  NumberStream sol{solution, kSolutionReading};
  NumberStream ref{reference, kReferenceReading};
  bool match = true;
  while (!sol.done || !ref.done) {
    bool have_sol = NextNumber(sol);
    // A solution error wins over anything in the reference, read or not.
    if (sol.error != 0) return AnswerComparison{false, sol.error, sol.place};
    bool have_ref = NextNumber(ref);
    if (have_sol != have_ref || (have_sol && sol.value != ref.value)) match = false;
  }
  if (ref.error != 0) return AnswerComparison{false, ref.error, ref.place};
  return AnswerComparison{match, 0, {}};
}

bool AnswersMatch(TextFile& solution, TextFile& reference) {
  AnswerComparison comparison = CompareAnswers(solution, reference);
  if (comparison.error != 0) RuntimeStop(comparison.error, comparison.where);
  return comparison.match;
}
