/*
 * Builds the default menu bar as plain data, one submenu after another, with the application's
 * name put into the About, Hide and Quit texts; small helpers fill in each item's kind, action and
 * text.
 */
#include "window/app_menu.h"

namespace kalvoren::window {

namespace {
MenuItem item(MenuAction action, std::string text) {
  return {MenuItem::Kind::Action, action, std::move(text)};
}
// The action of a separator is only a filler, so code that walks the items must look at kind
// before it acts on action.
MenuItem separator() { return {MenuItem::Kind::Separator, MenuAction::About, {}}; }
}  // namespace

AppMenu default_app_menu(const std::string& app_name) {
  AppMenu menu;
  // Only "Window" and "Help" carry a role; "Help" has no items of its own, so its role is all that
  // sets it apart.
  menu.submenus = {
      {app_name,
       MenuRole::None,
       {item(MenuAction::About, "About " + app_name), separator(),
        item(MenuAction::Services, "Services"), separator(),
        item(MenuAction::Hide, "Hide " + app_name), item(MenuAction::HideOthers, "Hide Others"),
        separator(), item(MenuAction::Quit, "Quit " + app_name)}},
      {"File", MenuRole::None, {item(MenuAction::CloseWindow, "Close Window")}},
      {"Edit",
       MenuRole::None,
       {item(MenuAction::Undo, "Undo"), item(MenuAction::Redo, "Redo"), separator(),
        item(MenuAction::Cut, "Cut"), item(MenuAction::Copy, "Copy"),
        item(MenuAction::Paste, "Paste"), item(MenuAction::SelectAll, "Select All")}},
      {"View", MenuRole::None, {item(MenuAction::ToggleFullScreen, "Toggle Full Screen")}},
      {"Window",
       MenuRole::Window,
       {item(MenuAction::Minimize, "Minimize"), item(MenuAction::Zoom, "Zoom"), separator(),
        item(MenuAction::CloseWindow, "Close Window")}},
      {"Help", MenuRole::Help, {}},
  };
  return menu;
}

}  // namespace kalvoren::window
