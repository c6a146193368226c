// The one rule that splits a command tail into words, shared by the program's own arguments
// and the parameters DosExec passes to a child.
#ifndef PLATFORM_COMMAND_TAIL_H_
#define PLATFORM_COMMAND_TAIL_H_

#include <string_view>
#include <vector>

namespace dos {

// The words of `tail`: runs of bytes above 20h. Any byte from 00h to 20h separates words, runs
// of them count as one, and there is no quoting. The words point into `tail`.
std::vector<std::string_view> SplitCommandTail(std::string_view tail);

}  // namespace dos

#endif  // PLATFORM_COMMAND_TAIL_H_
