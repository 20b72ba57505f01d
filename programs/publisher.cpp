// publisher: the vendor's command for signed releases, run on a local copy
// of the server's product folder (docs/publishing.md tells the whole road).
//
//   publisher keygen  [--public-key FILE] [--secret-key FILE] [--unencrypted] [--force]
//   publisher publish RELEASE_DIR --server DIR [--key FILE] [--product /NAME/]
//                     [--valid-days N] [--database-version N] [--rollout-days N]
//                     [--trust-key FILE]... [--deltas N]
//   publisher resign  --server DIR [--key FILE] [--product /NAME/] [--valid-days N]
//                     [--all] [--trust-key FILE]...
//   publisher verify  --server DIR [--public-key FILE|RW...] [--product /NAME/]
//   publisher --help | --version
//
// Keys are minisign's files (minisign.pub, minisign.key in the current
// folder unless named). The passphrase of a key comes from
// --passphrase-file FILE, else KORVANE_PASSPHRASE, else the terminal.
//
// Exit codes, one per outcome: 0 done; 1 an unexpected failure; 2 wrong
// usage; 3 bad input (a release or server folder that cannot be published
// or renewed, with every reason listed); 4 a key that cannot be used (wrong
// passphrase, damaged file); 5 verify found problems (listed); 6 nothing to
// publish; 7 writing failed.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/encoding.h"
#include "publisher/passphrase.h"
#include "publisher/publish.h"
#include "publisher/release_files.h"
#include "publisher/release_patches.h"
#include "publisher/secret_key_file.h"
#include "publisher/server_folder.h"
#include "release/release_comment.h"

// The project's version, which the build passes in.
#ifndef UPDATER_VERSION
#define UPDATER_VERSION "unknown"
#endif

namespace {

using publishing::EKeyError;

// The process exit codes. main maps each exception family to one of them, so a script can tell a
// usage error (2) from an unusable key (4) or a failed write (7).
enum Exit { kDone = 0, kFailed = 1, kUsage = 2, kBadInput = 3, kBadKey = 4, kProblems = 5, kNothing = 6, kWrite = 7 };

// A wrong command line; main prints its text followed by the whole usage text and exits with 2.
class EUsage : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

const char kUsageText[] =
    "usage: publisher keygen  [--public-key FILE] [--secret-key FILE] [--unencrypted] [--force]\n"
    "       publisher publish RELEASE_DIR --server DIR [--key FILE] [--product /NAME/]\n"
    "                         [--valid-days N] [--database-version N] [--rollout-days N]\n"
    "                         [--trust-key FILE]... [--deltas N]\n"
    "       publisher resign  --server DIR [--key FILE] [--product /NAME/] [--valid-days N]\n"
    "                         [--all] [--trust-key FILE]...\n"
    "       publisher verify  --server DIR [--public-key FILE|RW...] [--product /NAME/]\n"
    "       publisher --help | --version\n"
    "passphrase: --passphrase-file FILE, else $KORVANE_PASSPHRASE, else asked on the terminal\n";

// Options: "--name value" pairs and flags; one positional argument at most.
struct Arguments {
  // Every value given for an option, in command-line order, so that each repeated --trust-key is
  // kept.
  std::map<std::string, std::vector<std::string>> values;
  std::vector<std::string> flags;
  std::vector<std::string> positional;

  // For a single-valued option the last value given wins: "--server a --server b" yields b.
  std::optional<std::string> Value(const std::string& name) const {
    const auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second.back();
  }
  bool Flag(const std::string& name) const { return std::find(flags.begin(), flags.end(), name) != flags.end(); }
};

// Scans argv from index 2, since argv[1] is the command. A word in with_value takes the next
// argument as its value even when that one starts with "--". A word starting with "--" that is in
// neither list is rejected, and every other word is positional. The count of positional words is
// checked by each command.
Arguments Parse(int argc, char** argv, const std::vector<std::string>& with_value,
                const std::vector<std::string>& flag_names) {
  Arguments arguments;
  for (int i = 2; i < argc; ++i) {
    const std::string word = argv[i];
    if (std::find(with_value.begin(), with_value.end(), word) != with_value.end()) {
      // An option at the very end of the line has no value to take.
      if (i + 1 >= argc) throw EUsage(word + " needs a value");
      arguments.values[word].push_back(argv[++i]);
    } else if (std::find(flag_names.begin(), flag_names.end(), word) != flag_names.end()) {
      arguments.flags.push_back(word);
    } else if (word.rfind("--", 0) == 0) {
      throw EUsage("unknown option " + word);
    } else {
      arguments.positional.push_back(word);
    }
  }
  return arguments;
}

// Reads a whole file as raw bytes. A file that cannot be opened is reported as a key error (exit
// 4), since every caller here reads a key.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw EKeyError(path + ": cannot be read");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A key file in place through a new file beside it. The secret key's file is
// made with mode 0600 from the start (never readable by others, whatever the
// umask); a name already there (a symbolic link planted beside the key, say)
// is not followed or reused.
void WriteNew(const std::string& path, const std::string& text, bool force, bool secret) {
  // Checked before the temporary file is made, so without --force an existing file is never
  // touched.
  if (!force && std::filesystem::exists(path)) throw EUsage(path + " exists (--force replaces it)");
  const std::string temporary = path + ".new";
  // With O_EXCL a leftover .new file or a link at that name makes the open fail instead of being
  // written through.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, secret ? 0600 : 0644);
  if (fd < 0) throw publishing::EWriteFailed(temporary + ": cannot be made: " + std::strerror(errno));
  std::string failure;
  // write may take only part of the text, so it loops. EINTR retries; a zero-byte write or any
  // other error ends the loop with its reason.
  for (size_t done = 0; failure.empty() && done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      failure = n == 0 ? "nothing was written" : std::strerror(errno);
    }
  }
  // The bytes are flushed to disk before the rename makes them visible under the real name.
  if (failure.empty() && ::fsync(fd) != 0) failure = std::strerror(errno);
  // close is always called, but its error counts only when nothing failed earlier, so the first
  // reason is the one reported.
  if (::close(fd) != 0 && failure.empty()) failure = std::strerror(errno);
  // rename replaces an existing file at path in one step, which is how --force overwrites a key.
  if (failure.empty() && ::rename(temporary.c_str(), path.c_str()) != 0) failure = std::strerror(errno);
  if (!failure.empty()) {
    ::unlink(temporary.c_str());
    throw publishing::EWriteFailed(path + ": cannot be written: " + failure);
  }
}

// Seconds since the Unix epoch by the system clock. CommonOptions takes it once, and both the
// signing and the printed expiry times derive from that one value.
int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

release::minisign::PublicKey PublicKeyFrom(const std::string& text_or_file) {
  // An argument beginning with RW is used as the key's text, any other as the name of a file to
  // read. A file whose own name begins with RW is therefore taken as text.
  const std::string text = text_or_file.rfind("RW", 0) == 0 ? text_or_file : ReadText(text_or_file);
  const std::optional<release::minisign::PublicKey> key = release::minisign::ParsePublicKey(text);
  if (!key) throw EKeyError(text_or_file + ": not a minisign public key");
  return *key;
}

release::minisign::SigningKey SigningKeyFrom(const Arguments& arguments) {
  // The secret key file defaults to minisign.key in the current folder. The passphrase is read
  // inside a callback handed to OpenSecretKey rather than up front.
  const std::string file = ReadText(arguments.Value("--key").value_or("minisign.key"));
  const std::optional<std::string> passphrase_file = arguments.Value("--passphrase-file");
  return publishing::OpenSecretKey(file, [&] { return publishing::ReadPassphrase(passphrase_file, false); });
}

// Accepts only a number from 0 to 2147483647 that stol reads in full. "30" gives 30, while "3e1"
// fails because stol stops after one of its three characters. Negative values fail the range
// check. Any exception from stol (no digits, overflow) is swallowed, so every failure becomes the
// same usage error.
int32_t Number(const std::string& text, const std::string& option) {
  try {
    size_t used = 0;
    const long value = std::stol(text, &used);
    if (used == text.size() && value >= 0 && value <= 2147483647) return static_cast<int32_t>(value);
  } catch (...) {
  }
  throw EUsage(option + " needs a number");
}

publishing::PublishOptions CommonOptions(const Arguments& arguments) {
  publishing::PublishOptions options;
  const std::optional<std::string> server = arguments.Value("--server");
  if (!server) throw EUsage("--server DIR is needed");
  options.server = *server;
  // --product is taken as UTF-8 from the command line and stored as GBK. Without it,
  // DefaultProduct derives the product from the server folder.
  options.product = arguments.Value("--product") ? platform::Utf8ToGbk(*arguments.Value("--product"))
                                                 : publishing::DefaultProduct(options.server);
  options.now = Now();
  // --valid-days 30 gives 30 * 86400 = 2592000 seconds. Without the option, valid_seconds keeps
  // the default of PublishOptions.
  if (const auto days = arguments.Value("--valid-days")) {
    const int32_t count = Number(*days, "--valid-days");
    if (count < 1 || count > 3660) throw EUsage("--valid-days takes 1 to 3660");
    options.valid_seconds = int64_t{count} * 86400;
  }
  if (const auto version = arguments.Value("--database-version")) {
    options.database_version = Number(*version, "--database-version");
  }
  // Every --trust-key is kept, each read as key text or as a file. A bad one stops the command
  // with exit 4 before any key is opened or anything is signed.
  if (const auto it = arguments.values.find("--trust-key"); it != arguments.values.end()) {
    for (const std::string& key : it->second) options.trusted.push_back(PublicKeyFrom(key));
  }
  return options;
}

// Both names are checked together, so without --force neither file is written when either already
// exists. The passphrase is asked for before the key is made; --unencrypted skips it and the
// secret key is written without one.
int Keygen(const Arguments& arguments) {
  const std::string public_file = arguments.Value("--public-key").value_or("minisign.pub");
  const std::string secret_file = arguments.Value("--secret-key").value_or("minisign.key");
  const bool force = arguments.Flag("--force");
  if (!force && (std::filesystem::exists(public_file) || std::filesystem::exists(secret_file))) {
    throw EUsage(public_file + " or " + secret_file + " exists (--force replaces them)");
  }
  std::optional<std::string> passphrase;
  if (!arguments.Flag("--unencrypted")) passphrase = publishing::ReadPassphrase(arguments.Value("--passphrase-file"), true);
  const release::minisign::SigningKey key = publishing::GenerateSigningKey();
  WriteNew(secret_file, publishing::SecretKeyFile(key, passphrase), force, true);
  WriteNew(public_file, release::minisign::PublicKeyFile(key.Public()), force, false);
  // Prints the key's identifier, its public text and both file names, and says whether the secret
  // key is protected.
  std::printf("key %s\npublic key %s (%s)\nsecret key %s%s\n", release::minisign::KeyIdText(key.key_id).c_str(),
              release::minisign::PublicKeyText(key.Public()).c_str(), public_file.c_str(), secret_file.c_str(),
              passphrase ? ", protected by the passphrase" : ", not protected");
  return kDone;
}

int PublishCommand(const Arguments& arguments) {
  // Exactly one positional word is allowed: the release folder.
  if (arguments.positional.size() != 1) throw EUsage("publish needs one RELEASE_DIR");
  publishing::PublishOptions options = CommonOptions(arguments);
  options.release = arguments.positional[0];
  if (const auto days = arguments.Value("--rollout-days")) {
    const int32_t count = Number(*days, "--rollout-days");
    // Zero and values above release::kMaxRolloutDays are rejected. Without the option,
    // rollout_days keeps its default, and the phased line below is printed only when it is above
    // 0.
    if (count < 1 || count > release::kMaxRolloutDays) {
      throw EUsage("--rollout-days takes 1 to " + std::to_string(release::kMaxRolloutDays));
    }
    options.rollout_days = count;
  }
  if (const auto deltas = arguments.Value("--deltas")) {
    // Number already rejects negatives, so --deltas accepts 0 up to kMaxDeltaReleases.
    options.deltas = Number(*deltas, "--deltas");
    if (options.deltas > publishing::kMaxDeltaReleases) {
      throw EUsage("--deltas takes 0 to " + std::to_string(publishing::kMaxDeltaReleases));
    }
  }
  // The secret key is opened, and its passphrase asked for, only after every option has been
  // checked, so a usage error never prompts.
  const release::minisign::SigningKey key = SigningKeyFrom(arguments);
  const publishing::PublishResult result = publishing::Publish(options, key);
  std::printf("release %d: %s and version.ini signed by %s, expires %s\n", result.release, result.descriptor.c_str(),
              release::minisign::KeyIdText(key.key_id).c_str(),
              release::FormatUtcTime(options.now + options.valid_seconds).c_str());
  if (options.rollout_days > 0) {
    // --rollout-days 7 prints the date 7 * 86400 = 604800 seconds after now.
    std::printf("phased: reaches every client over %d days, by %s\n", options.rollout_days,
                release::FormatUtcTime(options.now + int64_t{options.rollout_days} * 86400).c_str());
  }
  // The file names come back in GBK and are converted to UTF-8 for the terminal.
  for (const std::string& file : result.files) std::printf("  %s\n", platform::GbkToUtf8(file).c_str());
  return kDone;
}

int ResignCommand(const Arguments& arguments) {
  if (!arguments.positional.empty()) throw EUsage("resign takes no folder of its own (--server DIR)");
  const publishing::PublishOptions options = CommonOptions(arguments);
  const release::minisign::SigningKey key = SigningKeyFrom(arguments);
  // With --all every descriptor is re-signed as well as version.ini, as the summary line then
  // says.
  const int32_t release = publishing::Resign(options, key, arguments.Flag("--all"));
  std::printf("release %d: version.ini%s signed by %s, expires %s\n", release,
              arguments.Flag("--all") ? " and every descriptor" : "", release::minisign::KeyIdText(key.key_id).c_str(),
              release::FormatUtcTime(options.now + options.valid_seconds).c_str());
  return kDone;
}

int VerifyCommand(const Arguments& arguments) {
  if (!arguments.positional.empty()) throw EUsage("verify takes no folder of its own (--server DIR)");
  const publishing::PublishOptions options = CommonOptions(arguments);
  // --public-key takes a file or the key text itself and defaults to minisign.pub. Verifying needs
  // no secret key and no passphrase.
  const release::minisign::PublicKey key = PublicKeyFrom(arguments.Value("--public-key").value_or("minisign.pub"));
  const std::vector<std::string> problems =
      publishing::VerifyServerFolder(options.server, key, options.product, options.now);
  for (const std::string& problem : problems) std::printf("%s\n", platform::GbkToUtf8(problem).c_str());
  // Each problem is printed on its own line as UTF-8, and the command then ends with exit code 5
  // without the ok line.
  if (!problems.empty()) return kProblems;
  std::printf("ok: %s verifies with key %s for %s\n", options.server.c_str(),
              release::minisign::KeyIdText(key.key_id).c_str(), platform::GbkToUtf8(options.product).c_str());
  return kDone;
}

// argv[1] picks the command. Help and version are answered before any option parsing, so the rest
// of the line is ignored for them. Each command gets its own option lists, so an option only
// another command knows, such as --all for publish, is rejected as unknown.
int Run(int argc, char** argv) {
  if (argc < 2) throw EUsage("a command is needed");
  const std::string command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kUsageText, stdout);
    return kDone;
  }
  if (command == "--version" || command == "version") {
    std::printf("publisher %s\n", UPDATER_VERSION);
    return kDone;
  }
  // The value options shared by publish and resign, each of which adds its own.
  const std::vector<std::string> keys = {"--key", "--passphrase-file", "--server", "--product", "--trust-key"};
  if (command == "keygen") {
    return Keygen(Parse(argc, argv, {"--public-key", "--secret-key", "--passphrase-file"}, {"--unencrypted", "--force"}));
  }
  if (command == "publish") {
    std::vector<std::string> with_value = keys;
    with_value.insert(with_value.end(), {"--valid-days", "--database-version", "--rollout-days", "--deltas"});
    return PublishCommand(Parse(argc, argv, with_value, {}));
  }
  if (command == "resign") {
    std::vector<std::string> with_value = keys;
    with_value.push_back("--valid-days");
    return ResignCommand(Parse(argc, argv, with_value, {"--all"}));
  }
  // verify takes only --server, --public-key and --product, so --valid-days or --trust-key given
  // to it is a usage error.
  if (command == "verify") return VerifyCommand(Parse(argc, argv, {"--server", "--public-key", "--product"}, {}));
  throw EUsage("unknown command " + command);
}

}  // namespace

// Catch clauses are tried in order, so the std::exception handler stays last as the catch-all for
// exit code 1. Only a usage error repeats the usage text.
int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const EUsage& error) {
    std::fprintf(stderr, "publisher: %s\n%s", error.what(), kUsageText);
    return kUsage;
  } catch (const publishing::EReleaseInput& error) {
    std::fprintf(stderr, "publisher: %s\n", error.what());
    return kBadInput;
  } catch (const EKeyError& error) {
    std::fprintf(stderr, "publisher: %s\n", error.what());
    return kBadKey;
  } catch (const publishing::EPassphrase& error) {
    std::fprintf(stderr, "publisher: %s\n", error.what());
    return kBadKey;
  } catch (const publishing::ENothingToPublish& error) {
    std::fprintf(stderr, "publisher: %s\n", error.what());
    return kNothing;
  } catch (const publishing::EWriteFailed& error) {
    std::fprintf(stderr, "publisher: %s\n", error.what());
    return kWrite;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "publisher: %s\n", error.what());
    return kFailed;
  }
}
