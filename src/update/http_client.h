#pragma once
// One-shot HTTPS GET requests through libcurl: a new handle per request, nothing reused.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update/url.h"

namespace kalvoren::update {

struct Header {
  std::string name;
  std::string value;

  bool operator==(const Header&) const = default;
};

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

struct Response {
  long status = 0;
  std::string body;
};

// "kalvoren-updater/<version>"
std::string user_agent();

// GET with at most 10 redirects in a row. A transport failure (no connection, TLS, time limit,
// redirects) is "error sending request for url ({url})" or "error following redirect for url
// ({url})"; a client that cannot be set up is "builder error".
std::expected<Response, std::string> http_get(const Url& url, const RequestOptions& options);

}  // namespace kalvoren::update
