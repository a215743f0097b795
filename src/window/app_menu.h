#pragma once
// The default application menu as a platform-neutral model; each backend installs it with its own
// standard actions and leaves out the items it has no counterpart for.
#include <string>
#include <vector>

namespace kalvoren::window {

enum class MenuAction {
  About,
  Services,
  Hide,
  HideOthers,
  Quit,
  CloseWindow,
  Undo,
  Redo,
  Cut,
  Copy,
  Paste,
  SelectAll,
  ToggleFullScreen,
  Minimize,
  Zoom,
};

enum class MenuRole { None, Window, Help };

struct MenuItem {
  enum class Kind { Action, Separator } kind = Kind::Action;
  MenuAction action = MenuAction::About;
  std::string text;
};

struct Submenu {
  std::string title;
  MenuRole role = MenuRole::None;
  std::vector<MenuItem> items;
};

struct AppMenu {
  std::vector<Submenu> submenus;
};

// The menu bar for an application of the given name.
AppMenu default_app_menu(const std::string& app_name);

}  // namespace kalvoren::window
