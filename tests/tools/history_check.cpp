// history-check: reads one JSON text per line, each a history document as a
// page would send it to "save", and prints for each the notification plug-in's
// verdict: "ok" or the failure it would answer.
#include <iostream>
#include <string>

#include "json/strict_reader.hpp"
#include "notification_cards/document.hpp"

int main() {
  namespace nc = qv::notification_cards;
  std::string line;
  while (std::getline(std::cin, line)) {
    auto value = qv::json::parse_strict(line);
    if (!value) {
      std::cout << "unreadable: " << value.error().text() << "\n";
      continue;
    }
    auto document = nc::read_document(*value);
    if (!document) {
      std::cout << "notADocument\n";
      continue;
    }
    if (auto ok = nc::validate_document(*document); !ok) {
      std::cout << nc::error_text(ok.error()) << "\n";
      continue;
    }
    std::cout << (nc::encode_document(*document).size() > nc::kMaxHistoryBytes ? "invalidHistory" : "ok") << "\n";
  }
  std::cout.flush();
  return 0;
}
