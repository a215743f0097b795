#pragma once
// One-shot HTTPS GET requests through libcurl: a new handle per request, nothing reused.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "update/net/url.h"

namespace kalvoren::update {

struct Header {
  std::string name;
  std::string value;

  bool operator==(const Header&) const = default;
};

// Whether the header is an Accept header (names compare without regard to case).
bool is_accept_header(const Header& header);

// Refuses what cannot go on the wire: "invalid HTTP header name", "failed to parse header value".
std::expected<void, std::string> validate_header(const Header& header);

// Proxies that the client can talk to; any other fails with "builder error".
std::expected<void, std::string> validate_proxy(const Url& proxy);

struct RequestOptions {
  std::vector<Header> headers;
  std::optional<std::chrono::milliseconds> timeout;  // for the whole request
  std::optional<Url> proxy;                           // none: the environment's proxy settings
  bool accept_invalid_certs = false;                  // any certificate
  bool accept_invalid_hostnames = false;              // a trusted certificate for any host name
};

// The status line and headers of the final response (after redirects).
struct ResponseHead {
  long status = 0;
  std::optional<std::uint64_t> content_length;  // when the header is an unsigned decimal number
};

// Takes a response as it arrives. Either member may return false to end the transfer early; the
// request then still succeeds with what was received, and the receiver knows why it stopped.
struct ResponseReceiver {
  // Once, before the first piece of the body; for an empty body, after the transfer.
  std::function<bool(const ResponseHead&)> head;
  // Each piece of the body, in order.
  std::function<bool(std::span<const std::uint8_t>)> piece;
};

// "kalvoren-updater/<version>"
std::string user_agent();

// The text of a transfer ended by its stop token.
inline constexpr std::string_view kRequestStopped = "the request was stopped";
// The text of a body that broke off, was damaged or could not be taken.
inline constexpr std::string_view kBodyError = "error decoding response body";

// GET with at most 10 redirects in a row, streaming the body to `receiver`. A transport failure
// (no connection, TLS, time limit, redirects, a broken body) is "error sending request for url
// ({url})", "error following redirect for url ({url})" or kBodyError; a client that cannot be set
// up is "builder error". A transfer that receives nothing for the idle limit (transfer_limits.h)
// fails as a time limit does. A stop request ends the transfer at once with kRequestStopped. An
// exception thrown by the receiver ends the transfer and is rethrown here.
std::expected<ResponseHead, std::string> http_stream(const Url& url, const RequestOptions& options,
                                                     const ResponseReceiver& receiver,
                                                     std::stop_token stop = {});

struct Response {
  long status = 0;
  std::string body;
  bool body_too_large = false;  // the body went past the limit and was cut off there
};

// GET into memory, keeping at most `max_body` bytes of the body.
std::expected<Response, std::string> http_get(const Url& url, const RequestOptions& options,
                                              std::stop_token stop = {},
                                              std::size_t max_body = SIZE_MAX);

}  // namespace kalvoren::update
