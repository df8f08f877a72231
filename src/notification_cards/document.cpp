/*
 * Reads, checks and writes the stored notification history: a version, a do-not-disturb flag and a
 * list of notices. load_history reads the capped file and parses it strictly. It maps the result
 * to a Document with read_document, which checks shape and types only, then checks values with
 * validate_document and turns notices stored as running into interrupted, unread ones. Each record
 * may come as an object with known keys or as an array in key order. encode_document writes the
 * stored text by hand, while notice_json and document_json build Json values with the same keys in
 * the same order.
 */
#include "notification_cards/document.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <initializer_list>
#include <system_error>

#include "base/hex.hpp"
#include "base/utf8.hpp"
#include "json/strict_reader.hpp"
#include "state/file_helpers.hpp"

namespace qv::notification_cards {

namespace {

// Position in each list is the enum value: read_enum returns the index and the writers index back
// by casting the enum, so the order must match the enums.
constexpr std::array<std::string_view, 5> kKindNames{"info", "success", "warning", "error", "operation"};
constexpr std::array<std::string_view, 5> kStatusNames{"running", "completed", "failed", "cancelled", "interrupted"};
constexpr std::array<std::string_view, 3> kChannelNames{"in-app", "external", "none"};

// Field order: the position in the array form, and the index into record_members' result that
// read_notice uses.
constexpr std::array<std::string_view, 12> kNoticeKeys{"repeat",   "id",          "title",      "body",
                                                       "kind",     "status",      "channel",    "progress",
                                                       "duration", "cancellable", "actionable", "read"};
constexpr std::array<std::string_view, 2> kRepeatKeys{"count", "lastAt"};
constexpr std::array<std::string_view, 3> kDocumentKeys{"version", "dnd", "history"};

// One record in either accepted form: members come by key or by position.
// Null pointers stand for missing members.
template <std::size_t N>
std::optional<std::array<const Json*, N>> record_members(const Json& v, const std::array<std::string_view, N>& keys) {
  // Starts all null, so a key the object lacks stays null.
  std::array<const Json*, N> out{};
  if (v.is_array()) {
    // The array form must have exactly N items, e.g. 12 for a notice.
    if (v.size() != N) return std::nullopt;
    for (std::size_t i = 0; i < N; ++i) out[i] = &v[i];
    return out;
  }
  if (!v.is_object()) return std::nullopt;
  for (const auto& [key, value] : v.items()) {
    std::size_t i = 0;
    while (i < N && keys[i] != key) ++i;
    // Any unknown key rejects the whole record.
    if (i == N) return std::nullopt;
    out[i] = &value;
  }
  return out;
}

// A null member counts as missing.
bool absent(const Json* p) { return !p || p->is_null(); }

// Nullopt for a missing, negative or non-integer value, or one above `max`; e.g. 5000000000 with
// max UINT32_MAX fails.
std::optional<std::uint64_t> read_unsigned(const Json* p, std::uint64_t max) {
  if (!p) return std::nullopt;
  std::uint64_t u;
  if (p->is_number_unsigned()) u = p->get<std::uint64_t>();
  else if (p->is_number_integer() && p->get<std::int64_t>() >= 0)
    u = static_cast<std::uint64_t>(p->get<std::int64_t>());
  else return std::nullopt;
  if (u > max) return std::nullopt;
  return u;
}

template <std::size_t N>
std::optional<std::uint8_t> read_enum(const Json* p, const std::array<std::string_view, N>& names) {
  if (!p) return std::nullopt;
  const std::string* name = nullptr;
  if (p->is_string()) {
    name = p->get_ptr<const std::string*>();
  } else if (p->is_object() && p->size() == 1 && p->begin().value().is_null()) {
    name = &p->begin().key();
  } else {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == *name) return static_cast<std::uint8_t>(i);
  return std::nullopt;
}

// A field reader that remembers the first fault.
struct Reader {
  // Cleared by the first fault; later reads still run on default values, and the caller checks ok
  // once at the end.
  bool ok = true;

  std::string text(const Json* p) {
    if (!p || !p->is_string()) return fail<std::string>();
    return p->get<std::string>();
  }
  std::optional<std::string> optional_text(const Json* p) {
    if (absent(p)) return std::nullopt;
    if (!p->is_string()) return fail<std::optional<std::string>>();
    return p->get<std::string>();
  }
  bool boolean(const Json* p) {
    if (!p || !p->is_boolean()) return fail<bool>();
    return p->get<bool>();
  }
  std::optional<bool> optional_boolean(const Json* p) {
    if (absent(p)) return std::nullopt;
    if (!p->is_boolean()) return fail<std::optional<bool>>();
    return p->get<bool>();
  }
  std::optional<double> optional_float(const Json* p) {
    if (absent(p)) return std::nullopt;
    if (!p->is_number()) return fail<std::optional<double>>();
    return p->get<double>();
  }
  std::uint64_t unsigned_int(const Json* p, std::uint64_t max) {
    auto u = read_unsigned(p, max);
    if (!u) return fail<std::uint64_t>();
    return *u;
  }
  template <class E, std::size_t N>
  E enumeration(const Json* p, const std::array<std::string_view, N>& names) {
    auto i = read_enum(p, names);
    if (!i) return fail<E>();
    return static_cast<E>(*i);
  }
  // Returns a default T so reading can go on after a fault.
  template <class T>
  T fail() {
    ok = false;
    return T{};
  }
};

std::optional<Repeat> read_repeat(const Json* p, Reader& r) {
  if (absent(p)) return std::nullopt;
  auto m = record_members(*p, kRepeatKeys);
  // A present repeat that isn't a well-formed two-field record is a fault, unlike an absent or
  // null one.
  if (!m) return r.fail<std::optional<Repeat>>();
  Repeat out;
  // Full 64-bit range here; valid_notice narrows it.
  out.count = r.unsigned_int((*m)[0], UINT64_MAX);
  out.last_at = r.unsigned_int((*m)[1], UINT64_MAX);
  return out;
}

std::optional<Notice> read_notice(const Json& v) {
  auto m = record_members(v, kNoticeKeys);
  if (!m) return std::nullopt;
  const auto& f = *m;
  Reader r;
  Notice n;
  n.repeat = read_repeat(f[0], r);
  n.id = r.text(f[1]);
  n.title = r.text(f[2]);
  n.body = r.optional_text(f[3]);
  n.kind = r.enumeration<NoticeKind>(f[4], kKindNames);
  n.status = r.enumeration<NoticeStatus>(f[5], kStatusNames);
  n.channel = r.enumeration<NoticeChannel>(f[6], kChannelNames);
  n.progress = r.optional_float(f[7]);
  n.duration = r.optional_float(f[8]);
  n.cancellable = r.optional_boolean(f[9]);
  n.actionable = r.optional_boolean(f[10]);
  n.read = r.boolean(f[11]);
  // Types only; value ranges are left to validate_document.
  if (!r.ok) return std::nullopt;
  return n;
}

bool valid_notice(const Notice& n) {
  if (n.repeat) {
    // Operations never repeat; count runs from 1 to 9007199254740991 (2^53 − 1), and lastAt has
    // its own upper bound.
    if (n.kind == NoticeKind::Operation) return false;
    if (n.repeat->count < 1 || n.repeat->count > 9'007'199'254'740'991ULL) return false;
    if (n.repeat->last_at > 8'640'000'000'000'000ULL) return false;
  }
  // Sizes are in bytes, not characters.
  if (is_blank(n.id) || n.id.size() > 256) return false;
  return true;
}

bool valid_rest(const Notice& n) {
  if (is_blank(n.title) || n.title.size() > 4096) return false;
  if (n.body && n.body->size() > 16384) return false;
  // Finite, from 0 to 100; duration from 0 to 2147483647 (INT32_MAX).
  if (n.progress && !(std::isfinite(*n.progress) && *n.progress >= 0 && *n.progress <= 100)) return false;
  if (n.duration && !(std::isfinite(*n.duration) && *n.duration >= 0 && *n.duration <= 2147483647.0)) return false;
  // Non-operation notices carry no progress and a fixed status: error kinds must be failed and the
  // rest completed, so a warning stored as running is refused.
  if (n.kind != NoticeKind::Operation) {
    if (n.progress) return false;
    auto want = n.kind == NoticeKind::Error ? NoticeStatus::Failed : NoticeStatus::Completed;
    if (n.status != want) return false;
  }
  return true;
}

// Escape table: the control bytes below 0x20 plus quote and backslash; bytes from 0x80 up pass
// through, so UTF-8 is copied unchanged.
constexpr auto kEscaped = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = true;
  t['"'] = t['\\'] = true;
  return t;
}();

bool needs_escape(unsigned char c) { return kEscaped[c]; }

void put_string(std::string& out, std::string_view s) {
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    // Copy the run up to the next character that needs an escape in one go.
    std::size_t run = i;
    while (run < s.size() && !needs_escape(static_cast<unsigned char>(s[run]))) ++run;
    out.append(s, i, run - i);
    if (run == s.size()) break;
    auto c = static_cast<unsigned char>(s[run]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case 0x08: out += "\\b"; break;
      case 0x09: out += "\\t"; break;
      case 0x0A: out += "\\n"; break;
      case 0x0C: out += "\\f"; break;
      case 0x0D: out += "\\r"; break;
      default:
        out += "\\u00";
        out += hex_digit(c >> 4);
        out += hex_digit(c);
    }
    // Resume just past the escaped byte.
    i = run + 1;
  }
  out += '"';
}

void put_optional_float(std::string& out, const std::optional<double>& v) {
  // Non-finite values are written as null, the same as absent ones.
  if (v && std::isfinite(*v)) out += format_float(*v);
  else out += "null";
}

void put_optional_bool(std::string& out, const std::optional<bool>& v) { out += !v ? "null" : *v ? "true" : "false"; }

void put_notice(std::string& out, const Notice& n) {
  out += '{';
  // Written only when present, and first, in the same order as kNoticeKeys.
  if (n.repeat) {
    out += "\"repeat\":{\"count\":" + std::to_string(n.repeat->count) +
           ",\"lastAt\":" + std::to_string(n.repeat->last_at) + "},";
  }
  out += "\"id\":";
  put_string(out, n.id);
  out += ",\"title\":";
  put_string(out, n.title);
  out += ",\"body\":";
  if (n.body) put_string(out, *n.body);
  else out += "null";
  out += ",\"kind\":";
  put_string(out, kKindNames[static_cast<std::size_t>(n.kind)]);
  out += ",\"status\":";
  put_string(out, kStatusNames[static_cast<std::size_t>(n.status)]);
  out += ",\"channel\":";
  put_string(out, kChannelNames[static_cast<std::size_t>(n.channel)]);
  out += ",\"progress\":";
  put_optional_float(out, n.progress);
  out += ",\"duration\":";
  put_optional_float(out, n.duration);
  out += ",\"cancellable\":";
  put_optional_bool(out, n.cancellable);
  out += ",\"actionable\":";
  put_optional_bool(out, n.actionable);
  out += ",\"read\":";
  out += n.read ? "true" : "false";
  out += '}';
}

// Same rule as put_optional_float: a non-finite value becomes null.
Json optional_json(const std::optional<double>& v) { return v && std::isfinite(*v) ? Json(*v) : Json(nullptr); }
Json optional_json(const std::optional<bool>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

Document empty_document() { return Document{}; }

std::expected<Document, NoticeError> read_document(const Json& value) {
  auto m = record_members(value, kDocumentKeys);
  // Every shape or type fault maps to InvalidHistory; no detail is kept.
  if (!m) return std::unexpected(NoticeError::InvalidHistory);
  Reader r;
  Document d;
  // Bounded by UINT32_MAX while reading, so the cast can't truncate.
  d.version = static_cast<std::uint32_t>(r.unsigned_int((*m)[0], UINT32_MAX));
  d.dnd = r.boolean((*m)[1]);
  const Json* history = (*m)[2];
  // history is required and must be an array; its items are read one by one, stopping at the first
  // bad notice.
  if (!r.ok || !history || !history->is_array()) return std::unexpected(NoticeError::InvalidHistory);
  d.history.reserve(history->size());
  for (const auto& item : *history) {
    auto n = read_notice(item);
    if (!n) return std::unexpected(NoticeError::InvalidHistory);
    d.history.push_back(std::move(*n));
  }
  return d;
}

std::expected<void, NoticeError> validate_document(const Document& d) {
  // Only version 1 is accepted, with at most kMaxNotices notices.
  if (d.version != 1 || d.history.size() > kMaxNotices) return std::unexpected(NoticeError::InvalidHistory);
  // Views into d.history's ids; they stay valid because d isn't changed during the loop.
  std::set<std::string_view> seen;
  for (const auto& n : d.history) {
    // A repeated id rejects the whole document.
    if (!valid_notice(n) || !seen.insert(n.id).second || !valid_rest(n))
      return std::unexpected(NoticeError::InvalidHistory);
  }
  return {};
}

std::string encode_document(const Document& d) {
  // Written by hand: the stored form fixes its float text, which no JSON writer here produces.
  std::size_t estimate = 64;
  // Rough size: 256 bytes per notice for keys and numbers plus its text lengths; escapes can
  // exceed it, and then the string just grows.
  for (const auto& n : d.history) estimate += 256 + n.id.size() + n.title.size() + (n.body ? n.body->size() : 0);
  std::string out;
  out.reserve(estimate);
  out += "{\"version\":" + std::to_string(d.version) + ",\"dnd\":" + (d.dnd ? "true" : "false") + ",\"history\":[";
  for (std::size_t i = 0; i < d.history.size(); ++i) {
    if (i) out += ',';
    put_notice(out, d.history[i]);
  }
  out += "]}";
  return out;
}

Json notice_json(const Notice& n) {
  Json j = Json::object();
  // Keys go in the same order as in encode_document, and the ordered Json keeps that order.
  if (n.repeat) j["repeat"] = Json{{"count", n.repeat->count}, {"lastAt", n.repeat->last_at}};
  j["id"] = n.id;
  j["title"] = n.title;
  j["body"] = n.body ? Json(*n.body) : Json(nullptr);
  j["kind"] = kKindNames[static_cast<std::size_t>(n.kind)];
  j["status"] = kStatusNames[static_cast<std::size_t>(n.status)];
  j["channel"] = kChannelNames[static_cast<std::size_t>(n.channel)];
  j["progress"] = optional_json(n.progress);
  j["duration"] = optional_json(n.duration);
  j["cancellable"] = optional_json(n.cancellable);
  j["actionable"] = optional_json(n.actionable);
  j["read"] = n.read;
  return j;
}

Json document_json(const Document& d) {
  Json history = Json::array();
  for (const auto& n : d.history) history.push_back(notice_json(n));
  Json j = Json::object();
  j["version"] = d.version;
  j["dnd"] = d.dnd;
  j["history"] = std::move(history);
  return j;
}

Json loaded_history_json(const LoadedHistory& loaded) {
  Json j = Json::object();
  j["revision"] = loaded.revision;
  j["document"] = document_json(loaded.document);
  return j;
}

std::expected<Document, NoticeError> load_history(const std::filesystem::path& path) {
  auto bytes = read_file_capped(path, kMaxHistoryBytes);
  if (!bytes) {
    // A missing file is a fresh empty history, one over kMaxHistoryBytes is invalid, and any other
    // read failure is StorageUnavailable.
    if (bytes.error() == std::errc::no_such_file_or_directory) return empty_document();
    if (bytes.error() == std::errc::file_too_large) return std::unexpected(NoticeError::InvalidHistory);
    return std::unexpected(NoticeError::StorageUnavailable);
  }
  // The reader below would pass over a byte-order mark; the stored form never has one.
  if (bytes->starts_with("\xEF\xBB\xBF")) return std::unexpected(NoticeError::InvalidHistory);
  // Default options: repeated members are refused and nothing is scrubbed.
  auto parsed = json::parse_strict(*bytes);
  if (!parsed) return std::unexpected(NoticeError::InvalidHistory);
  auto document = read_document(*parsed);
  if (!document) return std::unexpected(document.error());
  if (auto ok = validate_document(*document); !ok) return std::unexpected(ok.error());
  for (auto& n : document->history) {
    // A notice stored as running is returned as interrupted and unread; this runs after
    // validation, so the stored status is what gets checked.
    if (n.status == NoticeStatus::Running) {
      n.status = NoticeStatus::Interrupted;
      n.read = false;
    }
  }
  return document;
}

bool find_notice(const std::vector<Notice>& history, std::string_view id) {
  for (const auto& n : history)
    if (n.id == id) return true;
  return false;
}

// std::less<> lets callers look ids up by string_view without building a string.
std::set<std::string, std::less<>> delivered_ids(const std::vector<Notice>& history) {
  std::set<std::string, std::less<>> ids;
  for (const auto& n : history) ids.insert(n.id);
  return ids;
}

bool is_blank(std::string_view text) {
  std::size_t i = 0;
  // An empty text counts as blank; next_code_point advances i past each code point.
  while (i < text.size())
    if (!is_white_space(next_code_point(text, i))) return false;
  return true;
}

// Turns to_chars' shortest scientific form into plain or exponent layout: 1.5 gives "1.5e+00",
// digits "15" and point 1, so "1.5"; 100 gives "1e+02" and point 3, so "100.0"; 0.001 gives point
// -2, so "0.001"; 1e21 has point 22 > 16, so "1e21".
std::string format_float(double value) {
  // Shortest round-trip digits from to_chars, laid out the way JavaScript-facing writers do.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::string out;
  if (sci.starts_with('-')) {
    out += '-';
    sci.remove_prefix(1);
  }
  auto e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  int exponent = 0;
  auto exp_text = sci.substr(e + 1);
  // from_chars refuses a leading '+', so it is dropped first.
  if (exp_text.starts_with('+')) exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  const int n = static_cast<int>(digits.size());
  const int point = exponent + 1;  // digits before the decimal point
  if (point > 0 && point <= 16) {
    if (n <= point) {
      out += digits;
      out.append(static_cast<std::size_t>(point - n), '0');
      out += ".0";
    } else {
      out += digits.substr(0, static_cast<std::size_t>(point));
      out += '.';
      out += digits.substr(static_cast<std::size_t>(point));
    }
  } else if (point > -5 && point <= 0) {
    // Points from -4 to 0 use leading zeros: 1.25e-5 gives point -4, so "0.0000125"; 1e-7 has
    // point -6 and goes to the exponent form "1e-7".
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    out += digits[0];
    if (n > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(point - 1);
  }
  return out;
}

}  // namespace qv::notification_cards
