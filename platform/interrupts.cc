// The interrupt vector table and the registry of handlers behind the far addresses it holds.
#include "platform/interrupts.h"

#include <atomic>

#include "platform/machine.h"

namespace dos {
namespace {

// Registered handlers live at F000:0100, F000:0110, ... in the platform's own segment.
constexpr uint16_t kHandlerSegment = 0xF000;
constexpr uint16_t kFirstHandlerOffset = 0x0100;
constexpr uint16_t kHandlerSpacing = 0x10;
constexpr int kMaxHandlers = 64;

std::atomic<InterruptHandler> handlers[kMaxHandlers];
std::atomic<int> handler_count{0};

// One 32-bit word a vector: the offset in the low half, the segment in the high half, which is
// the table's byte order on a little-endian PC.
std::atomic<uint32_t> vector_table[kVectorCount];

uint32_t Pack(FarPtr p) { return uint32_t{p.segment} << 16 | p.offset; }
FarPtr Unpack(uint32_t word) {
  return FarPtr{static_cast<uint16_t>(word & 0xFFFF), static_cast<uint16_t>(word >> 16)};
}

InterruptHandler HandlerAt(FarPtr address) {
  if (address.segment != kHandlerSegment || address.offset < kFirstHandlerOffset) return nullptr;
  int index = (address.offset - kFirstHandlerOffset) / kHandlerSpacing;
  if ((address.offset - kFirstHandlerOffset) % kHandlerSpacing != 0) return nullptr;
  if (index >= handler_count.load(std::memory_order_acquire)) return nullptr;
  return handlers[index].load(std::memory_order_acquire);
}

}  // namespace

FarPtr RegisterHandler(InterruptHandler handler) {
  int count = handler_count.load(std::memory_order_acquire);
  int index = 0;
  while (index < count && handlers[index].load() != handler) ++index;
  if (index == count) {
    if (count == kMaxHandlers) __builtin_trap();  // A fixed, small set of handlers.
    handlers[index].store(handler, std::memory_order_release);
    handler_count.store(count + 1, std::memory_order_release);
  }
  return FarPtr{static_cast<uint16_t>(kFirstHandlerOffset + index * kHandlerSpacing),
                kHandlerSegment};
}

FarPtr DosGetVector(uint8_t n) { return Unpack(vector_table[n].load(std::memory_order_acquire)); }

void DosSetVector(uint8_t n, FarPtr handler) {
  vector_table[n].store(Pack(handler), std::memory_order_release);
  if (n == kTimerVector) OnTimerVectorSet(handler);
}

void RaiseInterrupt(uint8_t n, Registers& regs) { CallInterruptHandler(DosGetVector(n), regs); }

void CallInterruptHandler(FarPtr address, Registers& regs) {
  if (InterruptHandler handler = HandlerAt(address)) handler(regs);
}

void ReadVectorTable(uint8_t (&bytes)[kVectorTableBytes]) {
  for (int n = 0; n < kVectorCount; ++n) {
    uint32_t word = vector_table[n].load(std::memory_order_acquire);
    for (int i = 0; i < 4; ++i) bytes[4 * n + i] = static_cast<uint8_t>(word >> (8 * i));
  }
}

void WriteVectorTable(const uint8_t (&bytes)[kVectorTableBytes]) {
  for (int n = 0; n < kVectorCount; ++n) {
    uint32_t word = 0;
    for (int i = 0; i < 4; ++i) word |= uint32_t{bytes[4 * n + i]} << (8 * i);
    vector_table[n].store(word, std::memory_order_release);
  }
}

}  // namespace dos
