/*
 * Turns a tray menu snapshot's JSON text into a checked Snapshot and stores accepted text.
 * parse_tray_snapshot first runs the strict JSON parser. read_snapshot then fills the structure
 * through RecordReader, which takes each member either by object key or by array position. After
 * that come the version, language, text and layout rules, where validate_tray_item recurses into
 * submenus while sharing one id set and one item counter. save_tray_snapshot repeats the whole
 * parse before writing the unchanged text, and canonical_json serializes any Json with object
 * members sorted by key.
 */
#include "app/tray/snapshot.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/atomic_write.hpp"
#include "base/utf8.hpp"
#include "json/record.hpp"
#include "json/strict_reader.hpp"
#include "state/file_helpers.hpp"

namespace qv::app {

namespace {

using json::DecodeFault;
using json::JsonPath;
using json::PathItem;
using json::RecordReader;

// Positions follow TrayItemKind's enumerator order, because read_item casts the index
// decode_variant returns straight to the enum.
const std::vector<std::string_view> kKindNames = {"action", "check", "submenu", "danger", "separator"};

// Reads a member that has a default when absent; present, it must have the right type.
template <class T>
void with_default(RecordReader& r, const Json& v, std::size_t index, std::string_view key, T& out) {
  // An array-form item is positional, so a member counts as present when the array reaches
  // `index`; in object form the key decides. An absent member keeps the Item default, so enabled
  // stays true.
  bool present = v.is_array() ? index < v.size() : v.contains(std::string(key));
  if (present) r.field(index, key, out);
}

// Declared ahead because read_item and read_items call each other for submenu children.
std::optional<DecodeFault> read_items(const Json& v, const JsonPath& path, std::vector<Item>& out);

std::optional<DecodeFault> read_item(const Json& v, const JsonPath& path, Item& item) {
  // The 6 matches the positions 0 to 5 read below; kind is taken with nested() because its value
  // is a name looked up in kKindNames.
  RecordReader r(v, path, "struct Item", 6);
  with_default(r, v, 0, "id", item.id);
  if (const Json* kind = r.nested(1, "kind")) {
    auto k = json::decode_variant(*kind, kKindNames);
    // An unknown kind name records a fault at the kind's own path, and the item keeps its default
    // Action kind.
    if (!k) r.fail({k.error(), r.path_of(1, "kind")});
    else item.kind = static_cast<TrayItemKind>(*k);
  }
  with_default(r, v, 2, "label", item.label);
  with_default(r, v, 3, "enabled", item.enabled);
  with_default(r, v, 4, "checked", item.checked);
  // Children are read only while this reader has no fault, so the earliest error is the one
  // reported. A child's fault returns at once, carrying its own deeper path.
  if (r.ok() && (v.is_array() || v.contains("items")))
    if (auto f = read_items(v.is_array() ? v[5] : v["items"], r.path_of(5, "items"), item.items)) return f;
  return r.fault();
}

// Items are appended in input order, and the first bad element stops the walk. Its fault's path
// ends with that element's index.
std::optional<DecodeFault> read_items(const Json& v, const JsonPath& path, std::vector<Item>& out) {
  if (!v.is_array()) return DecodeFault{json::invalid_type(v, "a sequence"), path};
  for (std::size_t i = 0; i < v.size(); ++i) {
    JsonPath at = path;
    at.push_back(PathItem::element(i));
    Item item;
    if (auto f = read_item(v[i], at, item)) return f;
    out.push_back(std::move(item));
  }
  return std::nullopt;
}

// Items and notice have their own readers, and their faults are passed into r with fail().
// r.fault() then reports them like any other member's.
std::optional<DecodeFault> read_snapshot(const Json& v, Snapshot& s) {
  RecordReader r(v, {}, "struct Snapshot", 9);
  r.field(0, "version", s.version);
  r.field(1, "language", s.language);
  r.field(2, "product", s.product);
  r.field(3, "statusLine", s.status_line);
  r.field(4, "tooltip", s.tooltip);
  if (const Json* items = r.nested(5, "items"))
    if (auto f = read_items(*items, r.path_of(5, "items"), s.items)) r.fail(std::move(*f));
  r.field(6, "confirmQuit", s.confirm_quit);
  r.field(7, "closeToTray", s.close_to_tray);
  if (const Json* notice = r.nested(8, "notice")) {
    // The notice is a nested two-position record; its fault is copied into the outer reader so the
    // snapshot fails with it.
    RecordReader n(*notice, r.path_of(8, "notice"), "struct TrayNotice", 2);
    n.field(0, "text", s.notice.text);
    n.field(1, "hint", s.notice.hint);
    if (n.fault()) r.fail(*n.fault());
  }
  return r.fault();
}

// C0 controls up to 0x1F, DEL and the C1 range count as control, so tab and newline are rejected
// in shown text too.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// These ids mark the fixed entries, which count_quick_actions leaves out.
bool is_fixed_id(std::string_view id) {
  return id == "open" || id == "settings" || id == "check-updates" || id == "quit";
}

// Object members are sorted by key bytes, so {"b":1,"a":2} becomes {"a":2,"b":1}. Array order is
// kept, keys are escaped through dump() of a string Json, and scalars use dump().
void write_canonical(const Json& v, std::string& out) {
  if (v.is_object()) {
    std::vector<std::pair<std::string_view, const Json*>> members;
    for (auto it = v.begin(); it != v.end(); ++it) members.emplace_back(it.key(), &it.value());
    std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    out += '{';
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (i) out += ',';
      out += Json(std::string(members[i].first)).dump();
      out += ':';
      write_canonical(*members[i].second, out);
    }
    out += '}';
  } else if (v.is_array()) {
    out += '[';
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i) out += ',';
      write_canonical(v[i], out);
    }
    out += ']';
  } else {
    out += v.dump();
  }
}

}  // namespace

// Counts code points, not bytes, and a stray byte counts as one character because next_code_point
// always advances. Checks report in order blank, too long, then control, so empty text reports
// blank. For example, 161 Cyrillic letters (322 bytes) fail the length check.
std::expected<void, std::string> check_tray_text(std::string_view name, std::string_view text) {
  std::size_t chars = 0;
  bool blank = true, control = false;
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = next_code_point(text, i);
    ++chars;
    if (!is_white_space(c)) blank = false;
    if (is_control(c)) control = true;
  }
  if (blank) return std::unexpected(fmt::format("{}: пусто", name));
  if (chars > kTrayTextMaxChars) return std::unexpected(fmt::format("{}: длиннее {} знаков", name, kTrayTextMaxChars));
  if (control) return std::unexpected(fmt::format("{}: управляющие символы", name));
  return {};
}

// Separators are allowed only at depth 0 and take no id or count. Every other item at any depth
// takes one slot of `counted` and one id, so ids must be unique across submenus too. Submenus may
// not nest and must have children, while non-submenus must have none.
std::expected<void, std::string> validate_tray_item(const Item& item, int depth, std::set<std::string>& ids,
                                                    std::size_t& counted) {
  if (item.kind == TrayItemKind::Separator) {
    if (depth == 0) return {};
    return std::unexpected(std::string("разделитель в подменю"));
  }
  // The count is checked before the id, so the 41st counted item fails on count even when its id
  // is also a duplicate.
  if (++counted > kTrayMaxItems) return std::unexpected(fmt::format("пунктов больше {}", kTrayMaxItems));
  if (item.id.empty() || !ids.insert(item.id).second)
    return std::unexpected(fmt::format("id «{}» пустой или повторяется", item.id));
  if (auto ok = check_tray_text(fmt::format("подпись «{}»", item.id), item.label); !ok) return ok;
  if (item.kind == TrayItemKind::Submenu) {
    if (depth >= 1) return std::unexpected(fmt::format("подменю «{}» внутри подменю", item.id));
    if (item.items.empty()) return std::unexpected(fmt::format("подменю «{}» без пунктов", item.id));
    for (const auto& child : item.items)
      if (auto ok = validate_tray_item(child, depth + 1, ids, counted); !ok) return ok;
    return {};
  }
  if (!item.items.empty()) return std::unexpected(fmt::format("пункты у «{}», а это не подменю", item.id));
  return {};
}

// Only the top level is looked at: a submenu's children are not counted, though the submenu itself
// counts unless its id is fixed.
std::size_t count_quick_actions(const std::vector<Item>& items) {
  return static_cast<std::size_t>(std::count_if(items.begin(), items.end(), [](const Item& i) {
    return i.kind != TrayItemKind::Separator && !is_fixed_id(i.id);
  }));
}

// Size is checked on raw bytes before parsing. After decoding, the checks run in order: version,
// language, texts, first and last item, adjacent separators, item rules, quick actions. The first
// failure is returned.
std::expected<Snapshot, std::string> parse_tray_snapshot(std::string_view text) {
  if (text.size() > kTraySnapshotMaxBytes)
    return std::unexpected(fmt::format("снимок меню больше {} байт", kTraySnapshotMaxBytes));
  auto value = json::parse_strict(text);
  if (!value) return std::unexpected(fmt::format("не снимок меню: {}", value.error().text()));
  Snapshot s;
  if (auto fault = read_snapshot(*value, s))
    return std::unexpected(fmt::format("не снимок меню: {}", json::fault_at(text, fault->path, fault->message).text()));

  if (s.version != 1) return std::unexpected(fmt::format("версия снимка {}, а нужна {}", s.version, 1));
  if (s.language != "ru" && s.language != "en")
    return std::unexpected(fmt::format("язык {} — не ru и не en", s.language));
  if (auto ok = check_tray_text("название продукта", s.product); !ok) return std::unexpected(ok.error());
  if (auto ok = check_tray_text("подсказка значка", s.tooltip); !ok) return std::unexpected(ok.error());
  if (s.status_line)
    if (auto ok = check_tray_text("строка состояния", *s.status_line); !ok) return std::unexpected(ok.error());
  if (s.items.empty()) return std::unexpected(std::string("в меню нет пунктов"));
  // The first item must be an Action with id open and the last a Danger with id quit. Size 1 is
  // rejected because one item cannot be both.
  const Item& first = s.items.front();
  if (first.id != "open" || first.kind != TrayItemKind::Action)
    return std::unexpected(fmt::format("первым должен быть «{}»", "open"));
  const Item& last = s.items.back();
  if (s.items.size() == 1 || last.id != "quit" || last.kind != TrayItemKind::Danger)
    return std::unexpected(fmt::format("последним должен быть «{}»", "quit"));
  // Only top-level neighbours are compared, so open, separator, separator, quit fails here.
  for (std::size_t i = 1; i < s.items.size(); ++i)
    if (s.items[i].kind == TrayItemKind::Separator && s.items[i - 1].kind == TrayItemKind::Separator)
      return std::unexpected(std::string("два разделителя подряд"));
  std::set<std::string> ids;
  std::size_t counted = 0;
  for (const auto& item : s.items)
    if (auto ok = validate_tray_item(item, 0, ids, counted); !ok) return std::unexpected(ok.error());
  // A menu of open, five custom actions and quit gives n = 5 and passes; adding a sixth custom
  // action fails.
  if (auto n = count_quick_actions(s.items); n > kTrayMaxQuickActions)
    return std::unexpected(fmt::format("быстрых действий {}, а можно не больше {}", n, kTrayMaxQuickActions));
  return s;
}

std::string canonical_json(const Json& value) {
  std::string out;
  write_canonical(value, out);
  return out;
}

// Stores the caller's text as given, not its canonical form. Text that fails parse_tray_snapshot
// leaves the file untouched.
std::expected<void, std::string> save_tray_snapshot(const std::filesystem::path& config_dir, std::string_view text) {
  if (auto s = parse_tray_snapshot(text); !s) return std::unexpected(s.error());
  // write_atomic creates the directory and replaces the file by a rename.
  if (auto w = write_atomic(config_dir / kTrayMenuFile, text); !w) return std::unexpected(io_error_text(w.error()));
  return {};
}

}  // namespace qv::app
