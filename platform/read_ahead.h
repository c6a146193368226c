// The read-ahead of a disk handle, the same for every backend: the part of a block read from the
// file that the program has not taken yet, so that small reads cost no system call. The backend
// owns the block's space and refills it; the file pointer the program sees is the system's less
// what is unread here. Included only by files in platform/.
#ifndef PLATFORM_READ_AHEAD_H_
#define PLATFORM_READ_AHEAD_H_

#include <cstdint>
#include <cstring>

namespace dos {

struct ReadAhead {
  uint32_t pos = 0;
  uint32_t end = 0;

  bool Empty() const { return pos == end; }

  // The block now holds `count` bytes read from the file, none taken yet.
  void Refilled(uint32_t count) {
    pos = 0;
    end = count;
  }

  // Forgets what is unread and gives how many bytes that was, for the file pointer to step back.
  uint32_t Discard() {
    uint32_t unread = end - pos;
    pos = end = 0;
    return unread;
  }

  // Copies up to `count` unread bytes of the block at `space` into `buffer`; gives how many.
  uint32_t TakeInto(const uint8_t* space, void* buffer, uint32_t count) {
    uint32_t n = end - pos;
    if (n > count) n = count;
    memcpy(buffer, space + pos, n);
    pos += n;
    return n;
  }
};

}  // namespace dos

#endif  // PLATFORM_READ_AHEAD_H_
