// The patch keys of a signed row: read as written, each patch only when all
// its keys are there and valid, and nothing after the first that is not; the
// row itself is read as before whatever they hold.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "release/patch_keys.h"
#include "release/release_verifier.h"
#include "settings/ini_file.h"

namespace {

// Two 128-character lower-case hex strings, the length and case a patch hash must have to be read;
// each case below spoils one key of a patch that starts out valid.
const std::string kHashA(128, 'a');
const std::string kHashB(128, 'b');

// Builds one signed row whose own keys are all valid, with the patch lines after its Hash=, so the
// same row can be read with any set of patch keys.
std::string RowText(const std::string& patch_lines) {
  return "[file1]\r\nName=Bin\\kvcore.dll\r\ntype=BIN\r\nSize=8 KB\r\nDate=2026-12-13\r\nBytes=8192\r\nHash=" +
         std::string(128, 'c') + "\r\n" + patch_lines;
}

// Reads the text as one in-memory ini file and checks on every call that the row itself still
// reads, as one row of 8192 bytes, however its patch keys are spoiled; only the patches are
// returned.
std::vector<release::SignedPatch> Read(const std::string& text) {
  const std::vector<release::SignedRow> rows = release::ReadSignedRows(settings::TIniFileSnapshot("5.ini", {text}));
  EXPECT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows.at(0).bytes, 8192);
  return rows.at(0).patches;
}

TEST(PatchKeys, WrittenAndReadBackInOrder) {
  const release::SignedPatch one{"patch/5/Bin/kvcore.dll.aaaaaaaaaaaaaaaa.zst", kHashA, 8000, 120, kHashB};
  const release::SignedPatch two{"patch/5/Bin/kvcore.dll.bbbbbbbbbbbbbbbb.zst", kHashB, 7000, 300, kHashA};
  const std::vector<release::SignedPatch> read =
      Read(RowText(release::PatchKeyLines(1, one) + release::PatchKeyLines(2, two)));
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].path, one.path);
  EXPECT_EQ(read[0].from_hash, kHashA);
  EXPECT_EQ(read[0].from_bytes, 8000);
  EXPECT_EQ(read[0].bytes, 120);
  EXPECT_EQ(read[0].hash, kHashB);
  EXPECT_EQ(read[1].from_bytes, 7000);
  // Without any: no patch, the row as before.
  EXPECT_TRUE(Read(RowText("")).empty());
}

TEST(PatchKeys, APatchNotWhollyValidEndsTheList) {
  const release::SignedPatch good{"patch/5/a.dll.0.zst", kHashA, 8000, 120, kHashB};
  const std::string first = release::PatchKeyLines(1, good);
  struct Case {
    const char* what;
    std::string second;
  };
  // Starts from a fresh valid second patch and replaces the whole value of one key, up to its line
  // end; an empty key finds Patch2= itself, the path.
  const auto with = [&](const std::string& key, const std::string& value) {
    std::string lines = release::PatchKeyLines(2, good);
    const size_t at = lines.find("Patch2" + key + "=");
    const size_t end = lines.find("\r\n", at);
    return lines.replace(at, end - at, "Patch2" + key + "=" + value);
  };
  const Case cases[] = {
      {"a path outside patch/", with("", "Bin/kvcore.dll")},
      {"a path that climbs out", with("", "patch/../version.ini")},
      {"a path with a backslash", with("", "patch/5\\a.zst")},
      {"an absolute path", with("", "/patch/5/a.zst")},
      {"a short hash", with("From", "abc")},
      {"an upper-case hash", with("Hash", std::string(128, 'A'))},
      {"a count with a sign", with("Bytes", "+120")},
      {"a count with a leading zero", with("FromBytes", "08000")},
      {"a key missing", with("Bytes", "")},
      {"a gap: the third without the second", release::PatchKeyLines(3, good)},
  };
  // A valid fourth patch follows each bad second one: a list of exactly one shows that reading
  // stopped at the bad patch, rather than skipping it and going on.
  for (const Case& c : cases) {
    const std::vector<release::SignedPatch> read = Read(RowText(first + c.second + release::PatchKeyLines(4, good)));
    EXPECT_EQ(read.size(), 1u) << c.what;
  }
}

}  // namespace
