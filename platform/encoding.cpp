#include "platform/encoding.h"

#include <iconv.h>

#include <cerrno>
#include <stdexcept>

namespace platform {
namespace {

const iconv_t kNoDescriptor = reinterpret_cast<iconv_t>(-1);

// An iconv descriptor of one direction, kept open for the thread: opening
// one looks up and sets up the conversion, which costs many times what
// converting a status-line text does, and the window converts one on every
// draw of a transfer's speed.
class Descriptor {
 public:
  Descriptor(const char* to, const char* from) : to_(to), from_(from) {}
  ~Descriptor() {
    if (cd_ != kNoDescriptor) iconv_close(cd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  // In its initial state, ready for a new text.
  iconv_t Get() {
    if (cd_ == kNoDescriptor) cd_ = iconv_open(to_, from_);
    if (cd_ == kNoDescriptor) throw std::runtime_error("iconv_open failed");
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    return cd_;
  }

 private:
  const char* to_;
  const char* from_;
  iconv_t cd_ = kNoDescriptor;
};

// One conversion through iconv. On an invalid or incomplete input sequence
// the offending byte is replaced and conversion goes on.
std::string Convert(Descriptor& descriptor, bool from_utf8, const std::string& input,
                    const std::string& replacement) {
  iconv_t cd = descriptor.Get();
  std::string out;
  out.reserve(input.size() * 2 + 8);
  char* in = const_cast<char*>(input.data());
  size_t in_left = input.size();
  char buffer[4096];
  while (in_left > 0) {
    char* dst = buffer;
    size_t dst_left = sizeof buffer;
    size_t rc = iconv(cd, &in, &in_left, &dst, &dst_left);
    out.append(buffer, sizeof buffer - dst_left);
    if (rc == static_cast<size_t>(-1)) {
      if (errno == E2BIG) continue;
      // EILSEQ or EINVAL: skip one byte of the input, or from UTF-8 the
      // whole character, so each character gives one replacement.
      out += replacement;
      ++in;
      --in_left;
      if (from_utf8) {
        while (in_left > 0 && (static_cast<unsigned char>(*in) & 0xC0) == 0x80) {
          ++in;
          --in_left;
        }
      }
    }
  }
  return out;
}

}  // namespace

std::string GbkToUtf8(const std::string& gbk) {
  for (unsigned char c : gbk) {
    if (c >= 0x80) {
      thread_local Descriptor to_utf8("UTF-8", "GBK");
      return Convert(to_utf8, false, gbk, "\xEF\xBF\xBD");
    }
  }
  return gbk;  // plain ASCII is the same in both
}

std::string Utf8ToGbk(const std::string& utf8) {
  for (unsigned char c : utf8) {
    if (c >= 0x80) {
      thread_local Descriptor to_gbk("GBK", "UTF-8");
      return Convert(to_gbk, true, utf8, "?");
    }
  }
  return utf8;
}

}  // namespace platform
