/*
 * Describes the program's single window by overriding some defaults of WindowDefinition; fields
 * not set here, such as resizable or the maximum size, stay as the header leaves them.
 */
#include "window/window_definition.h"

#include "base/package_info.h"

namespace kalvoren::window {

WindowDefinition main_window() {
  WindowDefinition w;
  w.label = "main";
  w.url = {WindowUrl::Kind::App, "index.html"};
  w.title = std::string(base::kProductName);
  w.width = 1440.0;
  w.height = 1024.0;
  w.min_width = 1024.0;
  w.min_height = 720.0;
  w.center = true;
  w.title_bar_style = TitleBarStyle::Overlay;
  w.hidden_title = true;
  w.theme = Theme::Dark;
  w.background_color = Rgba{28, 28, 28, 255};
  return w;
}

}  // namespace kalvoren::window
