// The watchdog over a machine of the test's own: ticks are raised by hand, the child is a flag.
#include "runner/tick_watchdog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace tick_watchdog {
namespace {

// The fake machine: a vector table, the four screen bytes' store log and a child.
dos::FarPtr vectors[dos::kVectorCount];
struct Store {
  uint16_t offset;
  uint8_t value;
};
std::vector<Store> screen_stores;
bool child_running = true;
int children_ended = 0;
int ended_return_code = -1;
int chained_ticks = 0;
// Raised as a tick from inside the next set_vector call, to model a tick arriving mid-Disarm.
bool tick_in_next_set_vector = false;

void RaiseTick() {
  dos::Registers regs;
  dos::CallInterruptHandler(vectors[dos::kTimerVector], regs);
}

dos::FarPtr GetVector(uint8_t n) { return vectors[n]; }
void SetVector(uint8_t n, dos::FarPtr handler) {
  if (tick_in_next_set_vector) {
    tick_in_next_set_vector = false;
    RaiseTick();
  }
  vectors[n] = handler;
}
void ReadTable(uint8_t (&bytes)[dos::kVectorTableBytes]) {
  std::memcpy(bytes, vectors, sizeof vectors);
}
void WriteTable(const uint8_t (&bytes)[dos::kVectorTableBytes]) {
  std::memcpy(vectors, bytes, sizeof vectors);
}
void StoreScreen(uint16_t offset, uint8_t value) { screen_stores.push_back({offset, value}); }
bool ChildRunning() { return child_running; }
void EndChild(uint8_t code) {
  ++children_ended;
  ended_return_code = code;
  child_running = false;
}

const Machine kFakeMachine = {GetVector,   SetVector,    ReadTable, WriteTable,
                              StoreScreen, ChildRunning, EndChild};

void PreviousTickHandler(dos::Registers&) { ++chained_ticks; }

class TickWatchdogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int n = 0; n < dos::kVectorCount; ++n) {
      vectors[n] = dos::FarPtr{static_cast<uint16_t>(n * 7), static_cast<uint16_t>(0x1000 + n)};
    }
    vectors[dos::kTimerVector] = dos::RegisterHandler(PreviousTickHandler);
    screen_stores.clear();
    child_running = true;
    children_ended = 0;
    ended_return_code = -1;
    chained_ticks = 0;
  }

  // Raises ticks until the child has ended (or `limit`), and gives the seconds shown, "tick:dd"
  // each, from the four stores of every showing.
  std::vector<std::string> TickUntilEnded(int limit, int* ended_at) {
    std::vector<std::string> shown;
    *ended_at = 0;
    for (int tick = 1; tick <= limit && *ended_at == 0; ++tick) {
      size_t before = screen_stores.size();
      RaiseTick();
      if (screen_stores.size() != before) shown.push_back(Showing(tick, before));
      if (children_ended > 0) *ended_at = tick;
    }
    return shown;
  }

  static std::string Showing(int tick, size_t first) {
    // Units digit, its attribute, tens digit, its attribute: in this order and no other store.
    EXPECT_EQ(first + 4, screen_stores.size()) << "tick " << tick;
    const Store* s = &screen_stores[first];
    EXPECT_EQ(kUnitsDigitOffset, s[0].offset);
    EXPECT_EQ(0xF9F, s[1].offset);
    EXPECT_EQ(kTensDigitOffset, s[2].offset);
    EXPECT_EQ(0xF9D, s[3].offset);
    EXPECT_EQ(0x4F, s[1].value);
    EXPECT_EQ(0x4F, s[3].value);
    return std::to_string(tick) + ":" + static_cast<char>(s[2].value) +
           static_cast<char>(s[0].value);
  }
};

struct BudgetCase {
  int32_t budget;
  std::vector<std::string> shown;
  int ended_at;
};

TEST_F(TickWatchdogTest, ChildThatNeverEndsIsEndedOnTheTickAfterItsBudget) {
  const BudgetCase kCases[] = {
      {0, {}, 1},
      {-5, {}, 1},
      {INT32_MIN, {}, 1},
      {1, {}, 2},
      {18, {}, 19},
      {19, {"19:00"}, 20},
      {91, {"19:04", "37:03", "55:02", "73:01", "91:00"}, 92},
  };
  for (const BudgetCase& row : kCases) {
    SetUp();
    Arm(row.budget, kFakeMachine);
    int ended_at = 0;
    EXPECT_EQ(row.shown, TickUntilEnded(std::max(row.budget, 0) + 100, &ended_at)) << row.budget;
    EXPECT_EQ(row.ended_at, ended_at) << row.budget;
    EXPECT_EQ(1, ended_return_code) << row.budget;
    EXPECT_EQ(ended_at, chained_ticks) << row.budget;
    EXPECT_EQ(row.budget > 0 ? row.budget : 0, Disarm()) << row.budget;
  }
}

TEST_F(TickWatchdogTest, ChildEndingItselfIsNotTouchedAndItsTicksAreReturned) {
  struct Case {
    int32_t budget;
    int ends_after;
    std::vector<std::string> shown;
    int ticks_before_disarm;  // After the end, while the runner gets to Disarm.
  };
  const Case kCases[] = {
      {91, 40, {"19:04", "37:03"}, 0},
      {2000, 40, {"19:10", "37:09"}, 0},  // 110 seconds show as 10.
      {5, 5, {}, 2},  // Ended inside its last tick period: the whole budget, and no end.
      {5, 0, {}, 0},  // No tick at all, as for a launch that failed.
  };
  for (const Case& row : kCases) {
    SetUp();
    Arm(row.budget, kFakeMachine);
    int ended_at = 0;
    EXPECT_EQ(row.shown, TickUntilEnded(row.ends_after, &ended_at)) << row.budget;
    child_running = false;
    for (int tick = 0; tick < row.ticks_before_disarm; ++tick) RaiseTick();
    EXPECT_EQ(0, children_ended) << row.budget;
    EXPECT_EQ(4 * row.shown.size(), screen_stores.size()) << row.budget;
    EXPECT_EQ(row.ends_after, Disarm()) << row.budget;
  }
}

TEST_F(TickWatchdogTest, SpentBudgetWaitsForTheChildToRun) {
  Arm(2, kFakeMachine);
  child_running = false;  // Still being loaded.
  for (int tick = 1; tick <= 5; ++tick) RaiseTick();
  EXPECT_EQ(0, children_ended);
  child_running = true;
  RaiseTick();
  EXPECT_EQ(1, children_ended);
  for (int tick = 1; tick <= 3; ++tick) RaiseTick();  // Stopped: chaining only.
  EXPECT_EQ(1, children_ended);
  EXPECT_EQ(9, chained_ticks);
  EXPECT_EQ(2, Disarm());
}

TEST_F(TickWatchdogTest, DisarmPutsBackEveryVectorAsAtArming) {
  dos::FarPtr at_arming[dos::kVectorCount];
  std::memcpy(at_arming, vectors, sizeof vectors);
  Arm(3, kFakeMachine);
  EXPECT_EQ(dos::RegisterHandler(OnTick), vectors[dos::kTimerVector]);
  // The child hooks the keyboard and the user tick, and installs its own timer handler.
  vectors[0x09] = dos::FarPtr{0x1234, 0x5678};
  vectors[0x1C] = dos::FarPtr{0x0001, 0x9000};
  vectors[0xFF] = dos::FarPtr{0xFFFF, 0xFFFF};
  int ended_at = 0;
  TickUntilEnded(10, &ended_at);
  EXPECT_EQ(3, Disarm());
  for (int n = 0; n < dos::kVectorCount; ++n) EXPECT_EQ(at_arming[n], vectors[n]) << "vector " << n;
}

TEST_F(TickWatchdogTest, TickDuringDisarmOnlyChains) {
  Arm(91, kFakeMachine);
  for (int tick = 1; tick <= 18; ++tick) RaiseTick();
  tick_in_next_set_vector = true;  // Arrives after Stopped is set, before OnTick is removed.
  EXPECT_EQ(18, Disarm());
  EXPECT_FALSE(tick_in_next_set_vector);
  EXPECT_EQ(19, chained_ticks);
  EXPECT_TRUE(screen_stores.empty());  // Tick 19 would have shown 04.
  EXPECT_EQ(0, children_ended);
}

}  // namespace
}  // namespace tick_watchdog
