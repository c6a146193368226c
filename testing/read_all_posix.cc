// Reads a POSIX descriptor to its end.
#include <unistd.h>

#include <cerrno>

#include "testing/read_all.h"

namespace testing_support {

std::string ReadAll(int fd) {
  std::string text;
  char chunk[4096];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(chunk, static_cast<size_t>(n));
  }
  return text;
}

}  // namespace testing_support
