// Reading what a POSIX descriptor (a pipe, a file in /proc) holds to its end, for the test
// support that runs and finds processes.
#ifndef TESTING_READ_ALL_H_
#define TESTING_READ_ALL_H_

#include <string>

namespace testing_support {

// The bytes read from `fd` until its end or a read error; an interrupted read is retried.
std::string ReadAll(int fd);

}  // namespace testing_support

#endif  // TESTING_READ_ALL_H_
