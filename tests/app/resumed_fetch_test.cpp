// Downloads that continue from the part a cut-off transfer kept: a first run
// cut off part of the way, then a second run of the same row, with a source
// that records each transfer's offset and bytes. Signed and unsigned rows,
// a kept part changed on disk, a source that cannot continue, a part of
// another release, size or source; then the same against a scripted FTP
// server, byte for byte on the wire.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/partial_file.h"
#include "app/program_folder.h"
#include "app/resumed_fetch.h"
#include "ftp/ftp_client.h"
#include "platform/crypto.h"
#include "support/scripted_ftp_peer.h"
#include "support/test_util.h"

namespace {

using app::FetchThroughPart;
using app::PartialFile;
using app::PartOwner;
using app::ProgramFolder;
using release::EFileNotAsSigned;
using release::SignedFile;
using test_support::ReadFile;
using Peer = test_support::ScriptedFtpPeer;

class EConnectionDropped : public std::runtime_error {
 public:
  EConnectionDropped() : std::runtime_error("connection dropped") {}
};

// A source of one file that records every transfer, and drops the
// connection after cut_after bytes of a transfer when told to.
class RecordingTransfer : public app::PartTransfer {
 public:
  explicit RecordingTransfer(std::string file, bool can_continue = true)
      : file_(std::move(file)), can_continue_(can_continue) {}

  bool CanContinue() override { return can_continue_; }
  void Fetch(int64_t offset, platform::Stream& destination) override {
    offsets.push_back(offset);
    EXPECT_EQ(destination.Position(), offset);
    const std::string rest = file_.substr(static_cast<size_t>(offset));
    const size_t count = cut_after >= 0 ? std::min(rest.size(), static_cast<size_t>(cut_after)) : rest.size();
    // In blocks, as a transfer writes.
    for (size_t done = 0; done < count; done += 1000) {
      const size_t block = std::min<size_t>(1000, count - done);
      destination.Write(rest.data() + done, block);
      bytes += static_cast<int64_t>(block);
    }
    if (cut_after >= 0 && disk_full) throw platform::EStreamError("No space left on device");
    if (cut_after >= 0 && !quiet) throw EConnectionDropped();
  }

  int64_t cut_after = -1;
  bool quiet = false;
  bool disk_full = false;  // the cut is a local write that failed  // the cut transfer ends as if it were whole (a 426 and then a 226)
  std::vector<int64_t> offsets;
  int64_t bytes = 0;

 private:
  std::string file_;
  bool can_continue_;
};

SignedFile SignedOf(const std::string& bytes) {
  return SignedFile{"BIN", static_cast<int64_t>(bytes.size()), platform::HexText(platform::Blake2b512::Of(bytes))};
}

PartOwner OwnerOf(const std::string& file, bool is_signed, const std::string& source = "ftp://127.0.49.1/p/a.bin") {
  PartOwner owner{source, "a.bin", static_cast<int64_t>(file.size()), -1, ""};
  if (is_signed) {
    owner.bytes = owner.size;
    owner.hash = SignedOf(file).hash;
  }
  return owner;
}

// One row fetched through its part.
struct Fetched {
  bool completed = false;
  bool not_as_signed = false;
  std::vector<int64_t> starts;  // the offsets the progress display was given
};

Fetched Fetch(const ProgramFolder& folder, const PartOwner& owner, const std::string& signed_bytes, bool is_signed,
              RecordingTransfer& transfer) {
  Fetched fetched;
  PartialFile part(folder, owner);
  const SignedFile signed_file = SignedOf(signed_bytes);
  try {
    FetchThroughPart(part, is_signed ? &signed_file : nullptr, transfer,
                     [&](int64_t offset) { fetched.starts.push_back(offset); });
    fetched.completed = true;
  } catch (const EFileNotAsSigned&) {
    fetched.not_as_signed = true;
  } catch (const EConnectionDropped&) {
  }
  return fetched;
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

enum class Change {
  kNone,
  kKeptByteChanged,  // a byte of the kept part changed on disk
  kNewRelease,       // the server now offers another file (signed: another hash; unsigned: another size)
  kOtherSource,      // the row now comes from another server
  kNoSize,           // an unsigned row whose size the server does not give
};

struct ResumeCase {
  const char* name;
  bool is_signed;
  size_t cut_at;      // bytes that the first run got before the connection dropped
  Change change;
  bool can_continue;  // the source continues at an offset (REST accepted)
  bool kept;          // the first run kept a part
  std::vector<int64_t> offsets;  // the second run's transfers
  int64_t bytes;                 // ... and the bytes they carried
};

TEST(ResumedFetch, ASecondRunContinuesFromTheKeptPartOrStartsAgainWhenItMayNot) {
  constexpr int64_t kSize = 100000;
  const std::vector<ResumeCase> cases = {
      {"signed, cut at half: the rest only", true, 50000, Change::kNone, true, true, {50000}, 50000},
      {"unsigned, same size: the rest only", false, 50000, Change::kNone, true, true, {50000}, 50000},
      {"signed, server without REST: whole", true, 50000, Change::kNone, false, true, {0}, kSize},
      {"unsigned, server without REST: whole", false, 50000, Change::kNone, false, true, {0}, kSize},
      {"signed, kept part changed: caught by the hash, fetched whole once more", true, 50000,
       Change::kKeptByteChanged, true, true, {50000, 0}, kSize / 2 + kSize},
      {"signed, part of an older release: removed, whole", true, 50000, Change::kNewRelease, true, true, {0},
       kSize + 10},
      {"unsigned, another size on the server: removed, whole", false, 50000, Change::kNewRelease, true, true, {0},
       kSize + 10},
      {"signed, another source: removed, whole", true, 50000, Change::kOtherSource, true, true, {0}, kSize},
      {"unsigned, no size from the server: nothing kept", false, 50000, Change::kNoSize, true, false, {0}, kSize},
      {"signed, the whole file kept: checked, no transfer", true, kSize, Change::kNone, true, true, {}, 0},
      {"signed, nothing arrived: nothing kept", true, 0, Change::kNone, true, false, {0}, kSize},
  };
  for (const ResumeCase& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir dir;
    const ProgramFolder folder(dir.Path() + "/");
    ASSERT_TRUE(folder.Writes().MakeFolder(folder.UpdateDir()));
    const std::string file = test_support::RandomBytes(kSize, 27);
    PartOwner owner = OwnerOf(file, c.is_signed);
    if (c.change == Change::kNoSize) owner.size = -1;

    RecordingTransfer first(file);
    first.cut_after = static_cast<int64_t>(c.cut_at);
    const Fetched cut = Fetch(folder, owner, file, c.is_signed, first);
    EXPECT_FALSE(cut.completed);
    EXPECT_FALSE(Exists(folder.RowFile("a.bin"))) << "the row's own name holds nothing but a whole file";
    EXPECT_EQ(Exists(folder.PartFile("a.bin")), c.kept);
    EXPECT_EQ(Exists(folder.PartRecord("a.bin")), c.kept);
    if (c.kept) {
      EXPECT_EQ(ReadFile(folder.PartFile("a.bin")), file.substr(0, c.cut_at));
    }

    std::string second_file = file;
    PartOwner second_owner = owner;
    switch (c.change) {
      case Change::kKeptByteChanged: {
        std::fstream part(folder.PartFile("a.bin"), std::ios::in | std::ios::out | std::ios::binary);
        part.seekp(1234);
        part.put(static_cast<char>(file[1234] ^ 0x5A));
        break;
      }
      case Change::kNewRelease:
        second_file = test_support::RandomBytes(kSize + 10, 28);
        second_owner = OwnerOf(second_file, c.is_signed);
        break;
      case Change::kOtherSource:
        second_owner = OwnerOf(file, c.is_signed, "ftp://127.0.49.2/p/a.bin");
        break;
      default:
        break;
    }
    RecordingTransfer second(second_file, c.can_continue);
    const Fetched done = Fetch(folder, second_owner, second_file, c.is_signed, second);
    EXPECT_TRUE(done.completed);
    EXPECT_EQ(second.offsets, c.offsets);
    EXPECT_EQ(done.starts, c.offsets) << "the bar starts where each transfer starts";
    EXPECT_EQ(second.bytes, c.bytes);
    EXPECT_EQ(ReadFile(folder.RowFile("a.bin")), second_file);
    EXPECT_FALSE(Exists(folder.PartFile("a.bin")));
    EXPECT_FALSE(Exists(folder.PartRecord("a.bin")));
  }
}

TEST(ResumedFetch, AFileNotAsSignedFailsTheRowAndLeavesNothingToContinue) {
  const std::string file = test_support::RandomBytes(30000, 5);
  std::string changed = file;
  changed[20000] ^= 1;
  struct NotSignedCase {
    const char* name;
    size_t kept;  // bytes of a part the first run kept (0: none)
    std::vector<int64_t> offsets;
  };
  const std::vector<NotSignedCase> cases = {
      {"whole transfer not as signed", 0, {0}},
      {"continued and then whole, both not as signed", 10000, {10000, 0}},
  };
  for (const NotSignedCase& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir dir;
    const ProgramFolder folder(dir.Path() + "/");
    ASSERT_TRUE(folder.Writes().MakeFolder(folder.UpdateDir()));
    const PartOwner owner = OwnerOf(file, true);
    if (c.kept > 0) {
      RecordingTransfer first(file);
      first.cut_after = static_cast<int64_t>(c.kept);
      Fetch(folder, owner, file, true, first);
      ASSERT_TRUE(Exists(folder.PartFile("a.bin")));
    }
    RecordingTransfer server(changed);
    const Fetched fetched = Fetch(folder, owner, file, true, server);
    EXPECT_TRUE(fetched.not_as_signed);
    EXPECT_EQ(server.offsets, c.offsets);
    EXPECT_FALSE(Exists(folder.RowFile("a.bin")));
    EXPECT_FALSE(Exists(folder.PartFile("a.bin")));
    EXPECT_FALSE(Exists(folder.PartRecord("a.bin")));
  }
}

TEST(ResumedFetch, ASignedTransferThatEndsEarlyWithoutAnErrorKeepsItsPart) {
  const std::string file = test_support::RandomBytes(30000, 6);
  test_support::TempDir dir;
  const ProgramFolder folder(dir.Path() + "/");
  ASSERT_TRUE(folder.Writes().MakeFolder(folder.UpdateDir()));
  const PartOwner owner = OwnerOf(file, true);
  const SignedFile signed_file = SignedOf(file);
  RecordingTransfer cut(file);
  cut.cut_after = 12000;
  cut.quiet = true;
  {
    PartialFile part(folder, owner);
    EXPECT_THROW(FetchThroughPart(part, &signed_file, cut, [](int64_t) {}), app::ETransferCut);
  }
  EXPECT_EQ(ReadFile(folder.PartFile("a.bin")), file.substr(0, 12000));
  RecordingTransfer rest(file);
  const Fetched done = Fetch(folder, owner, file, true, rest);
  EXPECT_TRUE(done.completed);
  EXPECT_EQ(rest.offsets, (std::vector<int64_t>{12000}));
  EXPECT_EQ(ReadFile(folder.RowFile("a.bin")), file);
}

TEST(ResumedFetch, ALocalWriteThatFailsLeavesNoPartToKeepTheDiskFull) {
  const std::string file = test_support::RandomBytes(30000, 7);
  for (const bool is_signed : {true, false}) {
    SCOPED_TRACE(is_signed ? "signed" : "unsigned");
    test_support::TempDir dir;
    const ProgramFolder folder(dir.Path() + "/");
    ASSERT_TRUE(folder.Writes().MakeFolder(folder.UpdateDir()));
    const SignedFile signed_file = SignedOf(file);
    RecordingTransfer full(file);
    full.cut_after = 12000;
    full.disk_full = true;
    PartialFile part(folder, OwnerOf(file, is_signed));
    EXPECT_THROW(FetchThroughPart(part, is_signed ? &signed_file : nullptr, full, [](int64_t) {}),
                 platform::EStreamError);
    EXPECT_FALSE(Exists(folder.PartFile("a.bin")));
    EXPECT_FALSE(Exists(folder.PartRecord("a.bin")));
  }
}

// The same over FTP, against a server that plays the exchange: the first
// transfer ends at half the file (426, then 226: the client reads it as a
// transfer that ended, and the count says it was cut), and the second
// download sends REST with the kept part's size (or a server that refuses
// REST gets a whole RETR).
TEST(ResumedFetch, AnFtpTransferCutAtHalfContinuesWithRestFromItsPart) {
  const std::string file = test_support::RandomBytes(64 * 1024, 9);
  const size_t half = file.size() / 2;
  for (const bool rest_accepted : {true, false}) {
    SCOPED_TRACE(rest_accepted ? "REST accepted" : "REST refused");
    test_support::TempDir dir;
    const ProgramFolder folder(dir.Path() + "/");
    ASSERT_TRUE(folder.Writes().MakeFolder(folder.UpdateDir()));
    const PartOwner owner = OwnerOf(file, true, "ftp://127.0.49.3/p/a.bin");
    const SignedFile signed_file = SignedOf(file);
    const std::string probe_reply = rest_accepted ? "350 Restarting" : "502 REST not implemented";
    std::vector<Peer::Step> script = {
        Peer::Reply("220 hi"), Peer::Pasv(), Peer::Expect("RETR p/a.bin"), Peer::Reply("150 go"), Peer::AcceptData(),
        Peer::SendData(file.substr(0, half)), Peer::CloseData(), Peer::Reply("426 Connection closed; transfer aborted"), Peer::Reply("226 Abort done"),
        Peer::Expect("REST 1"), Peer::Reply(probe_reply), Peer::Expect("REST 0"), Peer::Reply(probe_reply),
        Peer::Pasv()};
    if (rest_accepted) {
      script.insert(script.end(), {Peer::Expect("REST " + std::to_string(half)), Peer::Reply("350 Restarting")});
    }
    script.insert(script.end(), {Peer::Expect("RETR p/a.bin"), Peer::Reply("150 go"), Peer::AcceptData(),
                                 Peer::SendData(rest_accepted ? file.substr(half) : file), Peer::CloseData(),
                                 Peer::Reply("226 done")});
    Peer peer(script, "127.0.49.3");
    ftp::TIdFTP client;
    client.Host = peer.Address();
    client.Port = peer.Port();
    client.Passive = true;
    client.IdleLimit = 20000;
    client.Connect(false);

    {
      PartialFile part(folder, owner);
      app::FtpPartTransfer transfer(client, "p/a.bin");
      EXPECT_THROW(FetchThroughPart(part, &signed_file, transfer, [](int64_t) {}), app::ETransferCut);
    }
    EXPECT_EQ(ReadFile(folder.PartFile("a.bin")).size(), half);
    EXPECT_FALSE(Exists(folder.RowFile("a.bin")));
    {
      PartialFile part(folder, owner);
      app::FtpPartTransfer transfer(client, "p/a.bin");
      int64_t start = -1;
      FetchThroughPart(part, &signed_file, transfer, [&](int64_t offset) { start = offset; });
      EXPECT_EQ(start, rest_accepted ? static_cast<int64_t>(half) : 0);
    }
    EXPECT_EQ(ReadFile(folder.RowFile("a.bin")), file);
    EXPECT_FALSE(Exists(folder.PartFile("a.bin")));
    EXPECT_TRUE(peer.WaitFinished());
    EXPECT_EQ(peer.Error(), "");
    client.Disconnect();
  }
}

}  // namespace
