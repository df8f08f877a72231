// Preflight: the combined script and its cutting, every check's reading of
// server output, and the report's JSON.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "json/writer.hpp"
#include "preflight/preflight.hpp"
#include "preflight/reading.hpp"

namespace qv {
namespace {

// Finds a check by id in a list built once on first use. An unknown id throws, so a mistyped id
// fails the test loudly.
const PreflightCheck& check(std::string_view id) {
  static const auto checks = preflight_checks();
  for (const auto& c : checks)
    if (c.id == id) return c;
  throw std::runtime_error("no check");
}

// Feeds stdout to a check with empty stderr and exit status 0.
// EvaluationsIgnoreStandardErrorAndStatus shows neither of those affects the result.
CheckResult eval(std::string_view id, std::string out) {
  return check(id).evaluate(CommandOutput{std::move(out), {}, 0});
}

// Wraps one result in a report so its JSON comes from the same serialiser as a full report, then
// returns the first check entry.
std::string result_json(const CheckResult& r) {
  PreflightReport rep{{r}, true};
  return json::to_compact(preflight_report_json(rep)["checks"][0]);
}

TEST(Preflight, ChecksInReportOrder) {
  std::vector<std::string_view> ids;
  for (const auto& c : preflight_checks()) ids.push_back(c.id);
  EXPECT_EQ(ids, (std::vector<std::string_view>{"os", "arch", "privileges", "disk", "memory", "systemd", "internet",
                                                "time", "storage", "existingAgent"}));
  // The internet command must name the probe host and port 443 inside /dev/tcp, directly followed
  // by a closing single quote.
  EXPECT_NE(check("internet").command.find(std::string("/dev/tcp/") + std::string(kInternetProbeHost) + "/443'"),
            std::string_view::npos);
}

// The script run by a real local shell cuts into one section per command, each
// with the command's own exit status, whatever the command printed.
TEST(Preflight, CombinedScriptRunByShellCutsIntoSections) {
  // a lacks a final newline and b ends with status 1. c prints a fake marker only to /dev/null,
  // writes to stderr, sets a variable called exit_status and ends with a subshell exiting 7. d
  // prints nothing.
  std::vector<PreflightCheck> checks{
      {"a", "printf 'no newline at end'", nullptr},
      {"b", "echo two; false", nullptr},
      {"c", "printf '  @@quorvel-check:x\\n' >/dev/null; echo three; echo err >&2; exit_status=7; (exit 7)", nullptr},
      {"d", "true", nullptr},
  };
  std::string script = combined_preflight_script(checks);
  auto lines = split_lines(script);
  // Four commands give eight lines, each command followed by a marker line that prints a newline,
  // the marker and $?. $? is read straight after the command.
  ASSERT_EQ(lines.size(), 8u);
  for (std::size_t i = 1; i < lines.size(); i += 2) {
    EXPECT_EQ(lines[i], "printf '\\n@@quorvel-check:%s\\n' \"$?\"");
    EXPECT_EQ(lines[i].size(), 36u);
  }
  std::string path = ::testing::TempDir() + "/preflight_script.sh";
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "w"), std::fclose);
  std::fputs(script.c_str(), f.get());
  f.reset();
  // stderr is discarded so only stdout forms sections; pclose is the deleter for the popen stream.
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(("bash " + path + " 2>/dev/null").c_str(), "r"), pclose);
  std::string out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p.get())) > 0;) out.append(buf, n);
  auto sections = split_preflight_output(out);
  // Each section ends with the newline the marker line prints first. "no newline at end" thus
  // gains "\n", "two\n" becomes "two\n\n" with false's status 1, and d's section is just "\n". c's
  // 7 comes from the subshell, not from the variable.
  EXPECT_EQ(sections,
            (std::vector<PreflightSection>{{"no newline at end\n", 0}, {"two\n\n", 1}, {"three\n\n", 7}, {"\n", 0}}));
}

// CRLF becomes LF, and blanks may surround the marker and its number. A leading + is accepted, and
// statuses run up to 4294967295. Larger, non-numeric, negative or empty values give no status.
// Text after the last marker is dropped, and a marker must begin its line, after blanks only.
TEST(Preflight, SplitTable) {
  struct Case {
    std::string output;
    std::vector<PreflightSection> sections;
  };
  const Case cases[] = {
      {"", {}},
      {"x86_64\n\n@@quorvel-check:0\n", {{"x86_64\n\n", 0}}},
      {"a\r\n\r\n@@quorvel-check:3\r\n", {{"a\n\n", 3}}},
      {" \t@@quorvel-check: 12 \n", {{"", 12}}},  // blanks around the marker and the number
      {"@@quorvel-check:+5\n", {{"", 5}}},
      {"@@quorvel-check:4294967295\n", {{"", 4294967295u}}},
      {"@@quorvel-check:4294967296\n", {{"", std::nullopt}}},
      {"@@quorvel-check:abc\n", {{"", std::nullopt}}},
      {"@@quorvel-check:-1\n", {{"", std::nullopt}}},
      {"@@quorvel-check:\n", {{"", std::nullopt}}},
      {"@@quorvel-check", {}},  // shorter than the marker: ordinary text, dropped at the end
      {"  kept  \n@@quorvel-check:0\nafter the last marker\n", {{"  kept  \n", 0}}},
      {"one\n@@quorvel-check:0\ntwo\n@@quorvel-check:1", {{"one\n", 0}, {"two\n", 1}}},
      {"x @@quorvel-check:0\n", {}},  // not at the start of the line
  };
  for (const auto& c : cases) EXPECT_EQ(split_preflight_output(c.output), c.sections) << c.output;
}

// Each case compares the whole compact JSON, so key order (id, status, messageKey, params) is
// checked too.
TEST(Preflight, Evaluations) {
  struct Case {
    std::string id;
    std::string output;
    std::string json;
  };
  // Every os result carries the supported list, pass or fail.
  const std::string supported = R"("supported":"22.04, 24.04, 26.04")";
  // For os, the ID must match case-sensitively and VERSION_ID must be in the list; the name is
  // PRETTY_NAME, or empty. Disk reads the Available column of the second line in 1024-byte blocks,
  // and 2097152 is the 2 GiB minimum. Memory fails below 524288 kB, warns below 1048576 kB and
  // passes above. Sizes show one decimal with exact halves going to the even digit: 786432 is 0.75
  // and gives "0.8", while 1310720 is 1.25 and gives "1.2". 2097151 passes too, but only just
  // short of 2.0, as "2.0".
  const Case cases[] = {
      {"os", "PRETTY_NAME=\"Ubuntu 24.04.1 LTS\"\nID=ubuntu\nVERSION_ID=\"24.04\"\n",
       R"({"id":"os","status":"pass","messageKey":"os.supported","params":{"name":"Ubuntu 24.04.1 LTS",)" + supported +
           "}}"},
      {"os", "PRETTY_NAME=\"Ubuntu 20.04.6 LTS\"\nID=ubuntu\nVERSION_ID=\"20.04\"\n",
       R"({"id":"os","status":"fail","messageKey":"os.unsupportedVersion","params":{"name":"Ubuntu 20.04.6 LTS",)" +
           supported + "}}"},
      {"os", "ID=ubuntu\n",
       R"({"id":"os","status":"fail","messageKey":"os.unsupportedVersion","params":{"name":"",)" + supported + "}}"},
      {"os", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\nVERSION_ID=\"12\"\n",
       R"j({"id":"os","status":"fail","messageKey":"os.notUbuntu","params":{"name":"Debian GNU/Linux 12 (bookworm)",)j" +
           supported + "}}"},
      {"os", "ID=Ubuntu\nVERSION_ID=24.04\n",
       R"({"id":"os","status":"fail","messageKey":"os.notUbuntu","params":{"name":"",)" + supported + "}}"},
      {"os", "no pairs here\n",
       R"({"id":"os","status":"fail","messageKey":"os.notUbuntu","params":{"name":"",)" + supported + "}}"},
      // Later keys replace earlier ones; blanks and quotes around values go; a value may hold "=".
      {"os", "ID=debian\n  ID = \"\"ubuntu\"\"  \nVERSION_ID=22.04\nPRETTY_NAME=a=b\n",
       R"({"id":"os","status":"pass","messageKey":"os.supported","params":{"name":"a=b",)" + supported + "}}"},
      // A name from the server is data, carried as it is.
      {"os", "ID=ubuntu\nVERSION_ID=26.04\nPRETTY_NAME=\"<b>x</b> \\\"q\\\"\"\n",
       R"({"id":"os","status":"pass","messageKey":"os.supported","params":{"name":"<b>x</b> \\\"q\\",)" + supported +
           "}}"},

      {"arch", "x86_64\n\n",
       R"({"id":"arch","status":"pass","messageKey":"arch.supported","params":{"arch":"x86_64"}})"},
      {"arch", "aarch64", R"({"id":"arch","status":"pass","messageKey":"arch.supported","params":{"arch":"aarch64"}})"},
      {"arch", "arm64\n", R"({"id":"arch","status":"fail","messageKey":"arch.unsupported","params":{"arch":"arm64"}})"},
      {"arch", "armv7l\n",
       R"({"id":"arch","status":"fail","messageKey":"arch.unsupported","params":{"arch":"armv7l"}})"},
      {"arch", "", R"({"id":"arch","status":"fail","messageKey":"arch.unsupported","params":{"arch":""}})"},

      {"privileges", "0\nSUDO_MISSING\n",
       R"({"id":"privileges","status":"pass","messageKey":"privileges.root","params":{}})"},
      {"privileges", " 0 \n", R"({"id":"privileges","status":"pass","messageKey":"privileges.root","params":{}})"},
      {"privileges", "1000\nSUDO_NOPASS\n",
       R"({"id":"privileges","status":"pass","messageKey":"privileges.sudoNoPassword","params":{}})"},
      {"privileges", "1000\n SUDO_PASSWORD\r\n",
       R"({"id":"privileges","status":"pass","messageKey":"privileges.sudoPassword","params":{}})"},
      {"privileges", "1000\nSUDO_MISSING\n",
       R"({"id":"privileges","status":"fail","messageKey":"privileges.none","params":{}})"},
      {"privileges", "", R"({"id":"privileges","status":"fail","messageKey":"privileges.none","params":{}})"},
      {"privileges", "SUDO_NOPASS\n",
       R"({"id":"privileges","status":"fail","messageKey":"privileges.none","params":{}})"},

      {"disk", "Filesystem 1024-blocks Used Available Capacity Mounted on\n/dev/vda1 100 10 2097151 1% /\n",
       R"({"id":"disk","status":"fail","messageKey":"disk.low","params":{"freeGb":"2.0","minGb":"2.0"}})"},
      {"disk", "h\n/dev/vda1 100 10 2097152 1% /\n",
       R"({"id":"disk","status":"pass","messageKey":"disk.enough","params":{"freeGb":"2.0","minGb":"2.0"}})"},
      {"disk", "h\n/dev/vda1 100 10 786432 1% /\n",
       R"({"id":"disk","status":"fail","messageKey":"disk.low","params":{"freeGb":"0.8","minGb":"2.0"}})"},
      {"disk", "h\n/dev/vda1\t100   10 +52428800 1% /\n",
       R"({"id":"disk","status":"pass","messageKey":"disk.enough","params":{"freeGb":"50.0","minGb":"2.0"}})"},
      {"disk", "Filesystem 1024-blocks Used Available Capacity Mounted on\n",
       R"({"id":"disk","status":"warn","messageKey":"disk.unknown","params":{}})"},
      {"disk", "h\n/dev/vda1 100 10 -5 1% /\n",
       R"({"id":"disk","status":"warn","messageKey":"disk.unknown","params":{}})"},
      {"disk", "h\n/dev/vda1 100 10 99999999999999999999 1% /\n",
       R"({"id":"disk","status":"warn","messageKey":"disk.unknown","params":{}})"},
      {"disk", "h\n/dev/vda1 100 10\n", R"({"id":"disk","status":"warn","messageKey":"disk.unknown","params":{}})"},

      {"memory", "MemTotal:         524287 kB\n",
       R"({"id":"memory","status":"fail","messageKey":"memory.tooLow","params":{"minMb":"512","totalGb":"0.5"}})"},
      {"memory", "MemTotal: 524288 kB\n",
       R"({"id":"memory","status":"warn","messageKey":"memory.low","params":{"minMb":"512","totalGb":"0.5"}})"},
      {"memory", "MemTotal: 943718 kB\n",
       R"({"id":"memory","status":"warn","messageKey":"memory.low","params":{"minMb":"512","totalGb":"0.9"}})"},
      {"memory", "MemTotal: 1048576 kB\n",
       R"({"id":"memory","status":"pass","messageKey":"memory.enough","params":{"minMb":"512","totalGb":"1.0"}})"},
      {"memory", "MemTotal: 1310720 kB\n",
       R"({"id":"memory","status":"pass","messageKey":"memory.enough","params":{"minMb":"512","totalGb":"1.2"}})"},
      {"memory", "MemTotal: 1835008 kB\n",
       R"({"id":"memory","status":"pass","messageKey":"memory.enough","params":{"minMb":"512","totalGb":"1.8"}})"},
      {"memory", "MemTotal:\n", R"({"id":"memory","status":"warn","messageKey":"memory.unknown","params":{}})"},
      {"memory", "MemTotal: 8GB\n", R"({"id":"memory","status":"warn","messageKey":"memory.unknown","params":{}})"},

      {"systemd", "systemd\n", R"({"id":"systemd","status":"pass","messageKey":"systemd.present","params":{}})"},
      {"systemd", "init\n",
       R"({"id":"systemd","status":"fail","messageKey":"systemd.missing","params":{"init":"init"}})"},
      {"systemd", "", R"({"id":"systemd","status":"fail","messageKey":"systemd.missing","params":{"init":""}})"},
      {"systemd", "Systemd",
       R"({"id":"systemd","status":"fail","messageKey":"systemd.missing","params":{"init":"Systemd"}})"},

      {"internet", "ONLINE\n", R"({"id":"internet","status":"pass","messageKey":"internet.online","params":{}})"},
      {"internet", "OFFLINE\n", R"({"id":"internet","status":"warn","messageKey":"internet.offline","params":{}})"},
      {"internet", "", R"({"id":"internet","status":"warn","messageKey":"internet.offline","params":{}})"},

      {"time", "yes\n", R"({"id":"time","status":"pass","messageKey":"time.synced","params":{}})"},
      {"time", "no\n", R"({"id":"time","status":"warn","messageKey":"time.notSynced","params":{}})"},
      {"time", "unknown\n", R"({"id":"time","status":"warn","messageKey":"time.unknown","params":{}})"},
      {"time", "Yes\n", R"({"id":"time","status":"warn","messageKey":"time.unknown","params":{}})"},

      {"storage", "/dev/mmcblk0p2\nRaspberry Pi 4 Model B Rev 1.4\n\n",
       R"({"id":"storage","status":"warn","messageKey":"storage.sdCard","params":{"device":"/dev/mmcblk0p2","model":"Raspberry Pi 4 Model B Rev 1.4"}})"},
      {"storage", "/dev/mmc0\n\n",
       R"({"id":"storage","status":"warn","messageKey":"storage.sdCard","params":{"device":"/dev/mmc0","model":""}})"},
      {"storage", "/dev/sda2\n\n  \n RASPBERRY pi 5 \n",
       R"({"id":"storage","status":"pass","messageKey":"storage.raspberryPi","params":{"device":"/dev/sda2","model":"RASPBERRY pi 5"}})"},
      {"storage", "/dev/vda1\n\n",
       R"({"id":"storage","status":"pass","messageKey":"storage.ok","params":{"device":"/dev/vda1","model":""}})"},
      {"storage", "\n\n",
       R"({"id":"storage","status":"pass","messageKey":"storage.ok","params":{"device":"—","model":""}})"},
      {"storage", "",
       R"({"id":"storage","status":"pass","messageKey":"storage.ok","params":{"device":"—","model":""}})"},

      {"existingAgent", "ABSENT\n",
       R"({"id":"existingAgent","status":"pass","messageKey":"existingAgent.absent","params":{}})"},
      {"existingAgent", "ABSENT\nUNFINISHED\n",
       R"({"id":"existingAgent","status":"warn","messageKey":"existingAgent.unfinished","params":{}})"},
      {"existingAgent", "PRESENT\nUNFINISHED\n",
       R"({"id":"existingAgent","status":"warn","messageKey":"existingAgent.present","params":{}})"},
      {"existingAgent", "",
       R"({"id":"existingAgent","status":"pass","messageKey":"existingAgent.absent","params":{}})"},
  };
  // Privileges pass on uid 0 whatever the sudo line says; otherwise the sudo marker decides, and a
  // missing uid fails. A storage device under /dev/mmc warns even when a model is present, and an
  // empty device shows "—". In existingAgent PRESENT outranks UNFINISHED. arch, systemd, internet
  // and time values are matched with case.
  for (const auto& c : cases) EXPECT_EQ(result_json(eval(c.id, c.output)), c.json) << c.id << ": " << c.output;
}

TEST(Preflight, EvaluationsIgnoreStandardErrorAndStatus) {
  // stderr saying "yes" and status 1 are both ignored; stdout "no" alone decides.
  auto r = check("time").evaluate(CommandOutput{"no\n", "yes", 1});
  EXPECT_EQ(r.message_key, "time.notSynced");
}

TEST(Preflight, ReportJsonAndCanInstall) {
  // canInstall is copied from the report as built (true here), alongside the two warning entries
  // in order.
  PreflightReport warn_only{{eval("internet", "OFFLINE"), eval("time", "no")}, true};
  EXPECT_EQ(json::to_compact(preflight_report_json(warn_only)),
            R"({"checks":[{"id":"internet","status":"warn","messageKey":"internet.offline","params":{}},)"
            R"({"id":"time","status":"warn","messageKey":"time.notSynced","params":{}}],"canInstall":true})");
}

}  // namespace
}  // namespace qv
