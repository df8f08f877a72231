#pragma once
// Notification histories for tests and benchmarks.
#include <fstream>
#include <iterator>
#include <string>

#include "notification_cards/document.hpp"
#include "support/files.hpp"

namespace qv::test {

inline notification_cards::Notice notice(
    std::string id, notification_cards::NoticeChannel channel = notification_cards::NoticeChannel::External) {
  notification_cards::Notice n;
  n.id = std::move(id);
  n.title = "Title of " + n.id;
  n.body = "Body of " + n.id;
  n.channel = channel;
  return n;
}

// A valid document whose encoded form is exactly `bytes` long (bytes >= 200).
inline notification_cards::Document document_of_size(std::size_t bytes, char fill = 'x') {
  using namespace notification_cards;
  Document d;
  for (int i = 0; encode_document(d).size() < bytes; ++i) {
    auto n = notice("n" + std::to_string(i));
    n.body = std::string(16000, fill);
    d.history.push_back(std::move(n));
  }
  // Trim the last body until the text fits exactly.
  auto& last = *d.history.back().body;
  std::size_t over = encode_document(d).size() - bytes;
  if (over <= last.size()) {
    last.resize(last.size() - over);
  } else {
    // The last notice's frame alone is too much: grow the one before instead.
    d.history.pop_back();
    auto& prev = *d.history.back().body;
    prev.append(bytes - encode_document(d).size(), fill);
  }
  return d;
}

inline void write_all(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

}  // namespace qv::test
