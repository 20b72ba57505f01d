/*
 * Implements the shared test helpers: a self-removing temporary folder, a seeded pseudo-random
 * byte string, polling with a deadline, whole-file reads and writes, and a copy of the environment
 * without display variables. The helpers share no state.
 */
#include "support/test_util.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

extern char** environ;

namespace test_support {

TempDir::TempDir() {
  std::string pattern = "/tmp/updater_test_XXXXXX";
  // mkdtemp fills in the XXXXXX in place, so it needs the writable buffer of pattern; the folder
  // is created for the owner only.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload keeps the destructor from throwing; a failed removal is ignored.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  // Each byte is the low 8 bits of one mt19937 output; the engine is fully specified by the
  // standard, so a seed gives the same bytes everywhere.
  for (char& byte : bytes) byte = static_cast<char>(random() & 0xFF);
  return bytes;
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  // The condition is checked before the clock, so it runs at least once even with a zero deadline,
  // then every 5 ms.
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing first lets the one stream-state check below catch open, write and flush failures
  // alike.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::vector<std::string> EnvironmentWithoutDisplay(const std::vector<std::string>& extra) {
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string variable = *entry;
    // A variable without '=' gets the whole string as its name, since find returns npos.
    const std::string name = variable.substr(0, variable.find('='));
    if (name != "DISPLAY" && name != "WAYLAND_DISPLAY" && name != "QT_QPA_PLATFORM") variables.push_back(variable);
  }
  variables.insert(variables.end(), extra.begin(), extra.end());
  return variables;
}

}  // namespace test_support
