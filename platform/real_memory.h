// Real-mode memory outside the vector table: the BIOS data area at segment 0040h and the colour
// text screen at segment B800h, addressed as segment and offset like the PC's.
//
// A byte stored is in place at once and safe to store from a tick (no locks, no system calls).
// What the screen memory holds is shown on the terminal by the platform after each timer tick.
#ifndef PLATFORM_REAL_MEMORY_H_
#define PLATFORM_REAL_MEMORY_H_

#include <cstdint>

namespace dos {

inline constexpr uint16_t kBiosDataSegment = 0x0040;
// The BIOS count of timer ticks since midnight (32 bits, low byte first) and the flag set when
// the count passes midnight.
inline constexpr uint16_t kBiosTickCountOffset = 0x006C;
inline constexpr uint16_t kBiosMidnightFlagOffset = 0x0070;

// Colour text screen memory: 80 columns by 25 rows of a character byte then an attribute byte.
inline constexpr uint16_t kColourTextSegment = 0xB800;
inline constexpr int kScreenColumns = 80;
inline constexpr int kScreenRows = 25;
inline constexpr int kScreenBytes = 2 * kScreenColumns * kScreenRows;

// A store where the machine has no memory is lost, and a load there gives FFh, as on an open
// bus. Memory holds 0 at program start.
void PokeByte(uint16_t segment, uint16_t offset, uint8_t value);
uint8_t PeekByte(uint16_t segment, uint16_t offset);

// True when a byte of cell `cell` (0 to kScreenBytes / 2 - 1) of the screen's first page was
// stored since the last call for that cell; clears the note.
bool TakeScreenCellStored(int cell);

}  // namespace dos

#endif  // PLATFORM_REAL_MEMORY_H_
