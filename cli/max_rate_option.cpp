/*
 * Reads --max-rate, spelled apart or with an equals sign, into the command, refusing a missing
 * value, a second occurrence or any value that app::MaxRateOf turns into 0.
 */
#include "cli/max_rate_option.h"

#include "app/connection_settings.h"

namespace cli {

bool ParseMaxRate(const std::vector<std::string>& arguments, size_t& i, CommandLine& command, std::string& error) {
  std::string value;
  if (arguments[i] == "--max-rate") {
    if (i + 1 == arguments.size()) {
      error = "--max-rate needs a number of KiB/s";
      return false;
    }
    value = arguments[++i];
  } else {
    // sizeof of a string literal counts its closing null, so minus one is the prefix's length and
    // substr keeps only what follows the equals sign.
    value = arguments[i].substr(sizeof "--max-rate=" - 1);
  }
  if (command.max_rate != 0) {
    error = "--max-rate is given twice";
    return false;
  }
  const int64_t rate = app::MaxRateOf(value);
  if (rate == 0) {
    error = "--max-rate: not a whole number of KiB/s from 1 to " + std::to_string(app::kMaxRateLimit) + ": " + value;
    return false;
  }
  command.max_rate = rate;
  return true;
}

}  // namespace cli
