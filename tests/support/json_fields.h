// The updater's one-line JSON, flattened for tests by Python's json module:
// "rows.0.name" -> "Oxbar_tn.exe", "rows.length" -> "6", a string as it
// is, anything else as JSON ("null", "true", "10").
#pragma once

#include <map>
#include <string>

namespace test_support {

// Fails the test unless json is one line ending in a newline.
std::map<std::string, std::string> JsonFields(const std::string& json);

}  // namespace test_support
