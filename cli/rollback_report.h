// What a rollback did, in the command line's report: the release, and each
// file's state in the order of the restore.
#pragma once

#include <string>

#include "app/main_window.h"
#include "cli/command_line.h"

namespace cli {

// Takes the form's last rollback into the report (nothing when none ran).
void AddRollback(const app::TForm1& form, RunReport& report);
// The JSON's "rollback" member with a leading comma, or nothing when no
// rollback ran: {"release": N, "files": [{"path", "state", "reason"}]}.
std::string RollbackJson(const RunReport& report);
// For a person, on standard output: one line per file and its state.
void PrintRollback(const RunReport& report);

}  // namespace cli
