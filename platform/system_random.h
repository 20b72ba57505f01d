// Random bytes straight from the operating system (getrandom), for values
// made once and kept, such as an installation's identifier: no library's
// generator state stands between the kernel and the value.
#pragma once

#include <cstddef>
#include <stdexcept>

namespace platform {

class ERandomUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Fills the buffer; waits until the kernel's generator is seeded, as
// getrandom does without flags. ERandomUnavailable when the system gives none.
void SystemRandomBytes(void* buffer, size_t count);

}  // namespace platform
