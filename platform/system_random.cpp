#include "platform/system_random.h"

#include <sys/random.h>

#include <cerrno>

#include "platform/files.h"

namespace platform {

void SystemRandomBytes(void* buffer, size_t count) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  while (count > 0) {
    // A signal may cut a large request short, or end it before any byte.
    const ssize_t got = getrandom(bytes, count, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw ERandomUnavailable("random bytes from the system: " + SystemErrorText(errno));
    }
    bytes += got;
    count -= static_cast<size_t>(got);
  }
}

}  // namespace platform
