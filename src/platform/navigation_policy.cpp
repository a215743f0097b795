#include "platform/navigation_policy.h"

#include <algorithm>

#include "assets/app_scheme.h"

namespace kalvoren::platform {

namespace {

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return text.size() >= prefix.size() &&
         std::ranges::equal(text.substr(0, prefix.size()), prefix,
                            [&](char a, char b) { return lower(a) == lower(b); });
}

// The authority ends at the first of these; a URL that goes on with anything else (a port, a
// longer host name, user info) names another origin.
bool ends_authority(std::string_view rest) {
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

}  // namespace

bool is_app_url(std::string_view url) {
  constexpr std::string_view kScheme = "app://";
  if (!starts_with_nocase(url, kScheme)) return false;
  const std::string_view host = assets::kPageOrigin.substr(kScheme.size());
  const std::string_view rest = url.substr(kScheme.size());
  return rest.starts_with(host) && ends_authority(rest.substr(host.size()));
}

bool is_web_address(std::string_view url) {
  for (std::string_view scheme : {std::string_view("http://"), std::string_view("https://")})
    if (starts_with_nocase(url, scheme)) return !ends_authority(url.substr(scheme.size()));
  return false;
}

NavigationDecision decide_navigation(const NavigationRequest& request) {
  // Only the app's own page is shown, and only in the one web view there is.
  if (!request.new_window && is_app_url(request.url)) return NavigationDecision::Allow;
  // Only the user opens the browser: a script cannot send anyone anywhere.
  if (request.user_click && is_web_address(request.url)) return NavigationDecision::OpenInBrowser;
  return NavigationDecision::Refuse;
}

}  // namespace kalvoren::platform
