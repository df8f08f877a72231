#include "release_channel/https_get.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "base/cloexec.hpp"
#include "base/curl_handles.hpp"
#include "release_channel/proxy.hpp"
#include "release_channel/trust_anchors.hpp"

namespace qv {

namespace {

using Clock = std::chrono::steady_clock;

// Redirects are followed here rather than by the client, so that every hop gets
// its own proxy decision, its own phase time-outs and the Range header.
enum class Phase { Connecting, AwaitingHead, Body, Redirect };

// Where the held bytes came from, so that a resumed answer can be checked
// against it: a file replaced on the site between attempts must not be spliced
// onto the old one.
struct Origin {
  std::string etag, last_modified;
  std::optional<std::uint64_t> length;  // of the whole body, when the site said

  // Without either, a resumed answer cannot be told from a replaced file's.
  bool validated() const { return !etag.empty() || !last_modified.empty(); }

  // The validator a resumed request names in If-Range: a strong ETag, else the
  // date when there is no ETag at all (a weak ETag may not be used there).
  std::string if_range() const {
    if (!etag.empty()) return etag.starts_with("W/") ? std::string() : etag;
    return last_modified;
  }
};

// The headers of one answer that tell what its body is.
struct AnswerHeaders {
  std::string etag, last_modified, content_range;
};

struct ContentRange {
  std::uint64_t first = 0;
  std::optional<std::uint64_t> length;  // "*" when the site does not know it
};

constexpr std::string_view kNotAContinuation = "ответ на продолжение не совпадает с уже полученной частью файла";

// One request of one attempt (an attempt is the request and its redirects).
struct Hop {
  CURL* curl;
  Bytes& held;
  Origin& origin;
  const TransferSettings& settings;
  Phase phase = Phase::Connecting;
  bool socket_opened = false;
  bool location = false;
  AnswerHeaders answer = {};
  std::size_t allowance = 0;
  std::size_t taken = 0;
  std::string failure = {};  // our own reason for stopping the client
  Clock::time_point started = Clock::now(), head_since{}, last_data{};
};

bool ascii_iprefix(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  return true;
}

std::string_view trimmed(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r' || v.back() == '\n'))
    v.remove_suffix(1);
  return v;
}

std::optional<std::uint64_t> decimal(std::string_view v) {
  if (v.empty() || v.size() > 19) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

// "bytes FIRST-LAST/LENGTH" or "bytes FIRST-LAST/*".
std::optional<ContentRange> parse_content_range(std::string_view v) {
  if (!ascii_iprefix(v, "bytes ")) return std::nullopt;
  v.remove_prefix(6);
  auto dash = v.find('-'), slash = v.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return std::nullopt;
  auto first = decimal(v.substr(0, dash));
  auto last = decimal(v.substr(dash + 1, slash - dash - 1));
  if (!first || !last || *last < *first) return std::nullopt;
  std::string_view length = v.substr(slash + 1);
  if (length == "*") return ContentRange{*first, std::nullopt};
  auto whole = decimal(length);
  if (!whole || *whole <= *last) return std::nullopt;
  return ContentRange{*first, *whole};
}

// Whether a 206 answer carries the body from the first byte not held yet, of
// the same file the held bytes came from.
bool continues_held(const Hop& h, const std::optional<ContentRange>& range) {
  if (h.held.empty()) return !range || range->first == 0;  // a 206 to a plain request: the whole body
  if (!range || range->first != h.held.size()) return false;
  const Origin& o = h.origin;
  if (!o.etag.empty() && !h.answer.etag.empty() && o.etag != h.answer.etag) return false;
  if (o.etag.empty() && !o.last_modified.empty() && !h.answer.last_modified.empty() &&
      o.last_modified != h.answer.last_modified)
    return false;
  if (o.length && range->length && *o.length != *range->length) return false;
  return true;
}

// The end of a response head: decides what the body that follows means.
bool accept_head(Hop& h) {
  long code = 0;
  curl_easy_getinfo(h.curl, CURLINFO_RESPONSE_CODE, &code);
  if (code < 200) return true;  // an interim answer; the real head follows
  h.last_data = Clock::now();
  if (code >= 300 && code < 400 && h.location) {
    h.phase = Phase::Redirect;
    return true;
  }
  if (code >= 400 && code <= 599) {
    h.failure = fmt::format("http status: {}", code);
    // The held bytes are longer than the file now is: the next attempt starts over.
    if (code == 416) h.held.clear();
    return false;
  }
  curl_off_t length = -1;
  curl_easy_getinfo(h.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (code == 206) {
    auto range = parse_content_range(h.answer.content_range);
    if (!continues_held(h, range)) {
      h.held.clear();
      h.failure = kNotAContinuation;
      return false;
    }
    if (h.held.empty()) h.origin = {h.answer.etag, h.answer.last_modified, range ? range->length : std::nullopt};
    if (h.held.size() >= kMaxBody) {
      h.failure = "файл больше допустимого";
      return false;
    }
    h.allowance = kMaxBody - h.held.size();
  } else {
    h.held.clear();
    h.origin = {h.answer.etag, h.answer.last_modified,
                length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length)) : std::nullopt};
    h.allowance = kMaxBody;
  }
  // One allocation up front: growing by doubling would briefly hold the body twice.
  if (length > 0) h.held.reserve(h.held.size() + std::min(static_cast<std::size_t>(length), h.allowance));
  h.phase = Phase::Body;
  return true;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& h = *static_cast<Hop*>(user);
  std::size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    h.location = false;
    h.answer = {};
    if (h.phase == Phase::Connecting) {
      h.phase = Phase::AwaitingHead;
      h.head_since = Clock::now();
    }
  } else if (line == "\r\n" || line == "\n") {
    if (!accept_head(h)) return 0;
  } else if (ascii_iprefix(line, "location:")) {
    h.location = true;
  } else if (ascii_iprefix(line, "etag:")) {
    h.answer.etag = trimmed(line.substr(5));
  } else if (ascii_iprefix(line, "last-modified:")) {
    h.answer.last_modified = trimmed(line.substr(14));
  } else if (ascii_iprefix(line, "content-range:")) {
    h.answer.content_range = trimmed(line.substr(14));
  }
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& h = *static_cast<Hop*>(user);
  std::size_t n = size * count;
  h.last_data = Clock::now();
  if (h.phase != Phase::Body) return n;  // a redirect's body means nothing
  std::size_t take = std::min(n, h.allowance - h.taken);
  h.held.append(data, take);
  h.taken += take;
  if (h.taken == h.allowance) {
    h.failure = fmt::format("the response body is larger than request limit: {}", h.allowance);
    return CURL_WRITEFUNC_ERROR;
  }
  return n;
}

// The client's own sockets lack close-on-exec; made here, they have it from the start.
curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address) {
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

int on_socket(void* user, curl_socket_t, curlsocktype) {
  static_cast<Hop*>(user)->socket_opened = true;
  return CURL_SOCKOPT_OK;
}

// The client has no separate limits for the name lookup, the response head and
// a silent body, so they are watched from its progress calls.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& h = *static_cast<Hop*>(user);
  auto now = Clock::now();
  switch (h.phase) {
    case Phase::Connecting: {
      curl_off_t pretransfer = 0;
      curl_easy_getinfo(h.curl, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
      if (pretransfer > 0) {
        h.phase = Phase::AwaitingHead;
        h.head_since = now;
      } else if (!h.socket_opened && now - h.started > h.settings.resolve_timeout) {
        h.failure = "timeout: resolve";
        return 1;
      }
      break;
    }
    case Phase::AwaitingHead:
      if (now - h.head_since > h.settings.head_timeout) {
        h.failure = "timeout: receive response";
        return 1;
      }
      break;
    case Phase::Body:
    case Phase::Redirect:
      if (now - h.last_data > h.settings.body_timeout) {
        h.failure = "timeout: receive body";
        return 1;
      }
      break;
  }
  return 0;
}

std::string host_of(const std::string& url) {
  CurlUrl u(curl_url());
  char* host = nullptr;
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
      curl_url_get(u.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK)
    return {};
  CurlText owned(host);
  return host;
}

// libcurl gives every multi handle a wake-up socket pair without
// close-on-exec and no way to reach it: what the handle's creation left
// inheritable is marked. One that another thread made in the same instant is
// marked too; a started process is handed its descriptors by number in the
// child (GLib's take_fd), never by one left open.
CurlMulti new_multi() {
  const auto before = inheritable_descriptors();
  CurlMulti multi(curl_multi_init());
  for (int fd : inheritable_descriptors())
    if (!before.contains(fd)) set_cloexec(fd);
  return multi;
}

// What curl_easy_perform does, on a multi handle of ours.
CURLcode perform(CURLM* multi, CURL* curl) {
  if (curl_multi_add_handle(multi, curl) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLcode result = CURLE_OK;
  int running = 1;
  CURLMcode mc = curl_multi_perform(multi, &running);
  while (mc == CURLM_OK && running) {
    mc = curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    if (mc == CURLM_OK) mc = curl_multi_perform(multi, &running);
  }
  int left = 0;
  while (CURLMsg* m = curl_multi_info_read(multi, &left))
    if (m->msg == CURLMSG_DONE && m->easy_handle == curl) result = m->data.result;
  curl_multi_remove_handle(multi, curl);
  if (mc == CURLM_OUT_OF_MEMORY) return CURLE_OUT_OF_MEMORY;
  return mc == CURLM_OK ? result : CURLE_BAD_FUNCTION_ARGUMENT;
}

std::string client_failure(CURLcode rc, const char* errbuf) {
  if (rc == CURLE_OPERATION_TIMEDOUT) return "timeout: connect";
  if (errbuf[0]) return errbuf;
  return curl_easy_strerror(rc);
}

// One attempt: the request and the redirects it leads to. None on success.
std::optional<std::string> run_attempt(CURLM* multi, CURL* curl, const std::string& url, Bytes& held, Origin& origin,
                                       const TransferSettings& settings, const ProxySettings& proxies, char* errbuf) {
  std::string current = url;
  for (int redirects = 0;; ++redirects) {
    auto proxy = proxies.proxy_for(host_of(current));
    CurlHeaders headers;
    if (!held.empty()) {
      headers.reset(curl_slist_append(nullptr, fmt::format("Range: bytes={}-", held.size()).c_str()));
      // The site answers the whole new file (200) when its file is no longer the one held.
      if (std::string validator = origin.if_range(); !validator.empty() && headers)
        (void)curl_slist_append(headers.get(), ("If-Range: " + validator).c_str());
    }

    Hop hop{curl, held, origin, settings};
    curl_easy_setopt(curl, CURLOPT_URL, current.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy ? proxy->c_str() : "");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &hop);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &hop);
    curl_easy_setopt(curl, CURLOPT_SOCKOPTDATA, &hop);
    errbuf[0] = 0;
    CURLcode rc = perform(multi, curl);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    if (!hop.failure.empty()) return hop.failure;
    if (rc != CURLE_OK) return client_failure(rc, errbuf);
    if (hop.phase != Phase::Redirect) return std::nullopt;

    if (redirects == kMaxRedirects) return fmt::format("too many redirects: more than {}", kMaxRedirects);
    char* next = nullptr;
    curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &next);
    if (!next) return std::string("redirect without a usable Location");
    current = next;
  }
}

}  // namespace

std::expected<Bytes, UpdateError> https_get(std::string_view url, const TransferSettings& settings) {
  if (url.size() < 8 || !url.starts_with("https://"))
    return std::unexpected(UpdateError::unreachable(fmt::format("адрес обновления должен быть https: {}", url)));

  static std::once_flag init;
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  const ProxySettings proxies = ProxySettings::from_environment();
  const std::string roots = trust::root_certificates();
  CurlEasy easy(curl_easy_init());
  if (!easy) return std::unexpected(UpdateError::unreachable("HTTPS-клиент не создан"));
  CURL* curl = easy.get();
  CurlMulti multi = new_multi();
  if (!multi) return std::unexpected(UpdateError::unreachable("HTTPS-клиент не создан"));
  char errbuf[CURL_ERROR_SIZE] = {};

  curl_blob blob{const_cast<char*>(roots.data()), roots.size(), CURL_BLOB_NOCOPY};
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout.count()));
  // Only the built-in roots: the blob replaces the bundle file, and the
  // directory store is cleared by hand.
  curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
  curl_easy_setopt(curl, CURLOPT_PROXY_CAINFO, nullptr);
  curl_easy_setopt(curl, CURLOPT_PROXY_CAPATH, nullptr);
  curl_easy_setopt(curl, CURLOPT_PROXY_CAINFO_BLOB, &blob);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // The proxy decision is ours; an empty list stops the client reading NO_PROXY itself.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 256L * 1024);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, &open_socket);
  curl_easy_setopt(curl, CURLOPT_SOCKOPTFUNCTION, &on_socket);

  const std::string address(url);
  Bytes held;
  Origin origin;
  std::string last_failure;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    if (!origin.validated()) held.clear();
    auto failure = run_attempt(multi.get(), curl, address, held, origin, settings, proxies, errbuf);
    if (!failure) return held;
    last_failure = std::move(*failure);
    if (attempt < kAttempts) std::this_thread::sleep_for(settings.pause);
  }
  return std::unexpected(UpdateError::unreachable(last_failure));
}

}  // namespace qv
