#include "json/strict_reader.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <unordered_set>
#include <vector>

#include "json/scrubbed_byte.hpp"
#include "json/wipe.hpp"

namespace qv::json {

std::string ParseError::text() const {
  if (line == 0) return message;
  return fmt::format("{} at line {} column {}", message, line, column);
}

namespace {

struct Position {
  std::size_t line, column;
};

// Line and column of the byte at `offset` (0-based), both 1-based.
Position position_of(std::string_view bytes, std::size_t offset) {
  if (offset > bytes.size()) offset = bytes.size();
  Position p{1, 0};
  for (std::size_t i = 0; i < offset; ++i) {
    if (bytes[i] == '\n') {
      ++p.line;
      p.column = 0;
    } else {
      ++p.column;
    }
  }
  return p;
}

// Builds the value itself so that it can check what nlohmann's own DOM builder
// lets through: repeated members, depth, integers that only fit a double.
class StrictBuilder final : public nlohmann::json_sax<Json> {
 public:
  StrictBuilder(const ReadOptions& options, std::size_t input_size) : options_(options), input_size_(input_size) {}
  ~StrictBuilder() override {
    if (!options_.scrub) return;
    for (auto& f : frames_) {
      wipe_strings(f.value);
      for (auto& [key, value] : f.members) wipe_strings(value);
    }
    wipe_strings(root_);
  }
  StrictBuilder(const StrictBuilder&) = delete;
  StrictBuilder& operator=(const StrictBuilder&) = delete;

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool v) override { return put(Json(v)); }
  bool number_integer(number_integer_t v) override { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t& s) override {
    if (s.find_first_of(".eE") == string_t::npos) return fail("number out of range");
    return put(Json(v));
  }
  bool string(string_t& v) override {
    if (!options_.scrub) return put(Json(std::move(v)));
    Json copy(v);
    release(v);
    return put(std::move(copy));
  }
  bool binary(binary_t&) override { return fail("binary values are not JSON"); }

  bool start_object(std::size_t) override {
    if (!enter()) return false;
    frames_.push_back(Frame{Json::object(), {}, {}, {}});
    return true;
  }
  bool key(string_t& k) override {
    Frame& f = frames_.back();
    if (options_.duplicates == Duplicates::Reject && !f.seen.insert(k).second &&
        !(options_.last_wins_at && options_.last_wins_at(path_)))
      return fail(fmt::format("duplicate field `{}`", k));
    if (!options_.scrub) {
      f.key = std::move(k);
      return true;
    }
    f.key.assign(k);
    release(k);
    return true;
  }
  bool end_object() override { return leave(); }
  bool start_array(std::size_t) override {
    if (!enter()) return false;
    frames_.push_back(Frame{Json::array(), {}, {}, {}});
    return true;
  }
  bool end_array() override { return leave(); }

  bool parse_error(std::size_t byte, const std::string& last_token, const nlohmann::detail::exception& ex) override {
    if (error_.empty()) {
      error_ = describe(ex.what(), last_token);
      error_byte_ = byte == 0 ? 0 : byte - 1;
    }
    return false;
  }

  Json take() { return std::move(root_); }
  const std::string& error() const { return error_; }
  std::size_t error_byte() const { return error_byte_; }
  bool failed_semantically() const { return semantic_; }

 private:
  struct Frame {
    Json value;
    string_t key;
    std::unordered_set<string_t> seen;
    std::vector<std::pair<string_t, Json>> members;  // scrub mode: the object's members until it ends
  };

  // `token` is the lexer's own buffer, reused for every later string: zero it,
  // and once make it large enough for any token of the text, so that it is
  // never grown (and an old block freed) in the middle of one.
  void release(string_t& token) {
    sodium_memzero(token.data(), token.capacity());
    if (!grown_) {
      token.reserve(input_size_);
      grown_ = true;
    }
  }

  bool enter() {
    if (frames_.size() >= options_.max_depth) return fail("recursion limit exceeded");
    if (!frames_.empty()) {
      const Frame& f = frames_.back();
      path_.push_back(f.value.is_object() ? PathItem::member(f.key) : PathItem::element(f.value.size()));
    }
    return true;
  }
  bool leave() {
    if (!frames_.back().members.empty()) {
      Frame& f = frames_.back();
      f.value.get_ref<Json::object_t&>().reserve(f.members.size());
      for (auto& [key, value] : f.members) f.value.get_ref<Json::object_t&>().emplace(key, std::move(value));
      f.members.clear();
    }
    Json done = std::move(frames_.back().value);
    frames_.pop_back();
    if (!frames_.empty()) path_.pop_back();
    return put(std::move(done));
  }
  bool put(Json v) {
    if (frames_.empty()) {
      root_ = std::move(v);
      return true;
    }
    Frame& f = frames_.back();
    if (f.value.is_object() && options_.scrub) {
      // Gathered apart: a growing object copies its members (its keys are
      // const), and those copies would be freed unwiped.
      for (auto& [key, value] : f.members)
        if (key == f.key) {
          value = std::move(v);
          return true;
        }
      f.members.emplace_back(f.key, std::move(v));
    } else if (f.value.is_object()) f.value[f.key] = std::move(v);
    else f.value.push_back(std::move(v));
    return true;
  }
  bool fail(std::string message) {
    error_ = std::move(message);
    semantic_ = true;
    return false;
  }

  // nlohmann's texts read "[json.exception.parse_error.101] parse error at line 1,
  // column 2: syntax error while parsing value - invalid literal; last read: 'x'".
  static std::string describe(std::string_view what, const std::string& last_token) {
    std::string_view text = what;
    if (auto dash = text.rfind(" - "); dash != std::string_view::npos) text.remove_prefix(dash + 3);
    else if (auto colon = text.find(": "); colon != std::string_view::npos) text.remove_prefix(colon + 2);
    if (last_token.empty() || last_token == "<end of input>" || text.find("unexpected end of input") != text.npos)
      return "EOF while parsing a value";
    if (text.find("expected end of input") != text.npos) return "trailing characters";
    if (text.find("invalid literal") != text.npos) return "expected value";
    // Drop nlohmann's "; last read: '…'" echo of the input.
    std::string out(text);
    if (auto echo = out.find("; last read: "); echo != std::string::npos) {
      auto rest = out.find("'; ", echo + 14);
      out.erase(echo, rest == std::string::npos ? std::string::npos : rest + 1 - echo);
    }
    return out;
  }

  const ReadOptions& options_;
  std::size_t input_size_;
  bool grown_ = false;
  std::vector<Frame> frames_;
  JsonPath path_;  // of the innermost open container
  Json root_;
  std::string error_;
  std::size_t error_byte_ = 0;
  bool semantic_ = false;
};

// Input iterator that records how far the lexer has read, so that faults found
// in the SAX handler (repeated members, range) get a position too.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = ScrubbedByte;
  using difference_type = std::ptrdiff_t;
  using pointer = const ScrubbedByte*;
  using reference = ScrubbedByte;

  CountingIterator(const char* p, std::size_t* furthest, const char* base) : p_(p), furthest_(furthest), base_(base) {}
  reference operator*() const {
    std::size_t read = static_cast<std::size_t>(p_ - base_) + 1;
    if (read > *furthest_) *furthest_ = read;
    return static_cast<ScrubbedByte>(static_cast<unsigned char>(*p_));
  }
  CountingIterator& operator++() {
    ++p_;
    return *this;
  }
  CountingIterator operator++(int) {
    auto old = *this;
    ++p_;
    return old;
  }
  bool operator==(const CountingIterator& o) const { return p_ == o.p_; }
  bool operator!=(const CountingIterator& o) const { return p_ != o.p_; }

 private:
  const char* p_;
  std::size_t* furthest_;
  const char* base_;
};

// Walks a document that parse_strict accepted and stops where the value at
// `target` ends, so that faults found after reading get a position too.
class PathLocator final : public nlohmann::json_sax<Json> {
 public:
  PathLocator(const JsonPath& target, const std::size_t* furthest) : target_(target), furthest_(furthest) {}

  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  // A number is known to end only once the byte after it was read.
  bool number_integer(number_integer_t) override { return scalar(1); }
  bool number_unsigned(number_unsigned_t) override { return scalar(1); }
  bool number_float(number_float_t, const string_t&) override { return scalar(1); }
  bool string(string_t&) override { return scalar(); }
  bool binary(binary_t&) override { return scalar(); }
  bool start_object(std::size_t) override { return open(true); }
  bool key(string_t& k) override {
    frames_.back().key = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

  std::size_t found() const { return found_; }

 private:
  struct Frame {
    bool object;
    std::string key;
    std::size_t count = 0;
  };

  // The path of the value that starts now.
  JsonPath child_path() const {
    JsonPath p = opened_.empty() ? JsonPath{} : opened_.back();
    if (!frames_.empty()) {
      const Frame& f = frames_.back();
      p.push_back(f.object ? PathItem::member(f.key) : PathItem::element(f.count));
    }
    return p;
  }
  bool scalar(std::size_t lookahead = 0) { return done(child_path(), lookahead); }
  bool open(bool object) {
    JsonPath p = child_path();
    frames_.push_back(Frame{object, {}, 0});
    opened_.push_back(std::move(p));
    return true;
  }
  bool close() {
    frames_.pop_back();
    JsonPath p = std::move(opened_.back());
    opened_.pop_back();
    return done(p);
  }
  bool done(const JsonPath& p, std::size_t lookahead = 0) {
    if (!frames_.empty()) ++frames_.back().count;
    if (p != target_) return true;
    found_ = *furthest_ > lookahead ? *furthest_ - lookahead : *furthest_;
    return false;
  }

  const JsonPath& target_;
  const std::size_t* furthest_;
  std::vector<Frame> frames_;
  std::vector<JsonPath> opened_;  // paths of the open containers
  std::size_t found_ = 0;
};

}  // namespace

ParseError fault_at(std::string_view bytes, const JsonPath& path, std::string message) {
  std::size_t furthest = 0;
  PathLocator walker(path, &furthest);
  const char* base = bytes.data();
  CountingIterator first(base, &furthest, base), last(base + bytes.size(), &furthest, base);
  Json::sax_parse(first, last, &walker, nlohmann::json::input_format_t::json, true, false);
  if (walker.found() == 0) return ParseError{std::move(message), 0, 0};
  Position p = position_of(bytes, walker.found());
  if (p.column == 0) p.column = 1;
  return ParseError{std::move(message), p.line, p.column};
}

std::expected<Json, ParseError> parse_strict(std::string_view bytes, ReadOptions options) {
  // nlohmann takes a NUL for the end of the input: "[]", NUL, more would read as
  // a whole "[]" and the rest would be lost by the next save.
  if (auto nul = bytes.find('\0'); nul != std::string_view::npos) {
    Position p = position_of(bytes, nul + 1);
    return std::unexpected(ParseError{"unexpected NUL byte", p.line, p.column});
  }
  StrictBuilder builder(options, bytes.size());
  std::size_t furthest = 0;
  const char* base = bytes.data();
  CountingIterator first(base, &furthest, base), last(base + bytes.size(), &furthest, base);
  bool ok = Json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json, true, false);
  if (ok) return builder.take();
  // A syntax fault is placed where nlohmann says; a semantic one at the last byte read.
  std::size_t read = builder.failed_semantically() ? furthest : builder.error_byte() + 1;
  Position p = position_of(bytes, read);
  if (p.column == 0 && read > 0) p.column = 1;
  return std::unexpected(ParseError{builder.error(), p.line, p.column});
}

}  // namespace qv::json
