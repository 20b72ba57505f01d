/*
 * Flattens JSON by piping it to an inline Python script, which prints one "path<TAB>value" line
 * per leaf. The loop below parses those lines into a map.
 */
#include "support/json_fields.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "support/signing_tools.h"

namespace test_support {

std::map<std::string, std::string> JsonFields(const std::string& json) {
  // Dict keys are joined with dots. A list adds a "length" entry and then its items under their
  // indexes. The assert makes the script exit non-zero unless the input is exactly one line ending
  // in a newline.
  static const char kFlatten[] = R"(
import json, sys
def walk(path, value):
    if isinstance(value, dict):
        for key, item in value.items():
            walk(path + [key], item)
    elif isinstance(value, list):
        print(".".join(path + ["length"]) + "\t" + str(len(value)))
        for index, item in enumerate(value):
            walk(path + [str(index)], item)
    else:
        print(".".join(path) + "\t" + (value if isinstance(value, str) else json.dumps(value)))
document = sys.stdin.read()
assert document.endswith("\n") and document.count("\n") == 1, "one line"
walk([], json.loads(document))
)";
  const test_support::CommandResult flattened = test_support::RunCommand({"/usr/bin/python3", "-c", kFlatten}, json);
  EXPECT_EQ(flattened.status, 0) << flattened.output << "\nfrom: " << json;
  std::map<std::string, std::string> fields;
  size_t begin = 0;
  while (begin < flattened.output.size()) {
    size_t end = flattened.output.find('\n', begin);
    // A last line with no newline is still parsed.
    if (end == std::string::npos) end = flattened.output.size();
    const std::string line = flattened.output.substr(begin, end - begin);
    const size_t tab = line.find('\t');
    // Lines with no tab are skipped. A path printed twice keeps its later value.
    if (tab != std::string::npos) fields[line.substr(0, tab)] = line.substr(tab + 1);
    begin = end + 1;
  }
  return fields;
}

}  // namespace test_support
