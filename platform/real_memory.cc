// The BIOS data area and the colour text screen as plain memory.
#include "platform/real_memory.h"

#include <atomic>

namespace dos {
namespace {

constexpr uint32_t kBiosDataStart = uint32_t{kBiosDataSegment} << 4;
constexpr uint32_t kBiosDataBytes = 0x100;
constexpr uint32_t kScreenStart = uint32_t{kColourTextSegment} << 4;
// The whole 32 KB window of the colour adapter; the first page is what the terminal shows.
constexpr uint32_t kScreenWindowBytes = 0x8000;

// Atomic bytes: a tick may store while the main line loads.
std::atomic<uint8_t> bios_data[kBiosDataBytes];
std::atomic<uint8_t> screen[kScreenWindowBytes];
// The cells of the first page stored to since the terminal was last drawn.
std::atomic<bool> cell_stored[kScreenBytes / 2];

std::atomic<uint8_t>* ByteAt(uint16_t segment, uint16_t offset) {
  uint32_t linear = (uint32_t{segment} << 4) + offset;
  if (linear - kBiosDataStart < kBiosDataBytes) return &bios_data[linear - kBiosDataStart];
  if (linear - kScreenStart < kScreenWindowBytes) return &screen[linear - kScreenStart];
  return nullptr;
}

}  // namespace

void PokeByte(uint16_t segment, uint16_t offset, uint8_t value) {
  std::atomic<uint8_t>* byte = ByteAt(segment, offset);
  if (byte == nullptr) return;
  byte->store(value, std::memory_order_relaxed);
  if (byte >= screen && byte < screen + kScreenBytes) {
    cell_stored[(byte - screen) / 2].store(true, std::memory_order_release);
  }
}

uint8_t PeekByte(uint16_t segment, uint16_t offset) {
  std::atomic<uint8_t>* byte = ByteAt(segment, offset);
  return byte ? byte->load(std::memory_order_relaxed) : 0xFF;
}

bool TakeScreenCellStored(int cell) {
  return cell_stored[cell].exchange(false, std::memory_order_acquire);
}

}  // namespace dos
