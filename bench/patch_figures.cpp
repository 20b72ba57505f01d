// The patch between two versions of a file as the publisher makes it and the
// updater applies it: its size as a share of the new version, the time to
// make it (once, zstd level 19 unless given) and to apply it (the best of
// five). scripts/bench-deltas gives it two builds of the updater itself.
//
//   patch_figures OLD NEW [LEVEL]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "delta/patch.h"

namespace {

std::string ReadAll(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: patch_figures OLD NEW [LEVEL]\n");
    return 2;
  }
  const std::string old_bytes = ReadAll(argv[1]);
  const std::string new_bytes = ReadAll(argv[2]);
  const int level = argc > 3 ? std::stoi(argv[3]) : 19;
  auto start = std::chrono::steady_clock::now();
  const std::string patch = delta::MakePatch(old_bytes, new_bytes, level);
  const double make = Seconds(start);
  double apply = 1e9;
  for (int round = 0; round < 5; ++round) {
    start = std::chrono::steady_clock::now();
    const std::string result = delta::ApplyPatch(old_bytes, patch, static_cast<int64_t>(new_bytes.size()));
    apply = std::min(apply, Seconds(start));
    if (result != new_bytes) {
      std::fprintf(stderr, "the patch did not give the new version\n");
      return 1;
    }
  }
  std::printf("old %zu bytes, new %zu bytes, patch %zu bytes = %.2f %% of the new, level %d, made in %.3f s, "
              "applied in %.3f s\n",
              old_bytes.size(), new_bytes.size(), patch.size(), 100.0 * static_cast<double>(patch.size()) /
              static_cast<double>(new_bytes.size()), level, make, apply);
  return 0;
}
