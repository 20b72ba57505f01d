// The integer rule as the INI layer and the layers above it name it: the
// typed reads and writes of TCustomIniFile raise its EConvertError. The rule
// itself is the operating-system layer's (platform/integer_conversion.h), so
// that the network layer can read numbers without the INI layer.
#pragma once

#include "platform/integer_conversion.h"

namespace settings {

using platform::EConvertError;
using platform::IntegerScan;
using platform::ScanInt32;
using platform::ScanInt64;
using platform::StrToInt32;
using platform::StrToInt32Def;
using platform::StrToInt64Def;
using platform::TryStrToInt32;
using platform::TryStrToInt64;

}  // namespace settings
