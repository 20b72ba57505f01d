/*
 * Writes the files that a product folder on the FTP server holds, with names and text turned from
 * UTF-8 into GBK by platform::Utf8ToGbk. ProductFixture writes everything under dir_: version.ini,
 * descriptors under log/, arbitrary files and folders. Standard composes these calls into the
 * usual product. The free functions produce the shell scripts that stand in for the main program,
 * and the settings file text.
 */
#include "support/product_fixture.h"

#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>
#include <utility>

#include "platform/encoding.h"
#include "support/test_util.h"

namespace test_support {
namespace {

void MakeParents(const std::string& path) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  // A bare file name has an empty parent, and then no folder is made.
  if (!parent.empty()) std::filesystem::create_directories(parent);
}

}  // namespace

void WriteGbk(const std::string& path, const std::string& utf8_text) { WriteFile(path, platform::Utf8ToGbk(utf8_text)); }

ProductFixture::ProductFixture(std::string server_root, const std::string& product)
    : dir_(std::move(server_root) + "/" + product) {
  std::filesystem::create_directories(dir_);
}

// Lines end in "\r\n": Version(10, 4) writes "[kvdatacont]", "client_version=10" and
// "database_version=4".
void ProductFixture::Version(int client_version, int database_version) const {
  WriteFile(dir_ + "/version.ini", "[kvdatacont]\r\nclient_version=" + std::to_string(client_version) +
                                       "\r\ndatabase_version=" + std::to_string(database_version) + "\r\n");
}

// Each section becomes a "[section]" line, then Name (left out when has_name is false), type, Size
// and Date lines. The file name and the whole text are converted to GBK.
void ProductFixture::Descriptor(const std::string& file_name, const std::vector<DescriptorSection>& sections) const {
  std::string text;
  for (const DescriptorSection& s : sections) {
    text += "[" + s.section + "]\r\n";
    if (s.has_name) text += "Name=" + s.name + "\r\n";
    text += "type=" + s.type + "\r\nSize=" + s.size + "\r\nDate=" + s.date + "\r\n";
  }
  RawFile("log/" + platform::Utf8ToGbk(file_name), platform::Utf8ToGbk(text));
}

// Only the path is converted to GBK; the bytes are written unchanged.
void ProductFixture::File(const std::string& relative, const std::string& bytes) const {
  RawFile(platform::Utf8ToGbk(relative), bytes);
}

// The path is used as given, without conversion, and missing parent folders are created first.
void ProductFixture::RawFile(const std::string& relative_bytes, const std::string& bytes) const {
  const std::string path = dir_ + "/" + relative_bytes;
  MakeParents(path);
  WriteFile(path, bytes);
}

void ProductFixture::Folder(const std::string& relative) const {
  std::filesystem::create_directories(dir_ + "/" + platform::Utf8ToGbk(relative));
}

void ProductFixture::Standard() const {
  Version(10, 4);
  // "log/8.ini" is made as a folder, not a file.
  for (const char* folder : {"Bin", "log", "Report", "资料", "log/8.ini"}) Folder(folder);
  Descriptor("3.ini", {{"旧", "old3.txt", "TXT", "1KB", "2023-01-03"}});
  Descriptor("5.ini", {{"旧", "old5.txt", "TXT", "1KB", "2023-01-05"}});
  // The descriptors name paths with "\" as well as "/", while the files themselves are written
  // under "/" paths below.
  Descriptor("6.ini", {{"主程序", "Oxbar_tn.exe", "EXE", "1KB", "2024-06-01"},
                       {"库", "Bin\\abc.dll", "bin", "2KB", "2024-06-02"},
                       {"报表", "Report/月报.txt", "RPT", "1KB", "2024-06-03"},
                       {"脚本", "update.sql", "SCRIPTS", "0", "2024-06-04"}});
  Descriptor("10.ini", {{"库", "Bin\\abc.dll", "BIN", "9KB", "2024-07-01"},
                        {"核心", "Bin\\核心.dll", "BIN", "3KB", "2024-07-02"},
                        {"说明", "说明.txt", "DOC", "1KB", "2024-07-03"}});
  File("Bin/abc.dll", "abc library v10");
  File("Bin/核心.dll", "core library v10");
  // Text contents are converted to GBK; the ASCII contents of the other files are written as they
  // are.
  File("Report/月报.txt", platform::Utf8ToGbk("月报 v10"));
  File("说明.txt", platform::Utf8ToGbk("说明 v10"));
  File("old3.txt", "old 3");
  File("old5.txt", "old 5");
  File("Oxbar_tn.exe", MainProgramScript("new"));
}

namespace {

// The main program's script: the prologue, then the markers around a wait
// of at most limit tenths of a second for release.marker. Each marker is
// written beside its name and renamed into place, so that a test which sees
// a marker also sees its whole text, never a file the shell has just made.
std::string MarkerScript(const std::string& tag, const std::string& prologue, int limit) {
  // The script changes into its own folder so that the markers land beside it. Each loop pass
  // sleeps a tenth of a second, so a limit of 300 waits at most 30 s and 6000 at most 10 minutes.
  return "#!/bin/sh\n" + prologue +
         "cd \"$(dirname \"$0\")\" || exit 1\n"
         "echo " + tag + " > started.marker.part && mv started.marker.part started.marker\n"
         "i=0\n"
         "while [ ! -e release.marker ] && [ $i -lt " + std::to_string(limit) + " ]; do sleep 0.1; i=$((i + 1)); done\n"
         "echo " + tag + " > finished.marker.part && mv finished.marker.part finished.marker\n";
}

}  // namespace

std::string MainProgramScript(const std::string& tag) {
  // The prologue points standard input, output and error at /dev/null, so the script holds none of
  // the descriptors it was started with.
  return MarkerScript(tag, "exec </dev/null >/dev/null 2>&1\n", 300);
}

std::string OutputKeepingMainProgramScript(const std::string& tag) {
  // The signals line is also written to a .part file and renamed, so a reader never sees it half
  // written.
  return MarkerScript(tag,
                      "echo \"the product on standard output\"\n"
                      "echo \"the product on standard error\" >&2\n"
                      "grep SigIgn /proc/$$/status > \"$(dirname \"$0\")/signals.marker.part\"\n"
                      "mv \"$(dirname \"$0\")/signals.marker.part\" \"$(dirname \"$0\")/signals.marker\"\n",
                      6000);
}

// The extra lines are appended exactly as given, with no line end added after them, and the whole
// text is converted to GBK.
std::string SettingsFileText(const std::string& host, int client_version, const std::string& extra_lines) {
  return platform::Utf8ToGbk("[kvdatacont]\r\nupdateadd=" + host + "\r\nclient_version=" +
                             std::to_string(client_version) + "\r\n" + extra_lines);
}

}  // namespace test_support
