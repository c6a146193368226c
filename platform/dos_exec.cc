// What program loading does the same on every backend: the program's environment segment and
// the checks made before a child is started.
#include "platform/dos_exec.h"

#include "platform/dos.h"
#include "platform/machine.h"

namespace dos {
namespace {

// The segment the program segment prefix names for the program's own environment.
constexpr uint16_t kOwnEnvironmentSegment = 0x0F00;

}  // namespace

uint16_t DosEnvironmentSegment() { return kOwnEnvironmentSegment; }

uint16_t BeginExec(const ExecParameterBlock& parameters) {
  CheckBreak();
  if (parameters.environment_segment != 0 &&
      parameters.environment_segment != kOwnEnvironmentSegment) {
    return kInvalidEnvironment;
  }
  return 0;
}

}  // namespace dos
