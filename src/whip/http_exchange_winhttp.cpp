/*
 * Carries out one blocking HTTP exchange over WinHTTP, a POST or a DELETE, and returns either the
 * answer or a text naming the step that failed. Session, connection and request handles are opened
 * in that order, and their owners close them in reverse on every return. With a test authority on
 * a secure URL the certificate is checked after the headers go out and before the body does;
 * otherwise one call sends both. A POST then yields status, Location and a size-limited body,
 * while a DELETE stops at the status.
 */
#include <windows.h>

#include <winhttp.h>

#include <fmt/core.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/platform_error.h"
#include "base/platform_error_win32.h"
#include "base/text.h"
#include "base/wide_text_win32.h"
#include "whip/http_exchange.h"
#include "whip/test_trust_win32.h"

namespace sorvan::whip {

namespace {

// HINTERNET is a plain void pointer, so unique_ptr<void> can own it. The deleter is not run for
// null, so a failed open leaves nothing to close.
struct InternetCloser {
  void operator()(HINTERNET h) const { WinHttpCloseHandle(h); }
};
using Internet = std::unique_ptr<void, InternetCloser>;

// WinHTTP's codes carry their texts in winhttp.dll, the others in the system's table.
std::string last_error_text() {
  // The code is read before anything else here, since later Windows calls may overwrite the
  // thread's last error. For the same reason callers must come here straight after the call that
  // failed.
  const DWORD code = GetLastError();
  // Both ends of the range count as WinHTTP's: 12002 (timeout) is looked up in winhttp.dll, while
  // 5 (access denied) goes to the system's table.
  if (code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST) {
    return base::module_error(code, L"winhttp.dll").diagnostic();
  }
  return base::win32_error(code).diagnostic();
}

// No Windows call has failed when the size limit is hit, so there is no last error to read. The
// code is made from ERROR_FILE_TOO_LARGE instead (0x800700DF), which gives the text the same form
// as the other failures.
std::string too_large_text() {
  return base::PlatformError{"HRESULT",
                             static_cast<uint32_t>(HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE)),
                             fmt::format("answer larger than {} bytes", kMaxHttpAnswerBytes)}
      .diagnostic();
}

// The raw value of the first Location header: size first, then the text.
std::optional<std::string> location_of(HINTERNET request) {
  DWORD bytes = 0;
  // Without a buffer this call is meant to fail, so its result is ignored. It leaves the needed
  // size in bytes, which stays 0 when there is no such header.
  WinHttpQueryHeaders(request, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX,
                      WINHTTP_NO_OUTPUT_BUFFER, &bytes, WINHTTP_NO_HEADER_INDEX);
  if (bytes == 0) return std::nullopt;
  // WinHTTP counts in bytes and a wide character takes two, with two spare zeroed units on top: 40
  // bytes give 22 units, offered back as a size of 44.
  std::vector<wchar_t> units(bytes / 2 + 2, L'\0');
  DWORD size = static_cast<DWORD>(units.size() * sizeof(wchar_t));
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX,
                           units.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  // On success size holds the text's length in bytes without its terminator, so half of it is the
  // character count.
  const size_t count = std::min<size_t>(size / 2, units.size());
  return base::wide_to_utf8(std::wstring_view(units.data(), count));
}

// Gives nothing when the header is absent, does not fit the 32-character buffer or holds anything
// but digits. The caller then depends on the check made while reading the body.
std::optional<uint64_t> declared_length(HINTERNET request) {
  wchar_t text[32] = {};
  DWORD size = sizeof text;
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX,
                           text, &size, WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  uint64_t value = 0;
  for (const wchar_t* c = text; *c != L'\0'; ++c) {
    if (*c < L'0' || *c > L'9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(*c - L'0');
    // Stopping at the first value over the limit keeps further digits from piling up. The result
    // then only means "too large": with a limit of 1000, "123456" returns 1234.
    if (value > kMaxHttpAnswerBytes) return value;
  }
  return value;
}

// With a test authority the server's certificate is checked by us, between the handshake and
// the body: the request goes out without its body, then the body follows.
std::expected<void, std::string> send_checked_by_file_authority(HINTERNET request,
                                                                const std::wstring& headers,
                                                                std::string_view body,
                                                                std::string_view ca_file) {
  // Lets the handshake finish although the system does not know the root. Other certificate
  // errors, such as a wrong name or an expired date, still make the send fail. It has to be set
  // before the send, which performs the handshake.
  DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
  // No body bytes are passed, but the total length is already body.size(), because the headers
  // must announce what WinHttpWriteData delivers afterwards.
  if (!WinHttpSetOption(request, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags) ||
      !WinHttpSendRequest(request,
                          headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                          static_cast<DWORD>(headers.size()), WINHTTP_NO_REQUEST_DATA, 0,
                          static_cast<DWORD>(body.size()), 0)) {
    return std::unexpected(last_error_text());
  }
  // The query hands over a certificate context that this function owns and must free.
  PCCERT_CONTEXT server = nullptr;
  DWORD size = sizeof server;
  if (!WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &server, &size) ||
      server == nullptr) {
    return std::unexpected(last_error_text());
  }
  // The context is freed before the verdict is looked at, so both outcomes release it.
  auto trusted = check_signed_by_file_authority(server, ca_file);
  CertFreeCertificateContext(server);
  if (!trusted) {
    return std::unexpected(
        base::PlatformError{"HRESULT", static_cast<uint32_t>(CERT_E_UNTRUSTEDROOT), trusted.error()}
            .diagnostic());
  }
  // One write may take only part of the data, so the loop moves on by what was written. An empty
  // body skips it altogether.
  for (size_t sent = 0; sent < body.size();) {
    DWORD written = 0;
    if (!WinHttpWriteData(request, body.data() + sent, static_cast<DWORD>(body.size() - sent),
                          &written) ||
        written == 0) {
      return std::unexpected(last_error_text());
    }
    sent += written;
  }
  return {};
}

}  // namespace

std::expected<HttpAnswer, std::string> perform_http_exchange(const HttpRequest& request) {
  const bool is_post = request.verb == HttpVerb::post;
  const auto& u = request.url;
  // The authority file matters only for a secure URL, as plain http has no certificate to check.
  const bool test_authority = u.secure && !request.ca_file.empty();

  const std::wstring agent = base::utf8_to_wide(kWhipUserAgent);
  // The zero flags make the session synchronous: each later call blocks until it is done or a
  // timeout ends it.
  const Internet session(WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_NO_PROXY,
                                     WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session)
    return std::unexpected(is_post ? "WinHttpOpen failed" : "WinHttpOpen failed for DELETE");
  // WinHTTP takes milliseconds in the order resolve, connect, send, receive. Handles opened from
  // the session inherit these values, so they are set before the connection is made.
  const auto& to = request.timeouts;
  (void)WinHttpSetTimeouts(session.get(), static_cast<int>(to.resolve.count()),
                           static_cast<int>(to.connect.count()), static_cast<int>(to.send.count()),
                           static_cast<int>(to.receive.count()));
  // Redirects are the WHIP rules' to follow (same method and body, never down to http).
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  (void)WinHttpSetOption(session.get(), WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);

  const std::wstring host = base::utf8_to_wide(u.host);
  // Nothing reaches the network yet; the server is first contacted when the request is sent.
  const Internet connection(WinHttpConnect(session.get(), host.c_str(), u.port, 0));
  if (!connection) {
    return std::unexpected(is_post ? fmt::format("WinHttpConnect failed for {}:{}", u.host, u.port)
                                   : std::string("WinHttpConnect failed for DELETE"));
  }
  const std::wstring path = base::utf8_to_wide(u.path);
  const Internet req(WinHttpOpenRequest(
      connection.get(), is_post ? L"POST" : L"DELETE", path.c_str(), nullptr, WINHTTP_NO_REFERER,
      WINHTTP_DEFAULT_ACCEPT_TYPES, u.secure ? WINHTTP_FLAG_SECURE : 0));
  if (!req) {
    return std::unexpected(is_post ? "WinHttpOpenRequest failed"
                                   : "WinHttpOpenRequest failed for DELETE");
  }
  // With redirects off, a 3xx comes back as an ordinary answer, and for a POST the caller finds
  // its target in location.
  DWORD no_redirects = WINHTTP_DISABLE_REDIRECTS;
  (void)WinHttpSetOption(req.get(), WINHTTP_OPTION_DISABLE_FEATURE, &no_redirects,
                         sizeof no_redirects);

  // A DELETE goes out with neither the header block nor the body, even if the request carries
  // them.
  const std::wstring headers = is_post ? base::utf8_to_wide(request.header_block) : std::wstring();
  const std::string_view body = is_post ? request.body : std::string_view();
  const std::string_view send_step = is_post ? "WinHttpSendRequest" : "WinHttpSendRequest(DELETE)";
  if (test_authority) {
    auto sent = send_checked_by_file_authority(req.get(), headers, body, request.ca_file);
    if (!sent) return std::unexpected(fmt::format("{} failed: {}", send_step, sent.error()));
  } else if (!WinHttpSendRequest(
                 req.get(), headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                 static_cast<DWORD>(headers.size()),
                 body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(body.data()),
                 static_cast<DWORD>(body.size()), static_cast<DWORD>(body.size()), 0)) {
    return std::unexpected(fmt::format("{} failed: {}", send_step, last_error_text()));
  }
  // Waits for the answer's headers; status, header and body calls below work only after this has
  // succeeded.
  if (!WinHttpReceiveResponse(req.get(), nullptr)) {
    return std::unexpected(fmt::format(
        "{} failed: {}", is_post ? "WinHttpReceiveResponse" : "WinHttpReceiveResponse(DELETE)",
        last_error_text()));
  }

  HttpAnswer answer;
  DWORD status = 0;
  DWORD status_size = sizeof status;
  if (!WinHttpQueryHeaders(req.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size,
                           WINHTTP_NO_HEADER_INDEX)) {
    if (!is_post) return answer;  // the DELETE's status stays 0
    return std::unexpected(
        fmt::format("WinHttpQueryHeaders(status) failed: {}", last_error_text()));
  }
  answer.status = status;
  if (!is_post) return answer;  // the DELETE's body is never read
  answer.location = location_of(req.get());

  // Refuses an answer that declares itself too large before reading any of it. A missing or
  // unreadable length passes here and is caught by the running check below.
  if (const auto length = declared_length(req.get()); length && *length > kMaxHttpAnswerBytes) {
    return std::unexpected(fmt::format("WinHttpReadData failed: {}", too_large_text()));
  }
  for (;;) {
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(req.get(), &available)) {
      return std::unexpected(
          fmt::format("WinHttpQueryDataAvailable failed: {}", last_error_text()));
    }
    // Zero bytes available marks the end of the body, not a lull, because the query blocks until
    // data arrives.
    if (available == 0) break;
    // Checked before the chunk is allocated. With a limit of 1000 and 900 bytes held, 100 more are
    // accepted and 101 are refused.
    if (answer.body.size() + available > kMaxHttpAnswerBytes) {
      return std::unexpected(fmt::format("WinHttpReadData failed: {}", too_large_text()));
    }
    std::vector<char> chunk(available);
    DWORD read = 0;
    if (!WinHttpReadData(req.get(), chunk.data(), available, &read)) {
      return std::unexpected(fmt::format("WinHttpReadData failed: {}", last_error_text()));
    }
    if (read == 0) break;
    // The read may return less than was asked for, so only the bytes actually read are appended.
    answer.body.append(chunk.data(), read);
  }
  return answer;
}

}  // namespace sorvan::whip
