// The command line's --max-rate KIB (or --max-rate=KIB): the bandwidth limit
// of one run, in KiB/s, in place of the settings file's max_rate.
#pragma once

#include <string>
#include <vector>

#include "cli/command_line.h"

namespace cli {

// Reads the option at arguments[i] (and its value, advancing i); false with
// the reason in error for a missing, repeated or bad value.
bool ParseMaxRate(const std::vector<std::string>& arguments, size_t& i, CommandLine& command, std::string& error);

}  // namespace cli
