/*
 * Performs a single blocking GET with libcurl and collects the body in memory. http_get checks the
 * headers and proxy with the two validators, sets every option on a new handle, then runs the
 * transfer. Setup problems all come back as one builder error before anything is sent, while a
 * failed transfer is reported with the URL it had reached. Handle and header list are owned by
 * unique_ptr, so each early return frees them.
 */
#include "update/http_client.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <curl/curl.h>

#include "build_config.h"

namespace kalvoren::update {

namespace {

constexpr std::string_view kInvalidHeaderName = "invalid HTTP header name";
constexpr std::string_view kInvalidHeaderValue = "failed to parse header value";
constexpr std::string_view kBuilderError = "builder error";
constexpr long kMaxRedirects = 10;

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

void global_init() {
  // curl_global_init is not thread-safe in every libcurl build, so concurrent first requests must
  // run it just once.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// RFC 9110 token characters.
bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// libcurl treats a return value other than the size it passed as a write error and aborts the
// transfer, so the full count is returned.
std::size_t append_body(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

}  // namespace

std::expected<void, std::string> validate_header(const Header& header) {
  if (header.name.empty() ||
      !std::ranges::all_of(header.name, [](char c) { return is_token_char(static_cast<unsigned char>(c)); }))
    return std::unexpected(std::string(kInvalidHeaderName));
  // Visible characters, blanks and tabs, and bytes above 0x7F; never a line break or NUL.
  for (const char ch : header.value) {
    // Where char is signed, a byte above 0x7F would be negative and fall under the 0x20 test; the
    // cast keeps such bytes accepted.
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7f) return std::unexpected(std::string(kInvalidHeaderValue));
  }
  return {};
}

std::expected<void, std::string> validate_proxy(const Url& proxy) {
  static constexpr std::array<std::string_view, 6> kSchemes{"http", "https", "socks4", "socks4a", "socks5",
                                                            "socks5h"};
  if (std::ranges::find(kSchemes, proxy.scheme) == kSchemes.end() || proxy.host.empty())
    return std::unexpected(std::string(kBuilderError));
  return {};
}

std::string user_agent() { return "kalvoren-updater/" + std::string(build::kVersion); }

std::expected<Response, std::string> http_get(const Url& url, const RequestOptions& options) {
  global_init();
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return std::unexpected(std::string(kBuilderError));
  CURL* c = easy.get();

  std::unique_ptr<curl_slist, ListDeleter> headers;
  for (const auto& h : options.headers) {
    // Checked here as well, so a line break in a value cannot add header lines, whatever the
    // caller did before.
    if (!validate_header(h)) return std::unexpected(std::string(kBuilderError));
    // "Name:" would remove the header; "Name;" sends it with an empty value.
    const std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
    // On failure curl_slist_append returns null and leaves the old list alone, so `headers` keeps
    // owning it until success is known.
    curl_slist* extended = curl_slist_append(headers.get(), line.c_str());
    if (!extended) return std::unexpected(std::string(kBuilderError));
    // Appending to a non-empty list returns the same head. Without the release, reset() would free
    // the very list it is about to hold.
    headers.release();
    headers.reset(extended);
  }

  const std::string agent = user_agent();
  std::string body;
  // Results are gathered in `ok` and tested once before the transfer, so an option this libcurl
  // rejects fails the request instead of being skipped.
  bool ok = curl_easy_setopt(c, CURLOPT_URL, url.text.c_str()) == CURLE_OK;
  ok &= curl_easy_setopt(c, CURLOPT_HTTPGET, 1L) == CURLE_OK;
  // Keeps libcurl from using signals for timeouts, which would not suit a program with several
  // threads.
  ok &= curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  ok &= curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str()) == CURLE_OK;
  // libcurl does not copy this list; it must live until curl_easy_perform returns.
  ok &= curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK;
  ok &= curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
  ok &= curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK;
  ok &= curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects) == CURLE_OK;
  // Applies to redirect targets, so a server cannot send the request on to another scheme such as
  // file or ftp.
  ok &= curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK;
  ok &= curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, append_body) == CURLE_OK;
  ok &= curl_easy_setopt(c, CURLOPT_WRITEDATA, &body) == CURLE_OK;
  ok &= curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, options.accept_invalid_certs ? 0L : 1L) == CURLE_OK;
  // Accepting any certificate drops the host name check too; accepting other host names alone
  // still verifies the chain. 2 is libcurl's value for a full name check.
  ok &= curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST,
                         options.accept_invalid_certs || options.accept_invalid_hostnames ? 0L : 2L) == CURLE_OK;
  // This libcurl does not read the trust-store variables itself.
  if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file) {
    ok &= curl_easy_setopt(c, CURLOPT_CAINFO, file) == CURLE_OK;
    // The proxy has its own trust settings in libcurl, so an HTTPS proxy needs the file set
    // separately.
    ok &= curl_easy_setopt(c, CURLOPT_PROXY_CAINFO, file) == CURLE_OK;
  }
  if (const char* dir = std::getenv("SSL_CERT_DIR"); dir && *dir) {
    ok &= curl_easy_setopt(c, CURLOPT_CAPATH, dir) == CURLE_OK;
    ok &= curl_easy_setopt(c, CURLOPT_PROXY_CAPATH, dir) == CURLE_OK;
  }
  if (options.timeout) {
    // A limit of zero is a limit, not "none" as libcurl would read it.
    const long ms = static_cast<long>(std::clamp<std::chrono::milliseconds::rep>(options.timeout->count(), 1, LONG_MAX));
    ok &= curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, ms) == CURLE_OK;
  }
  if (options.proxy) {
    if (!validate_proxy(*options.proxy)) return std::unexpected(std::string(kBuilderError));
    ok &= curl_easy_setopt(c, CURLOPT_PROXY, options.proxy->text.c_str()) == CURLE_OK;
    // A proxy asked for by name is used for every address, whatever the environment excludes.
    ok &= curl_easy_setopt(c, CURLOPT_NOPROXY, "") == CURLE_OK;
  }
  if (!ok) return std::unexpected(std::string(kBuilderError));

  const CURLcode result = curl_easy_perform(c);
  if (result != CURLE_OK) {
    char* effective = nullptr;
    curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &effective);
    long redirects = 0;
    curl_easy_getinfo(c, CURLINFO_REDIRECT_COUNT, &redirects);
    // After redirects the effective URL is the one that failed; the requested URL stands in when
    // libcurl has none.
    const std::string where = effective && *effective ? effective : url.text;
    // An unsupported protocol counts as a redirect failure only after a redirect was followed;
    // with none, the requested URL itself was at fault.
    if (result == CURLE_TOO_MANY_REDIRECTS || (result == CURLE_UNSUPPORTED_PROTOCOL && redirects > 0))
      return std::unexpected("error following redirect for url (" + where + ")");
    return std::unexpected("error sending request for url (" + where + ")");
  }
  Response response;
  // An HTTP error such as 404 is still a completed transfer: it comes back as a Response, and the
  // caller must look at the status.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  response.body = std::move(body);
  return response;
}

}  // namespace kalvoren::update
