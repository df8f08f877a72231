/*
 * Turns each check's captured standard output into a CheckResult carrying a status, a message key
 * and string parameters. preflight_checks pairs every check id with the shell command to run and
 * the evaluator that reads its output. The caller runs the command and passes the output to that
 * evaluator. Evaluators read only stdout_text, parse it with the reading helpers, and never fail:
 * output they cannot read becomes a Warn or Fail result. Size limits compare raw KiB counts, and
 * the GiB text is only for display.
 */
#include "preflight/checks.hpp"

#include <fmt/format.h>

#include <array>
#include <optional>

#include "preflight/reading.hpp"

namespace qv {

namespace {

using Params = std::map<std::string, std::string>;

// CheckResult keeps id and key as string_views, so they must outlive the result; every call here
// passes a string literal.
CheckResult result(std::string_view id, CheckStatus status, std::string_view key, Params params = {}) {
  return CheckResult{id, status, key, std::move(params)};
}

// One digit after the point; the exact binary value, ties to even.
std::string gib_text(std::uint64_t kib) { return fmt::format("{:.1f}", static_cast<double>(kib) / 1048576.0); }

// An index past the end gives nullopt rather than undefined access, so short output falls through
// to the "unknown" results.
std::optional<std::string_view> nth(const std::vector<std::string_view>& v, std::size_t i) {
  if (i < v.size()) return v[i];
  return std::nullopt;
}

// Reads KEY=value lines and skips lines without '='. Quotes are stripped repeatedly from both
// ends, so PRETTY_NAME="Ubuntu 24.04 LTS" yields Ubuntu 24.04 LTS. A later duplicate key
// overwrites an earlier one.
CheckResult evaluate_os(const CommandOutput& out) {
  // The transparent comparator lets find take a string_view without building a std::string.
  std::map<std::string, std::string, std::less<>> pairs;
  for (std::string_view line : split_lines(out.stdout_text)) {
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view value = trim_unicode_space(line.substr(eq + 1));
    while (!value.empty() && value.front() == '"') value.remove_prefix(1);
    while (!value.empty() && value.back() == '"') value.remove_suffix(1);
    pairs[std::string(trim_unicode_space(line.substr(0, eq)))] = std::string(value);
  }
  auto get = [&](std::string_view k) -> std::optional<std::string> {
    auto it = pairs.find(k);
    if (it == pairs.end()) return std::nullopt;
    return it->second;
  };
  // The supported list is shown text and must stay in step with the versions accepted below. An
  // absent PRETTY_NAME gives an empty name.
  Params params{{"name", get("PRETTY_NAME").value_or("")}, {"supported", "22.04, 24.04, 26.04"}};
  // A missing ID is an empty optional, which compares unequal to "ubuntu" and so reports
  // notUbuntu.
  if (get("ID") != "ubuntu") return result("os", CheckStatus::Fail, "os.notUbuntu", std::move(params));
  auto version = get("VERSION_ID");
  if (version == "22.04" || version == "24.04" || version == "26.04")
    return result("os", CheckStatus::Pass, "os.supported", std::move(params));
  return result("os", CheckStatus::Fail, "os.unsupportedVersion", std::move(params));
}

// Only an exact match after trimming passes; any other machine name, such as armv7l, fails with
// the raw text as a parameter.
CheckResult evaluate_arch(const CommandOutput& out) {
  std::string arch(trim_unicode_space(out.stdout_text));
  bool ok = arch == "x86_64" || arch == "aarch64";
  return result("arch", ok ? CheckStatus::Pass : CheckStatus::Fail, ok ? "arch.supported" : "arch.unsupported",
                {{"arch", arch}});
}

// The first line is the numeric user id, so root passes whatever the sudo line says. Otherwise
// either sudo answer passes, while SUDO_MISSING or a missing second line fails.
CheckResult evaluate_privileges(const CommandOutput& out) {
  auto lines = split_lines(out.stdout_text);
  auto line = [&](std::size_t i) { return i < lines.size() ? trim_unicode_space(lines[i]) : std::string_view(); };
  bool has_second = lines.size() > 1;
  if (!lines.empty() && line(0) == "0") return result("privileges", CheckStatus::Pass, "privileges.root");
  if (has_second && line(1) == "SUDO_NOPASS")
    return result("privileges", CheckStatus::Pass, "privileges.sudoNoPassword");
  if (has_second && line(1) == "SUDO_PASSWORD")
    return result("privileges", CheckStatus::Pass, "privileges.sudoPassword");
  return result("privileges", CheckStatus::Fail, "privileges.none");
}

// In POSIX df -Pk output the second line's fourth column is the available space in KiB. For
// example, 1572864 gives freeGb "1.5", which is below 2097152 KiB (2 GiB) and fails.
CheckResult evaluate_disk(const CommandOutput& out) {
  auto lines = split_lines(out.stdout_text);
  std::optional<std::uint64_t> kib;
  if (lines.size() > 1)
    if (auto word = nth(unicode_words(lines[1]), 3)) kib = read_u64(*word);
  // Unreadable output only warns, so it alone does not block installation.
  if (!kib) return result("disk", CheckStatus::Warn, "disk.unknown");
  Params params{{"freeGb", gib_text(*kib)}, {"minGb", "2.0"}};
  if (*kib < 2097152) return result("disk", CheckStatus::Fail, "disk.low", std::move(params));
  return result("disk", CheckStatus::Pass, "disk.enough", std::move(params));
}

// The line reads "MemTotal: N kB", so word 1 is the KiB count. Below 524288 (512 MiB) fails and
// below 1048576 (1 GiB) warns. For example, 786432 warns with totalGb "0.8".
CheckResult evaluate_memory(const CommandOutput& out) {
  std::optional<std::uint64_t> kib;
  if (auto word = nth(unicode_words(out.stdout_text), 1)) kib = read_u64(*word);
  if (!kib) return result("memory", CheckStatus::Warn, "memory.unknown");
  Params params{{"minMb", "512"}, {"totalGb", gib_text(*kib)}};
  if (*kib < 524288) return result("memory", CheckStatus::Fail, "memory.tooLow", std::move(params));
  if (*kib < 1048576) return result("memory", CheckStatus::Warn, "memory.low", std::move(params));
  return result("memory", CheckStatus::Pass, "memory.enough", std::move(params));
}

// The command prints the process name of PID 1; the trimmed name must be exactly systemd.
CheckResult evaluate_systemd(const CommandOutput& out) {
  std::string init(trim_unicode_space(out.stdout_text));
  if (init == "systemd") return result("systemd", CheckStatus::Pass, "systemd.present");
  return result("systemd", CheckStatus::Fail, "systemd.missing", {{"init", init}});
}

// Anything but ONLINE, including empty output, is only a warning.
CheckResult evaluate_internet(const CommandOutput& out) {
  if (trim_unicode_space(out.stdout_text) == "ONLINE") return result("internet", CheckStatus::Pass, "internet.online");
  return result("internet", CheckStatus::Warn, "internet.offline");
}

// The command prints yes or no, or "unknown" when timedatectl fails; any other text is also
// treated as unknown.
CheckResult evaluate_time(const CommandOutput& out) {
  auto text = trim_unicode_space(out.stdout_text);
  if (text == "yes") return result("time", CheckStatus::Pass, "time.synced");
  if (text == "no") return result("time", CheckStatus::Warn, "time.notSynced");
  return result("time", CheckStatus::Warn, "time.unknown");
}

// The first line is the root filesystem's source device; the model is the first non-empty line
// after it, read from the device tree with NUL bytes removed.
CheckResult evaluate_storage(const CommandOutput& out) {
  auto lines = split_lines(out.stdout_text);
  std::string device = lines.empty() ? "" : std::string(trim_unicode_space(lines[0]));
  std::string model;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    auto t = trim_unicode_space(lines[i]);
    if (!t.empty()) {
      model = std::string(t);
      break;
    }
  }
  // ASCII-only lowering, enough to match "Raspberry" in any letter case.
  std::string lower = model;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // An empty device is shown as an em dash rather than blank.
  Params params{{"device", device.empty() ? "\u2014" : device}, {"model", model}};
  // The SD-card test comes first, so a Raspberry Pi whose root is on an mmcblk partition warns
  // rather than passing.
  if (device.find("mmcblk") != std::string::npos || device.find("/dev/mmc") != std::string::npos)
    return result("storage", CheckStatus::Warn, "storage.sdCard", std::move(params));
  if (lower.find("raspberry") != std::string::npos)
    return result("storage", CheckStatus::Pass, "storage.raspberryPi", std::move(params));
  return result("storage", CheckStatus::Pass, "storage.ok", std::move(params));
}

// These are substring tests, and PRESENT is tested first, so an agent that is present and also
// unfinished reports present. The text ABSENT does not contain PRESENT.
CheckResult evaluate_existing_agent(const CommandOutput& out) {
  if (out.stdout_text.find("PRESENT") != std::string::npos)
    return result("existingAgent", CheckStatus::Warn, "existingAgent.present");
  if (out.stdout_text.find("UNFINISHED") != std::string::npos)
    return result("existingAgent", CheckStatus::Warn, "existingAgent.unfinished");
  return result("existingAgent", CheckStatus::Pass, "existingAgent.absent");
}

// Built once with thread-safe static initialisation, so the returned view stays valid for the
// program's lifetime, as PreflightCheck's string_view requires. The timeout caps the TCP dial at
// six seconds.
std::string_view internet_command() {
  static const std::string command = fmt::format(
      "timeout 6 bash -c '</dev/tcp/{}/443' >/dev/null 2>&1 && echo ONLINE || echo OFFLINE", kInternetProbeHost);
  return command;
}

}  // namespace

// The trailing return covers values outside the three enumerators.
std::string_view check_status_text(CheckStatus s) {
  switch (s) {
    case CheckStatus::Pass: return "pass";
    case CheckStatus::Warn: return "warn";
    case CheckStatus::Fail: return "fail";
  }
  return "fail";
}

// The order here is the report order, and the combined script's sections are matched to these
// checks by index.
std::vector<PreflightCheck> preflight_checks() {
  return {
      {"os", "cat /etc/os-release", evaluate_os},
      {"arch", "uname -m", evaluate_arch},
      {"privileges",
       "id -u; if command -v sudo >/dev/null 2>&1; then sudo -n true 2>/dev/null && echo SUDO_NOPASS || echo "
       "SUDO_PASSWORD; else echo SUDO_MISSING; fi",
       evaluate_privileges},
      {"disk", "df -Pk /", evaluate_disk},
      {"memory", "grep MemTotal /proc/meminfo", evaluate_memory},
      {"systemd", "ps -p 1 -o comm=", evaluate_systemd},
      {"internet", internet_command(), evaluate_internet},
      {"time", "timedatectl show -p NTPSynchronized --value 2>/dev/null || echo unknown", evaluate_time},
      {"storage",
       "d=$(findmnt -no SOURCE / 2>/dev/null); [ -n \"$d\" ] || d=$(df -P / 2>/dev/null | awk 'NR==2 {print $1}'); "
       "echo \"$d\"; cat /sys/firmware/devicetree/base/model 2>/dev/null | tr -d '\\0'; echo",
       evaluate_storage},
      {"existingAgent",
       "if [ -e /opt/quorvel/quorvel-agent ]; then echo PRESENT; else echo ABSENT; fi; test -e "
       "/var/lib/quorvel/install && echo UNFINISHED || true",
       evaluate_existing_agent},
  };
}

}  // namespace qv
