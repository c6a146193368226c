// Finding the processes a run left behind: the run is given an environment entry no other run
// carries, and every process it started inherits it unless it clears its environment.
#ifndef TESTING_PROCESS_TAGS_H_
#define TESTING_PROCESS_TAGS_H_

#include <string>
#include <vector>

namespace testing_support {

// An environment entry no other run carries: KIT_TEST_TAG=<pid>-<count>.
std::string UniqueTag();

// The processes, other than the caller, whose environment holds the entry `tag`
// ("NAME=value"), found in /proc.
std::vector<int> TaggedProcesses(const std::string& tag);

}  // namespace testing_support

#endif  // TESTING_PROCESS_TAGS_H_
