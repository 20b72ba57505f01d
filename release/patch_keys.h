// The patches of a signed descriptor's row: keys beside Name, Bytes and Hash
// that name, for each older version of the file that a patch turns into
// this one, the patch's path on the server, the hash and byte count of the
// version it applies to, and the patch's own byte count and hash:
//
//   Patch1=patch/12/Bin/kvcore.dll.0123456789abcdef.zst
//   Patch1From=<BLAKE2b-512 of the old version>
//   Patch1FromBytes=<byte count of the old version>
//   Patch1Bytes=<byte count of the patch>
//   Patch1Hash=<BLAKE2b-512 of the patch>
//
// numbered from 1 without a gap. A client that knows no patches reads only
// the keys it knows, so these pass it by.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "settings/ini_file.h"

namespace release {

struct SignedPatch {
  std::string path;  // relative to the product folder, under patch/
  std::string from_hash;
  int64_t from_bytes = 0;
  int64_t bytes = 0;
  std::string hash;
};

// The most patches a row names (the publisher's --deltas is at most this).
inline constexpr int kMaxPatchesPerRow = 9;

// The patches of the section, in their order. A patch whose keys are not all
// there and valid ends the list: it and those after it are not used (the
// whole file always is), nothing is refused for them.
std::vector<SignedPatch> ReadPatchKeys(const settings::TIniFileSnapshot& descriptor, const std::string& section);

// The lines of a row for the patch numbered index (from 1), "\r\n" after each.
std::string PatchKeyLines(int index, const SignedPatch& patch);

// A path a patch can have: under patch/, safe to append to the product
// folder, no "\" and no control character.
bool IsPatchPath(const std::string& path);

}  // namespace release
