/*
 * Runs every check in one remote script and cuts its output back into one section per check at
 * marker lines. When that run fails or its sections do not match the checks in number, each check
 * runs alone. Results are then folded into a report and its JSON form.
 */
#include "preflight/preflight.hpp"

#include "preflight/reading.hpp"
#include "ssh/ssh_command_error.hpp"

namespace qv {

std::string combined_preflight_script(const std::vector<PreflightCheck>& checks) {
  std::string script;
  for (const auto& check : checks) {
    script += check.command;
    // The leading line feed puts the marker on its own line even when the command's output lacks a
    // final newline. Here $? is the preceding command's exit status, so uname -m printing x86_64
    // is followed by "@@quorvel-check:0".
    script += "\nprintf '\\n";
    script += kPreflightMarker;
    script += "%s\\n' \"$?\"\n";
  }
  return script;
}

std::vector<PreflightSection> split_preflight_output(std::string_view output) {
  std::vector<PreflightSection> sections;
  std::string accumulator;
  for (std::string_view line : split_lines(output)) {
    std::string_view trimmed = trim_unicode_space(line);
    if (trimmed.starts_with(kPreflightMarker)) {
      // A marker without a readable number leaves the status empty instead of dropping the
      // section.
      auto status = read_u32(trim_unicode_space(trimmed.substr(kPreflightMarker.size())));
      sections.push_back({std::move(accumulator), status});
      accumulator.clear();
      continue;
    }
    // Lines are kept untrimmed; only split_lines' carriage-return removal applies.
    accumulator += line;
    accumulator += '\n';
  }
  return sections;
}

Json preflight_report_json(const PreflightReport& report) {
  Json checks = Json::array();
  for (const auto& r : report.checks) {
    Json params = Json::object();
    for (const auto& [k, v] : r.params) params[k] = v;
    Json item = Json::object();
    item["id"] = r.id;
    item["status"] = check_status_text(r.status);
    item["messageKey"] = r.message_key;
    item["params"] = std::move(params);
    checks.push_back(std::move(item));
  }
  Json out = Json::object();
  out["checks"] = std::move(checks);
  out["canInstall"] = report.can_install;
  return out;
}

PreflightReport run_preflight(SshSession& session, std::chrono::milliseconds run_limit) {
  auto checks = preflight_checks();
  PreflightReport report;
  auto combined = run_command(run_limit, session, combined_preflight_script(checks));
  std::vector<PreflightSection> sections;
  if (combined) sections = split_preflight_output(combined->stdout_text);
  if (sections.size() == checks.size()) {
    for (std::size_t i = 0; i < checks.size(); ++i)
      report.checks.push_back(checks[i].evaluate(CommandOutput{std::move(sections[i].text), {}, sections[i].status}));
  } else {
    for (const auto& check : checks) {
      auto output = run_command(run_limit, session, check.command);
      if (output) {
        report.checks.push_back(check.evaluate(*output));
      } else {
        report.checks.push_back(CheckResult{
            check.id, CheckStatus::Fail, "commandFailed", {{"code", to_command_error(output.error()).code}}});
      }
    }
  }
  // Only a Fail blocks installation; warnings do not.
  report.can_install = true;
  for (const auto& r : report.checks)
    if (r.status == CheckStatus::Fail) report.can_install = false;
  return report;
}

}  // namespace qv
