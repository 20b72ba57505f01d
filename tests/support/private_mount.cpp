/*
 * Makes tmpfs, bind and read-only mounts that are visible only inside this process's own mount
 * namespace. Each factory first calls EnterPrivateNamespace and returns null with a reason if that
 * failed. Otherwise it mounts and returns a PrivateMount that owns the target, and whose
 * destructor detaches the mount.
 */
#include "support/private_mount.h"

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace test_support {
namespace {

// Empty when the process is in a private mount namespace, else the reason.
std::string EnterPrivateNamespace() {
  // The static runs the set-up once per process, and a failure is kept too, so later calls return
  // the same reason without trying again.
  static const std::string failure = [] () -> std::string {
    if (::unshare(CLONE_NEWNS) != 0) return std::string("no mount namespace of our own: ") + std::strerror(errno);
    // Recursive private propagation keeps the mounts made afterwards from reaching the namespace
    // the process came from.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return std::string("cannot make the mounts private: ") + std::strerror(errno);
    }
    return {};
  }();
  return failure;
}

}  // namespace

std::unique_ptr<PrivateMount> PrivateMount::Tmpfs(const std::string& folder, size_t bytes, std::string& why) {
  why = EnterPrivateNamespace();
  if (!why.empty()) return nullptr;
  // For example, 1 << 20 bytes gives "size=1048576,mode=0755".
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  // For a tmpfs the source is only the name shown in the mount table; nosuid and nodev keep test
  // files from acting as setuid programs or devices.
  if (::mount("updater-test", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    why = "cannot mount a tmpfs on " + folder + ": " + std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<PrivateMount>(new PrivateMount(folder));
}

std::unique_ptr<PrivateMount> PrivateMount::BindFile(const std::string& source, const std::string& target,
                                                     std::string& why) {
  why = EnterPrivateNamespace();
  if (!why.empty()) return nullptr;
  if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    why = "cannot lay " + source + " over " + target + ": " + std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<PrivateMount>(new PrivateMount(target));
}

std::unique_ptr<PrivateMount> PrivateMount::ReadOnly(const std::string& folder, std::string& why) {
  why = EnterPrivateNamespace();
  if (!why.empty()) return nullptr;
  if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    why = "cannot bind " + folder + ": " + std::strerror(errno);
    return nullptr;
  }
  // The object exists before the remount, so returning null on failure destroys it and detaches
  // the bind mount again.
  std::unique_ptr<PrivateMount> mounted(new PrivateMount(folder));
  // A bind mount takes read-only only on a remount of its own.
  if (::mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
    why = "cannot make " + folder + " read-only: " + std::strerror(errno);
    return nullptr;
  }
  return mounted;
}

// MNT_DETACH removes the mount at once and lets it be freed once nothing uses it; the result is
// not checked.
PrivateMount::~PrivateMount() {
  // Lazily: a file still open on it (a server child) must not keep it.
  ::umount2(target_.c_str(), MNT_DETACH);
}

}  // namespace test_support
