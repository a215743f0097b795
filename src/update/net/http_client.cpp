/*
 * Performs HTTP GET requests with libcurl on the calling thread, either streaming the body to a
 * receiver or collecting it in memory up to a limit. `http_stream` configures an easy handle and
 * drives it through a multi handle, so that stop requests and silence can be checked between
 * steps. The callbacks reach the receiver through a `Transfer` on its stack, which also carries
 * exceptions and early endings back out. `http_get` is a receiver built on top of `http_stream`.
 */
#include "update/net/http_client.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>

#include <curl/curl.h>

#include "base/text.h"
#include "build_config.h"
#include "update/net/transfer_limits.h"

namespace kalvoren::update {

namespace {

constexpr std::string_view kInvalidHeaderName = "invalid HTTP header name";
constexpr std::string_view kInvalidHeaderValue = "failed to parse header value";
constexpr std::string_view kBuilderError = "builder error";
constexpr long kMaxRedirects = 10;

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// `call_once` makes concurrent first requests wait until libcurl's global setup has finished.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// RFC 9110 token characters.
bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// An unsigned decimal number of at most 64 bits, and nothing else.
std::optional<std::uint64_t> parse_u64(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // An `end` short of the text means trailing characters: "12a" stops at the a and gives nothing,
  // as do "", "-1" and 18446744073709551616, which is one past the range.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Header lines arrive with their line ending, so the back also loses CR and LF.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

// What the C callbacks of one transfer share. Nothing may throw through libcurl: the callbacks
// catch, keep the exception, and end the transfer; it is rethrown once libcurl has returned.
struct Transfer {
  CURL* easy = nullptr;
  const ResponseReceiver& receiver;
  ResponseHead head;
  // Set before the receiver is called, so the head is handed over at most once. After the transfer
  // it also tells whether the body had started.
  bool head_delivered = false;
  // Tells a receiver that wanted no more, which counts as a normal end, from a real write error.
  bool ended_by_receiver = false;
  std::exception_ptr failure;
  // When a byte of the response last came in (or the transfer began).
  std::chrono::steady_clock::time_point last_received = std::chrono::steady_clock::now();

  // Asks for the status only when the head is due, so after redirects it is that of the final
  // response. A receiver without a `head` function accepts the response.
  bool deliver_head() {
    head_delivered = true;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &head.status);
    return !receiver.head || receiver.head(head);
  }
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  transfer.last_received = std::chrono::steady_clock::now();
  const std::string_view line(data, size * count);
  // Every response of a redirect chain starts with its status line: only the last one counts.
  if (line.starts_with("HTTP/")) {
    // Drops the length an earlier response gave; if the final one has no such header, the length
    // stays empty.
    transfer.head.content_length.reset();
  } else if (const auto colon = line.find(':');
             colon != std::string_view::npos && base::ascii_iequals(line.substr(0, colon), "content-length")) {
    // "Content-Length: 1024\r\n" is cut to "1024" and gives 1024; a malformed number leaves the
    // length empty.
    transfer.head.content_length = parse_u64(trim(line.substr(colon + 1)));
  }
  // Any other count would make libcurl end the transfer.
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  try {
    // The first piece brings the head with it, so the receiver can refuse a response before it
    // sees any of the body.
    if (!transfer.head_delivered && !transfer.deliver_head()) {
      transfer.ended_by_receiver = true;
      return CURL_WRITEFUNC_ERROR;
    }
    if (transfer.receiver.piece &&
        !transfer.receiver.piece({reinterpret_cast<const std::uint8_t*>(data), length})) {
      transfer.ended_by_receiver = true;
      return CURL_WRITEFUNC_ERROR;
    }
    // After the receiver's work: time spent on a piece is not time the server kept silent.
    transfer.last_received = std::chrono::steady_clock::now();
    return length;
  } catch (...) {
    transfer.failure = std::current_exception();
    return CURL_WRITEFUNC_ERROR;
  }
}

}  // namespace

bool is_accept_header(const Header& header) { return base::ascii_iequals(header.name, "accept"); }

// A line break let through in a value would end that header and start another one in the request.
std::expected<void, std::string> validate_header(const Header& header) {
  if (header.name.empty() ||
      !std::ranges::all_of(header.name, [](char c) { return is_token_char(static_cast<unsigned char>(c)); }))
    return std::unexpected(std::string(kInvalidHeaderName));
  // Visible characters, blanks and tabs, and bytes above 0x7F; never a line break or NUL.
  for (const char ch : header.value) {
    // Where `char` is signed, bytes above 0x7F are negative and would wrongly fall below 0x20
    // without this conversion.
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7f) return std::unexpected(std::string(kInvalidHeaderValue));
  }
  return {};
}

// The scheme is compared exactly, so it must already be in lower case.
std::expected<void, std::string> validate_proxy(const Url& proxy) {
  static constexpr std::array<std::string_view, 6> kSchemes{"http", "https", "socks4", "socks4a", "socks5",
                                                            "socks5h"};
  if (std::ranges::find(kSchemes, proxy.scheme) == kSchemes.end() || proxy.host.empty())
    return std::unexpected(std::string(kBuilderError));
  return {};
}

std::string user_agent() { return "kalvoren-updater/" + std::string(build::kVersion); }

std::expected<ResponseHead, std::string> http_stream(const Url& url, const RequestOptions& options,
                                                     const ResponseReceiver& receiver,
                                                     std::stop_token stop) {
  global_init();
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) return std::unexpected(std::string(kBuilderError));
  CURL* c = easy.get();

  // libcurl keeps only a pointer to this list, so it has to outlive the transfer.
  std::unique_ptr<curl_slist, ListDeleter> headers;
  for (const auto& h : options.headers) {
    if (!validate_header(h)) return std::unexpected(std::string(kBuilderError));
    // "Name:" would remove the header; "Name;" sends it with an empty value.
    const std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
    // Returns the head of the extended list, which is the old head unless the list was empty, or
    // null with the old list untouched. Ownership is therefore released, not freed, and only after
    // success.
    curl_slist* extended = curl_slist_append(headers.get(), line.c_str());
    if (!extended) return std::unexpected(std::string(kBuilderError));
    headers.release();
    headers.reset(extended);
  }

  // Creating this starts the idle clock, so a server that never answers is timed from here.
  Transfer transfer{c, receiver};
  const std::string agent = user_agent();
  // `ok` gathers the result of each option, and one test before the transfer starts decides. `&=`
  // does not short-circuit, so later options are still set after a failure.
  bool ok = curl_easy_setopt(c, CURLOPT_URL, url.text.c_str()) == CURLE_OK;
  ok &= curl_easy_setopt(c, CURLOPT_HTTPGET, 1L) == CURLE_OK;
  // Keeps libcurl from using signals for its timeouts, which does not suit a process with several
  // threads.
  ok &= curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  ok &= curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str()) == CURLE_OK;
  ok &= curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK;
  ok &= curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
  ok &= curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK;
  ok &= curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects) == CURLE_OK;
  // Redirects are held to the same schemes, so a server cannot send the request on to something
  // like a file address.
  ok &= curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK;
  ok &= curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK;
  ok &= curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer) == CURLE_OK;
  ok &= curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK;
  ok &= curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer) == CURLE_OK;
  ok &= curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, options.accept_invalid_certs ? 0L : 1L) == CURLE_OK;
  // Accepting invalid certificates switches off the name check too, while accepting invalid host
  // names leaves the certificate chain checked. The value 2 demands a matching name.
  ok &= curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST,
                         options.accept_invalid_certs || options.accept_invalid_hostnames ? 0L : 2L) == CURLE_OK;
  // This libcurl does not read the trust-store variables itself.
  if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file) {
    ok &= curl_easy_setopt(c, CURLOPT_CAINFO, file) == CURLE_OK;
    ok &= curl_easy_setopt(c, CURLOPT_PROXY_CAINFO, file) == CURLE_OK;
  }
  if (const char* dir = std::getenv("SSL_CERT_DIR"); dir && *dir) {
    ok &= curl_easy_setopt(c, CURLOPT_CAPATH, dir) == CURLE_OK;
    ok &= curl_easy_setopt(c, CURLOPT_PROXY_CAPATH, dir) == CURLE_OK;
  }
  if (options.timeout) {
    // A limit of zero is a limit, not "none" as libcurl would read it.
    const long ms = static_cast<long>(std::clamp<std::chrono::milliseconds::rep>(options.timeout->count(), 1, LONG_MAX));
    // The clamp turns 0 or a negative limit into 1 ms and keeps a huge one within `long`.
    ok &= curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, ms) == CURLE_OK;
  }
  // Without a proxy in the options, libcurl goes by its own proxy environment variables.
  if (options.proxy) {
    if (!validate_proxy(*options.proxy)) return std::unexpected(std::string(kBuilderError));
    ok &= curl_easy_setopt(c, CURLOPT_PROXY, options.proxy->text.c_str()) == CURLE_OK;
    // A proxy asked for by name is used for every address, whatever the environment excludes.
    ok &= curl_easy_setopt(c, CURLOPT_NOPROXY, "") == CURLE_OK;
  }
  if (!ok || curl_multi_add_handle(multi.get(), c) != CURLM_OK)
    return std::unexpected(std::string(kBuilderError));

  // The transfer runs here, on the calling thread; a stop request wakes the wait at once. A server
  // that keeps silent past the idle limit fails the request as a time limit would.
  CURLcode result = CURLE_OK;
  {
    using Clock = std::chrono::steady_clock;
    const auto idle = idle_limit();
    // `curl_multi_wakeup` may be called from another thread. The callback lives in this block so
    // that it is unregistered, and any running call finished, before the multi handle is
    // destroyed.
    std::stop_callback wake(stop, [m = multi.get()] { curl_multi_wakeup(m); });
    int running = 1;
    while (running > 0) {
      if (stop.stop_requested()) {
        // The easy handle must be detached before either handle is cleaned up, so each way out of
        // this block does so.
        curl_multi_remove_handle(multi.get(), c);
        return std::unexpected(std::string(kRequestStopped));
      }
      if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
        result = CURLE_FAILED_INIT;
        break;
      }
      if (running == 0) break;
      const auto silent = Clock::now() - transfer.last_received;
      if (silent >= idle) {
        result = CURLE_OPERATION_TIMEDOUT;
        break;
      }
      // Rounding up keeps the last fraction of a millisecond from becoming a wait of 0, which
      // would spin: 0.3 ms left waits 1 ms. With more than a second left, the wait is cut to 1000
      // ms.
      const auto wait = std::min(std::chrono::ceil<std::chrono::milliseconds>(idle - silent),
                                 std::chrono::milliseconds(1000));
      if (curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(wait.count()), nullptr) != CURLM_OK) {
        result = CURLE_FAILED_INIT;
        break;
      }
    }
    // The transfer's own outcome comes as a message, since `curl_multi_perform` reports only on
    // the multi handle. An idle timeout set above stands, because an unfinished transfer queues no
    // message.
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued))
      if (message->msg == CURLMSG_DONE && message->easy_handle == c) result = message->data.result;
    curl_multi_remove_handle(multi.get(), c);
  }
  // Must come before `result` is examined: a callback that stopped the transfer shows up there as
  // a plain write error.
  if (transfer.failure) std::rethrow_exception(transfer.failure);
  // A receiver's refusal is returned as success, so the caller has to remember that it refused.
  if (transfer.ended_by_receiver) return transfer.head;

  if (result != CURLE_OK) {
    char* effective = nullptr;
    curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &effective);
    long redirects = 0;
    curl_easy_getinfo(c, CURLINFO_REDIRECT_COUNT, &redirects);
    // After redirects this names the address that failed, not the one first asked for.
    const std::string where = effective && *effective ? effective : url.text;
    // An unsupported scheme counts as a redirect error only if a redirect was followed; otherwise
    // the request's own address is at fault and the general text below applies.
    if (result == CURLE_TOO_MANY_REDIRECTS || (result == CURLE_UNSUPPORTED_PROTOCOL && redirects > 0))
      return std::unexpected("error following redirect for url (" + where + ")");
    // The connection broke or the data was damaged after the body had started.
    if (transfer.head_delivered && (result == CURLE_PARTIAL_FILE || result == CURLE_RECV_ERROR ||
                                    result == CURLE_BAD_CONTENT_ENCODING))
      return std::unexpected(std::string(kBodyError));
    return std::unexpected("error sending request for url (" + where + ")");
  }
  // A response without a body may never have reached `on_body`, so its head is delivered here.
  if (!transfer.head_delivered && !transfer.deliver_head()) transfer.ended_by_receiver = true;
  return transfer.head;
}

std::expected<Response, std::string> http_get(const Url& url, const RequestOptions& options,
                                              std::stop_token stop, std::size_t max_body) {
  Response response;
  const ResponseReceiver receiver{
      .head = [&](const ResponseHead& head) {
        response.status = head.status;
        return true;
      },
      .piece = [&](std::span<const std::uint8_t> piece) {
        // The body never grows past `max_body`, so the subtraction cannot wrap, while a sum could.
        // With a limit of 10 and 8 bytes held, a piece of 3 exceeds the 2 left and is dropped
        // whole.
        if (piece.size() > max_body - response.body.size()) {
          response.body_too_large = true;
          return false;
        }
        response.body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
        return true;
      }};
  auto head = http_stream(url, options, receiver, stop);
  if (!head) return std::unexpected(head.error());
  // A body over the limit still arrives here as success, holding only the pieces that fitted, so
  // callers must check `body_too_large` before using it.
  response.status = head->status;
  return response;
}

}  // namespace kalvoren::update
