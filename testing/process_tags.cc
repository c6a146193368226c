// Scans /proc for the processes whose environment holds a tag.
#include "testing/process_tags.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "testing/read_all.h"

namespace testing_support {

std::string UniqueTag() {
  static int count = 0;
  return "KIT_TEST_TAG=" + std::to_string(getpid()) + "-" + std::to_string(++count);
}

std::vector<int> TaggedProcesses(const std::string& tag) {
  std::vector<int> tagged;
  // The environment is a list of entries, each ended by a NUL byte.
  std::string entry = '\0' + tag + '\0';
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return tagged;
  for (dirent* item; (item = readdir(proc)) != nullptr;) {
    int pid = atoi(item->d_name);
    if (pid <= 0 || pid == getpid()) continue;
    int fd = open(("/proc/" + std::string(item->d_name) + "/environ").c_str(), O_RDONLY);
    if (fd < 0) continue;
    std::string environment = '\0' + ReadAll(fd);
    close(fd);
    if (environment.find(entry) != std::string::npos) tagged.push_back(pid);
  }
  closedir(proc);
  return tagged;
}

}  // namespace testing_support
