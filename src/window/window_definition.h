/*
 * Holds window settings as plain data that callers fill in and backends read. Plain fields start
 * with a usable value, while optional ones start empty, which keeps "not given" apart from every
 * real value; a reader has to test them first.
 */
#pragma once
// The settings of a window in the app descriptor. Member initialisers are the values that a
// definition leaving a field out gets; main_window() sets the telling ones explicitly.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kalvoren::window {

enum class TitleBarStyle { Visible, Transparent, Overlay };
enum class Theme { Light, Dark };
enum class ScrollBarStyle { Default };

// Without member initialisers a plain local Rgba has indeterminate channels, so give all four, as
// main_window() does with {28, 28, 28, 255}.
struct Rgba {
  std::uint8_t r, g, b, a;
  bool operator==(const Rgba&) const = default;
};

struct Position {
  double x, y;
};

// Either a path below the page origin or an external URL.
struct WindowUrl {
  // main_window() fills kind and value by position, so their order matters.
  enum class Kind { App, External } kind = Kind::App;
  std::string value = "index.html";
};

struct WindowDefinition {
  std::string label = "main";
  WindowUrl url;
  std::string title = "Window";
  double width = 800.0;
  double height = 600.0;
  // An empty bound means no limit was given. main_window() sets the two minimums to 1024 by 720
  // and leaves both maximums empty.
  std::optional<double> min_width, min_height, max_width, max_height;
  std::optional<double> x, y;
  bool center = false;
  TitleBarStyle title_bar_style = TitleBarStyle::Visible;
  bool hidden_title = false;
  std::optional<Theme> theme;
  std::optional<Rgba> background_color;

  bool create = true;
  bool drag_drop_enabled = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool focus = true;
  bool focusable = true;
  bool visible = true;
  bool decorations = true;
  bool shadow = true;
  bool allow_link_preview = true;
  bool general_autofill_enabled = true;

  bool fullscreen = false;
  bool transparent = false;
  bool maximized = false;
  bool always_on_bottom = false;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  bool no_redirection_bitmap = false;
  bool accept_first_mouse = false;
  bool incognito = false;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool use_https_scheme = false;
  bool javascript_disabled = false;
  bool disable_input_accessory_view = false;
  bool limit_navigations_to_app_bound_domains = false;

  // In the optional booleans empty is a third state. Testing the optional itself asks only whether
  // a value is there: one that holds false still tests as true, so read the value separately.
  std::optional<bool> prevent_overflow;
  std::optional<Position> traffic_light_position;
  std::optional<std::string> window_effects;
  std::optional<bool> devtools;
  std::optional<bool> background_throttling;
  std::optional<std::string> user_agent;
  std::optional<std::string> window_classname;
  std::optional<std::string> tabbing_identifier;
  std::optional<std::string> additional_browser_args;
  std::optional<std::string> parent;
  std::optional<std::string> proxy_url;
  std::optional<std::string> data_directory;
  std::optional<std::string> data_store_identifier;
  std::optional<std::string> activity_name;
  std::optional<std::string> created_by_activity_name;
  std::optional<std::string> requested_by_scene_identifier;
  ScrollBarStyle scroll_bar_style = ScrollBarStyle::Default;
};

// The one window of the program, "main".
WindowDefinition main_window();

}  // namespace kalvoren::window
