// The preflight's splitter on any server output. No marker line may end up in
// a check's text, and the texts and statuses it gives, printed again the way
// the combined script prints them, must split into the same statuses.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/utf8.hpp"
#include "preflight/preflight.hpp"
#include "preflight/reading.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto sections = qv::split_preflight_output(std::string_view(reinterpret_cast<const char*>(data), size));
  std::string again;
  for (const auto& section : sections) {
    if (!section.text.empty() && section.text.back() != '\n') std::abort();
    for (std::string_view line : qv::split_lines(section.text))
      if (qv::trim_unicode_space(line).starts_with(qv::kPreflightMarker)) std::abort();
    again += section.text;
    again += qv::kPreflightMarker;
    if (section.status) again += std::to_string(*section.status);
    again += '\n';
  }
  const auto resplit = qv::split_preflight_output(again);
  if (resplit.size() != sections.size()) std::abort();
  for (std::size_t i = 0; i < sections.size(); ++i)
    if (resplit[i].status != sections[i].status) std::abort();
  return 0;
}
