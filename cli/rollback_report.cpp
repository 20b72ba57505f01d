/*
 * Carries a finished rollback from the form into the run report, with its text turned from GBK
 * into UTF-8, then writes it either as the JSON's rollback member or as lines on standard output.
 * AddRollback must run first: the other two write nothing while rollback_release is unset.
 */
#include "cli/rollback_report.h"

#include <cstdio>

#include "platform/encoding.h"
#include "ui/terminal/terminal_window.h"

namespace cli {
namespace {

std::string Utf8Text(const std::string& gbk) {
  try {
    return platform::GbkToUtf8(gbk);
  } catch (...) {
    return gbk;  // JsonQuoted replaces what is not UTF-8
  }
}

}  // namespace

void AddRollback(const app::TForm1& form, RunReport& report) {
  if (form.Outcome != app::UpdateOutcome::kRolledBack && form.Outcome != app::UpdateOutcome::kRollbackFailed) return;
  // Nothing kept leaves rollback_release unset, so neither the JSON nor the printed lines mention
  // this rollback.
  if (form.Rollback.kind == app::RestoreResult::Kind::kNothingKept) return;
  report.rollback_release = form.Rollback.release;
  for (const app::RestoredFile& file : form.Rollback.files) {
    report.rollback_files.push_back(
        {Utf8Text(file.path), app::RestoredStateName(file.state), Utf8Text(file.reason)});
  }
}

std::string RollbackJson(const RunReport& report) {
  if (!report.rollback_release) return {};
  std::string json = ",\"rollback\":{\"release\":" + std::to_string(*report.rollback_release) + ",\"files\":[";
  for (size_t i = 0; i < report.rollback_files.size(); ++i) {
    const RunReport::RolledBackFile& file = report.rollback_files[i];
    // Each element after the first starts with a comma, and an empty reason is written as null,
    // not as an empty string.
    json += (i == 0 ? "{" : ",{") + std::string("\"path\":") + JsonQuoted(file.path) +
            ",\"state\":" + JsonQuoted(file.state) +
            ",\"reason\":" + (file.reason.empty() ? std::string("null") : JsonQuoted(file.reason)) + "}";
  }
  return json + "]}";
}

void PrintRollback(const RunReport& report) {
  if (!report.rollback_release) return;
  for (const RunReport::RolledBackFile& file : report.rollback_files) {
    std::string line = ui::PrintableText(file.path) + "\t" + file.state;
    if (!file.reason.empty()) line += "\t" + ui::PrintableText(file.reason);
    std::printf("%s\n", line.c_str());
  }
  // Only kExitRolledBack reads as a finished rollback; any other exit status says where the
  // rollback stopped.
  std::printf("%s release %d.\n", report.exit_status == kExitRolledBack ? "Rolled back" : "Rollback stopped at",
              *report.rollback_release);
}

}  // namespace cli
