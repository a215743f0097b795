#include "update/net/url.h"

#include <memory>

#include <curl/curl.h>

namespace kalvoren::update {

namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlStringDeleter {
  void operator()(char* s) const { curl_free(s); }
};
using CurlString = std::unique_ptr<char, CurlStringDeleter>;

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_scheme_char(char c) { return is_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'; }

std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

bool has_scheme(std::string_view text) {
  if (text.empty() || !is_alpha(text[0])) return false;
  for (std::size_t i = 1; i < text.size(); ++i) {
    if (text[i] == ':') return true;
    if (!is_scheme_char(text[i])) return false;
  }
  return false;
}

std::string message_for(CURLUcode code) {
  switch (code) {
    case CURLUE_NO_HOST:
      return "empty host";
    case CURLUE_BAD_PORT_NUMBER:
    case CURLUE_NO_PORT:
      return "invalid port number";
    case CURLUE_BAD_IPV6:
      return "invalid IPv6 host address";
    case CURLUE_BAD_HOSTNAME:
      return "invalid domain character";
    case CURLUE_BAD_SCHEME:
      return "relative URL without a base";
    case CURLUE_BAD_LOGIN:
    case CURLUE_BAD_USER:
    case CURLUE_BAD_PASSWORD:
      return "invalid user information";
    default:
      return "invalid URL: " + std::string(curl_url_strerror(code));
  }
}

std::string get_part(CURLU* handle, CURLUPart part) {
  char* raw = nullptr;
  if (curl_url_get(handle, part, &raw, 0) != CURLUE_OK) return {};
  CurlString owned(raw);
  return raw ? std::string(raw) : std::string();
}

}  // namespace

std::expected<Url, std::string> parse_url(std::string_view text) {
  if (!has_scheme(text)) return std::unexpected("relative URL without a base");
  // The URL parser works on C strings: an embedded NUL would cut the text short unseen.
  if (text.find('\0') != std::string_view::npos) return std::unexpected("invalid URL: malformed input");
  std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
  if (!handle) return std::unexpected("invalid URL: out of memory");
  const std::string owned(text);
  // Spaces and bytes above 0x7F are percent-encoded rather than refused, as the web's rules do.
  if (const auto code =
          curl_url_set(handle.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE);
      code != CURLUE_OK) {
    // "mailto:x" or "localhost:3128" is a URL without an authority, which this parser does not
    // take for schemes it does not know; it names no host we could reach.
    const std::string scheme = lower(owned.substr(0, owned.find(':')));
    if (code == CURLUE_BAD_SLASHES && scheme != "http" && scheme != "https")
      return Url{owned, scheme, {}};
    return std::unexpected(message_for(code));
  }
  Url url;
  url.text = get_part(handle.get(), CURLUPART_URL);
  url.scheme = get_part(handle.get(), CURLUPART_SCHEME);
  url.host = get_part(handle.get(), CURLUPART_HOST);
  if (url.text.empty()) return std::unexpected("invalid URL: malformed input");
  return url;
}

}  // namespace kalvoren::update
