// The integer rule as the INI layer and the layers above it name it: the
// typed reads and writes of TCustomIniFile raise its EConvertError. The rule
// itself is the operating-system layer's (platform/integer_conversion.h), so
// that the network and FTP layers read numbers without the INI layer; only
// what settings/ and the layers above still use is named here.
#pragma once

#include "platform/integer_conversion.h"

namespace settings {

using platform::EConvertError;
using platform::StrToInt32;
using platform::TryStrToInt32;

}  // namespace settings
