#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/platform_error.h"
#include "whip/http_exchange.h"

namespace sorvan::whip {

namespace {

using CurlPtr = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using CurlUrlPtr = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;
using CurlListPtr = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// curl_global_init is not safe to race with itself or with handle creation.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string curl_diagnostic(CURLcode code, const char* error_buffer) {
  const std::string message =
      error_buffer != nullptr && error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
  return base::PlatformError{"curl", code, message}.diagnostic();
}

bool iequals_prefix(std::string_view text, std::string_view lower_prefix) {
  if (text.size() < lower_prefix.size()) return false;
  for (size_t i = 0; i < lower_prefix.size(); ++i) {
    const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] + 32) : text[i];
    if (c != lower_prefix[i]) return false;
  }
  return true;
}

// What the callbacks learn during one transfer.
struct Transfer {
  CURL* handle = nullptr;
  bool read_body = true;
  HttpTimeouts timeouts{};
  curl_off_t upload_size = 0;

  std::optional<std::string> location;
  std::vector<std::string> links;
  std::string body;
  size_t header_bytes = 0;
  uint32_t block_status = 0;  // status line of the header block being read
  bool headers_complete = false;
  bool stopped_after_headers = false;
  bool too_large = false;          // body beyond the cap
  bool headers_too_large = false;

  base::Instant last_activity = base::monotonic_now();
  curl_off_t last_up = -1;
  curl_off_t last_down = -1;
  std::optional<bool> timed_out_sending;  // set when our inactivity limit ended the transfer
};

uint32_t status_of_line(std::string_view line) {
  const auto space = line.find(' ');
  if (space == std::string_view::npos) return 0;
  uint32_t status = 0;
  for (size_t i = space + 1; i < line.size() && i < space + 4; ++i) {
    if (line[i] < '0' || line[i] > '9') return 0;
    status = status * 10 + static_cast<uint32_t>(line[i] - '0');
  }
  return status;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  t.last_activity = base::monotonic_now();
  t.header_bytes += n;
  if (t.header_bytes > kMaxHttpAnswerBytes) {
    t.headers_too_large = true;
    return 0;
  }
  const std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // A new header block (after an interim 1xx answer): only the final one counts.
    t.block_status = status_of_line(line);
    t.location.reset();
    t.links.clear();
    return n;
  }
  if (line == "\r\n" || line == "\n") {
    if (t.block_status >= 100 && t.block_status < 200) return n;
    t.headers_complete = true;
    if (!t.read_body) {
      // The DELETE's body is never read: stop here rather than wait for it.
      t.stopped_after_headers = true;
      return 0;
    }
    return n;
  }
  if (iequals_prefix(line, "link:")) {
    auto value = line.substr(5);
    while (value.ends_with('\n') || value.ends_with('\r')) value.remove_suffix(1);
    t.links.emplace_back(value);
    return n;
  }
  if (!t.location && iequals_prefix(line, "location:")) {
    auto value = line.substr(9);
    while (value.ends_with('\n') || value.ends_with('\r')) value.remove_suffix(1);
    t.location = std::string(value);
  }
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  t.last_activity = base::monotonic_now();
  if (!t.read_body) return 0;
  if (t.body.size() + n > kMaxHttpAnswerBytes) {
    t.too_large = true;
    return 0;
  }
  t.body.append(data, n);
  return n;
}

// Inactivity limits per phase once connected: "send" until the request is out, then
// "receive" for each wait on the answer.
int on_progress(void* user, curl_off_t, curl_off_t down_now, curl_off_t, curl_off_t up_now) {
  auto& t = *static_cast<Transfer*>(user);
  const auto now = base::monotonic_now();
  curl_off_t pretransfer = 0;
  curl_easy_getinfo(t.handle, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
  if (pretransfer == 0 || up_now != t.last_up || down_now != t.last_down) {
    t.last_up = up_now;
    t.last_down = down_now;
    t.last_activity = now;
    return 0;
  }
  const bool sending = up_now < t.upload_size;
  const auto limit = sending ? t.timeouts.send : t.timeouts.receive;
  if (now - t.last_activity > limit) {
    t.timed_out_sending = sending;
    return 1;
  }
  return 0;
}

}  // namespace

std::expected<HttpAnswer, std::string> perform_http_exchange(const HttpRequest& request) {
  init_curl_once();
  const bool is_post = request.verb == HttpVerb::post;
  const std::string_view verb = is_post ? "POST" : "DELETE";

  CurlPtr curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl)
    return std::unexpected(is_post ? "curl_easy_init failed" : "curl_easy_init failed for DELETE");

  // The URL is assembled from our own parse so that curl connects exactly where it says.
  CurlUrlPtr url(curl_url(), &curl_url_cleanup);
  const auto& u = request.url;
  const std::string port = std::to_string(u.port);
  if (!url ||
      curl_url_set(url.get(), CURLUPART_SCHEME, u.secure ? "https" : "http", 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_HOST, u.host.c_str(), 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_PORT, port.c_str(), 0) != CURLUE_OK) {
    return std::unexpected(is_post ? fmt::format("curl_url_set failed for {}:{}", u.host, u.port)
                                   : std::string("curl_url_set failed for DELETE"));
  }
  const auto query_at = u.path.find('?');
  const std::string path = u.path.substr(0, query_at);
  const std::string query = query_at == std::string::npos ? "" : u.path.substr(query_at + 1);
  const auto setup_failed = [&] {
    return std::unexpected(std::string(is_post ? "curl request setup failed"
                                               : "curl request setup failed for DELETE"));
  };
  if (curl_url_set(url.get(), CURLUPART_PATH, path.c_str(), 0) != CURLUE_OK ||
      (query_at != std::string::npos &&
       curl_url_set(url.get(), CURLUPART_QUERY, query.c_str(), 0) != CURLUE_OK)) {
    return setup_failed();
  }

  // Each header line without its CR LF; curl's own Accept and Expect are suppressed so that
  // only the fixed block (plus Host, User-Agent, Content-Length) goes out.
  curl_slist* raw_list = nullptr;
  CurlListPtr headers(nullptr, &curl_slist_free_all);
  std::vector<std::string> lines;
  for (std::string_view block = request.header_block; !block.empty();) {
    const auto end = block.find("\r\n");
    lines.emplace_back(block.substr(0, end));
    block.remove_prefix(end == std::string_view::npos ? block.size() : end + 2);
  }
  if (std::none_of(lines.begin(), lines.end(),
                   [](const std::string& l) { return iequals_prefix(l, "accept:"); })) {
    lines.emplace_back("Accept:");
  }
  lines.emplace_back("Expect:");
  for (const auto& line : lines) {
    curl_slist* next = curl_slist_append(raw_list, line.c_str());
    if (next == nullptr) {
      curl_slist_free_all(raw_list);
      return setup_failed();
    }
    raw_list = next;
  }
  headers.reset(raw_list);

  Transfer transfer;
  transfer.handle = curl.get();
  transfer.read_body = is_post;
  transfer.timeouts = request.timeouts;
  transfer.upload_size = is_post ? static_cast<curl_off_t>(request.body.size()) : 0;
  char error_buffer[CURL_ERROR_SIZE] = {};

  CURL* h = curl.get();
  bool ok = curl_easy_setopt(h, CURLOPT_CURLU, url.get()) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_PROXY, "") ==
                 CURLE_OK;  // no proxy, whatever the environment says
  ok = ok && curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)) ==
                 CURLE_OK;
  ok =
      ok && curl_easy_setopt(h, CURLOPT_USERAGENT, std::string(kWhipUserAgent).c_str()) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
  if (!request.ca_file.empty()) {
    ok =
        ok && curl_easy_setopt(h, CURLOPT_CAINFO, std::string(request.ca_file).c_str()) == CURLE_OK;
  }
  ok = ok && curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE,
                              static_cast<curl_off_t>(kMaxHttpAnswerBytes)) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
  if (is_post) {
    ok = ok && curl_easy_setopt(h, CURLOPT_POST, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, transfer.upload_size) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data()) == CURLE_OK;
  } else {
    ok = ok && curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "DELETE") == CURLE_OK;
  }
  if (!ok) return setup_failed();

  // Name lookup and connection share curl's connection phase; the whole exchange is bounded
  // by the sum of the four limits, so a trickling peer cannot hold it forever.
  const auto& to = request.timeouts;
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>((to.resolve + to.connect).count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS,
                   static_cast<long>((to.resolve + to.connect + to.send + to.receive).count()));

  const CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK && !transfer.stopped_after_headers) {
    curl_off_t pretransfer = 0;
    curl_off_t uploaded = 0;
    curl_easy_getinfo(h, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
    curl_easy_getinfo(h, CURLINFO_SIZE_UPLOAD_T, &uploaded);
    std::string detail;
    bool sending = pretransfer == 0 || uploaded < transfer.upload_size;
    const bool too_large = transfer.too_large || transfer.headers_too_large ||
                           rc == CURLE_FILESIZE_EXCEEDED;
    if (too_large) {
      detail = base::PlatformError{"curl", CURLE_FILESIZE_EXCEEDED,
                                   fmt::format("answer larger than {} bytes", kMaxHttpAnswerBytes)}
                   .diagnostic();
      sending = false;
      // A declared length beyond the cap is a body that cannot be read.
      if (!transfer.headers_too_large) transfer.headers_complete = true;
    } else if (transfer.timed_out_sending) {
      sending = *transfer.timed_out_sending;
      const auto limit = sending ? to.send : to.receive;
      detail = base::PlatformError{"curl", CURLE_OPERATION_TIMEDOUT,
                                   fmt::format("no data {} for {} ms",
                                               sending ? "sent" : "received", limit.count())}
                   .diagnostic();
    } else {
      detail = curl_diagnostic(rc, error_buffer);
    }
    if (sending) return std::unexpected(fmt::format("curl {} failed: {}", verb, detail));
    if (!transfer.headers_complete) {
      return std::unexpected(fmt::format("curl {} response failed: {}", verb, detail));
    }
    return std::unexpected(fmt::format("curl {} body read failed: {}", verb, detail));
  }

  HttpAnswer answer;
  long status = 0;
  const CURLcode status_rc = curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status_rc != CURLE_OK || status <= 0) {
    if (!is_post) return answer;  // the DELETE's status stays 0
    return std::unexpected(fmt::format(
        "curl_easy_getinfo(status) failed: {}",
        status_rc != CURLE_OK ? curl_diagnostic(status_rc, nullptr)
                              : base::PlatformError{"curl", 0, "no status received"}.diagnostic()));
  }
  answer.status = static_cast<uint32_t>(status);
  answer.location = std::move(transfer.location);
  answer.links = std::move(transfer.links);
  answer.body = std::move(transfer.body);
  return answer;
}

}  // namespace sorvan::whip
