#pragma once
// What the web view may do with a navigation: the page is the app, so the top frame stays on the
// app's origin, and web addresses that the user clicks go to the user's browser instead.
#include <string_view>

namespace kalvoren::platform {

enum class NavigationDecision { Allow, OpenInBrowser, Refuse };

struct NavigationRequest {
  std::string_view url;
  bool new_window = false;  // window.open, target="_blank" and the like
  bool user_click = false;  // a link the user clicked (not one a script followed)
};

NavigationDecision decide_navigation(const NavigationRequest& request);

// app://localhost itself or a path below it.
bool is_app_url(std::string_view url);

// An http: or https: address with a host.
bool is_web_address(std::string_view url);

}  // namespace kalvoren::platform
