#pragma once
// The notification history: its records, the strict reading of its JSON, the
// rules every stored document passes, and its one compact written form.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"
#include "notification_cards/errors.hpp"

namespace qv::notification_cards {

enum class NoticeKind : std::uint8_t { Info, Success, Warning, Error, Operation };
enum class NoticeStatus : std::uint8_t { Running, Completed, Failed, Cancelled, Interrupted };
enum class NoticeChannel : std::uint8_t { InApp, External, None };

struct Repeat {
  std::uint64_t count = 1;
  std::uint64_t last_at = 0;
  bool operator==(const Repeat&) const = default;
};

struct Notice {
  std::optional<Repeat> repeat;
  std::string id;
  std::string title;
  std::optional<std::string> body;
  NoticeKind kind = NoticeKind::Info;
  NoticeStatus status = NoticeStatus::Completed;
  NoticeChannel channel = NoticeChannel::InApp;
  std::optional<double> progress;
  std::optional<double> duration;
  std::optional<bool> cancellable;
  std::optional<bool> actionable;
  bool read = false;
  bool operator==(const Notice&) const = default;
};

struct Document {
  std::uint32_t version = 1;
  bool dnd = false;
  std::vector<Notice> history;
  bool operator==(const Document&) const = default;
};

struct LoadedHistory {
  std::uint64_t revision = 0;
  Document document;
};

// The cap on "history.json" and on an encoded document, in bytes.
inline constexpr std::size_t kMaxHistoryBytes = 1'048'576;
inline constexpr std::size_t kMaxNotices = 1000;

// Version 1, do-not-disturb off, no notices.
Document empty_document();

// Reads a parsed value as a document (objects or positional arrays); the
// rules of `validate_document` are not applied here.
std::expected<Document, NoticeError> read_document(const Json& value);
std::expected<void, NoticeError> validate_document(const Document& document);

// The compact text stored in "history.json".
std::string encode_document(const Document& document);
// The same form as a JSON value, for answers and events.
Json notice_json(const Notice& notice);
Json document_json(const Document& document);
Json loaded_history_json(const LoadedHistory& loaded);

// Reads "history.json" once at start; never writes. A missing file is the
// empty document; running operations come back interrupted and unread.
// any thread
std::expected<Document, NoticeError> load_history(const std::filesystem::path& path);

bool find_notice(const std::vector<Notice>& history, std::string_view id);
std::set<std::string, std::less<>> delivered_ids(const std::vector<Notice>& history);

// Blank: nothing but Unicode White_Space characters.
bool is_blank(std::string_view text);
// The shortest text that reads back as `value`, "50.0" for integral values,
// exponent form below 0.00001 and from 1e16.
std::string format_float(double value);

}  // namespace qv::notification_cards
