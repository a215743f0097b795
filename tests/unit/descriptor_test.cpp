// The compiled-in app descriptor and the start routine's building blocks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/app_info.h"
#include "app/descriptor.h"
#include "app/descriptor_thread.h"
#include "app/window_icon.h"
#include "fake_runtime.h"
#include "window/app_menu.h"

namespace kalvoren::app {
namespace {

// One store shared by the tests here, built on first use. The descriptor test compares addresses,
// so this has to return the same object on each call.
const assets::AssetStore& store() {
  static const assets::AssetStore s(assets::kPageAssets);
  return s;
}

// Pins the compiled-in values, so a deliberate change to the window, package or updater settings
// has to be made here too.
TEST(Descriptor, HoldsOneWindowAndOnlyTheUpdaterSettings) {
  const AppDescriptor d = build_app_descriptor(store());
  EXPECT_EQ(d.package.product_name, "Kalvoren");
  EXPECT_EQ(d.package.version, "0.1.0");
  EXPECT_EQ(d.package.identifier, "com.tavelle.kalvoren");
  EXPECT_EQ(d.package.description, "Kalvoren desktop client");
  EXPECT_EQ(d.package.package_name, "kalvoren");

  // ASSERT rather than EXPECT, because the next line indexes the list and must not run when it is
  // empty.
  ASSERT_EQ(d.windows.size(), 1u);
  const window::WindowDefinition& w = d.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url.value, "index.html");
  EXPECT_EQ(w.title, "Kalvoren");
  EXPECT_EQ(w.width, 1440.0);
  EXPECT_EQ(w.height, 1024.0);
  EXPECT_EQ(w.min_width, 1024.0);
  EXPECT_EQ(w.min_height, 720.0);
  EXPECT_FALSE(w.max_width || w.max_height || w.x || w.y);
  EXPECT_TRUE(w.center && w.hidden_title && w.create && w.resizable && w.focus && w.shadow);
  EXPECT_EQ(w.title_bar_style, window::TitleBarStyle::Overlay);
  EXPECT_EQ(w.theme, window::Theme::Dark);
  EXPECT_EQ(w.background_color, (window::Rgba{28, 28, 28, 255}));
  EXPECT_FALSE(w.zoom_hotkeys_enabled || w.fullscreen || w.transparent || w.devtools);

  ASSERT_EQ(d.plugin_settings.size(), 1u);
  // Plugin settings are kept as JSON text per plugin name, so they are parsed before being looked
  // into; at() throws, and so fails the test, if the updater has none.
  const auto updater = nlohmann::json::parse(d.plugin_settings.at("updater"));
  ASSERT_EQ(updater["endpoints"].size(), 1u);
  const std::string endpoint = updater["endpoints"][0];
  EXPECT_TRUE(endpoint.starts_with("https://")) << endpoint;
  EXPECT_TRUE(endpoint.ends_with("/latest.json")) << endpoint;
  // Checks the length of the key text only; a different key of 152 characters would pass.
  EXPECT_EQ(updater["pubkey"].get<std::string>().size(), 152u);
  EXPECT_EQ(updater["requireSignedManifest"], true);
  EXPECT_EQ(updater["windows"], nlohmann::json({{"installMode", "passive"}}));

  // A bare count: adding or removing an allow-list entry fails here until the number is changed
  // with it.
  EXPECT_EQ(d.security.allow_list.entries().size(), 102u);
  // Same address, not equal contents: the descriptor points at the store it was given, so that
  // store must outlive it.
  EXPECT_EQ(d.assets, &store());
  // 32 x 32 pixels at 4 bytes each make 4096.
  EXPECT_EQ(d.default_window_icon.size(), 4096u);
  EXPECT_EQ(d.packaging.icons.front(), "icons/32x32.png");
  EXPECT_EQ(d.packaging.minimum_system_version, "10.13");
}

TEST(Descriptor, TheRealPageIsInTheTable) {
  const auto document = store().get("/index.html");
  ASSERT_TRUE(document);
  const std::string html(document->begin(), document->end());
  EXPECT_NE(html.find("<div id=\"root\"></div>"), std::string::npos) << html;
  // Each key must be one the store can also look up, so the table and get() have to agree on
  // spelling, leading slash included.
  for (const auto& entry : store().table()) {
    EXPECT_TRUE(entry.key == "/index.html" || entry.key.starts_with("/assets/")) << entry.key;
    EXPECT_TRUE(store().get(entry.key)) << entry.key;
  }
}

// Pixels are stored row by row, four bytes each with alpha last. Pixel (16, 16) starts at (16 * 32
// + 16) * 4 = 2112, so its alpha is byte 2115.
TEST(Descriptor, IconIsTheOpaqueCentreOfThe32PixelPng) {
  // The tile is transparent at its corners and filled in the middle.
  const auto pixel = [](int x, int y) { return &kDefaultWindowIcon[(y * 32 + x) * 4]; };
  EXPECT_EQ(pixel(0, 0)[3], 0);
  EXPECT_EQ(pixel(16, 16)[3], 255);
}

TEST(DescriptorThread, RunsOnAThreadWithAnEightMebibyteStack) {
  // A 6 MiB array would overflow a default-sized thread stack.
  const auto result = build_descriptor_on_thread([] {
    // volatile keeps the writes from being optimised away, and touching both ends makes the stack
    // really have to span the whole array.
    volatile char big[6 * 1024 * 1024];
    big[0] = 1;
    big[sizeof big - 1] = big[0];
    char name[16] = {};
    // The descriptor is all that comes back from the thread, so its name travels in the
    // description field. The 14 characters and their NUL fit the 16-byte buffer.
    pthread_getname_np(pthread_self(), name, sizeof name);
    AppDescriptor d;
    d.package.description = name;
    return d;
  });
  ASSERT_TRUE(result);
  EXPECT_EQ(result->package.description, "create-app-ctx");
}

// An exception thrown by the builder must come back as an error value; one that escaped a thread's
// function would end the whole test program.
TEST(DescriptorThread, AnExceptionEndsItAbnormally) {
  const auto result =
      build_descriptor_on_thread([]() -> AppDescriptor { throw std::runtime_error("boom"); });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), DescriptorFailure::EndedAbnormally);
}

TEST(AppInfo, AnswersVersionAndDebugInOrder) {
  // Run without arguments and with an unknown one: the answer must be the same, so arguments do
  // not affect it.
  for (const bridge::Json& args : {bridge::Json::object(), bridge::Json{{"x", 1}}}) {
    test::FakeRuntime runtime;
    bridge::CallContext context{runtime, {}};
    const auto result = app_info(context, {.command = "app_info", .args = args, .window_label = "main"});
    ASSERT_TRUE(result);
    const auto& json = std::get<bridge::Json>(*result);
#ifdef KALVOREN_DEBUG_BUILD
    // Comparing the dumped text rather than parsed values also pins the key order, version before
    // debug.
    EXPECT_EQ(json.dump(), R"({"version":"0.1.0","debug":true})");
#else
    EXPECT_EQ(json.dump(), R"({"version":"0.1.0","debug":false})");
#endif
  }
}

// Flattens the menu to one line per submenu, so a single comparison covers titles, items and
// order. A separator shows as "-", and an empty submenu such as Help leaves just its title.
TEST(AppMenu, SubmenusAndItemsInOrder) {
  const auto menu = window::default_app_menu("Kalvoren");
  std::ostringstream shape;
  for (const auto& submenu : menu.submenus) {
    shape << submenu.title << ":";
    for (const auto& item : submenu.items)
      shape << (item.kind == window::MenuItem::Kind::Separator ? "-" : item.text) << ",";
    shape << "\n";
  }
  EXPECT_EQ(shape.str(),
            "Kalvoren:About Kalvoren,-,Services,-,Hide Kalvoren,Hide Others,-,Quit Kalvoren,\n"
            "File:Close Window,\n"
            "Edit:Undo,Redo,-,Cut,Copy,Paste,Select All,\n"
            "View:Toggle Full Screen,\n"
            "Window:Minimize,Zoom,-,Close Window,\n"
            "Help:\n");
  // Counting from 0 in the order above, 4 is Window and 5 is Help; moving a submenu means changing
  // these indexes.
  EXPECT_EQ(menu.submenus[4].role, window::MenuRole::Window);
  EXPECT_EQ(menu.submenus[5].role, window::MenuRole::Help);
}

}  // namespace
}  // namespace kalvoren::app
