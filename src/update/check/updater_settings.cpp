/*
 * Turns the settings text into an UpdaterSettings value in two passes. SettingsReader takes the
 * JSON library's parse events and builds a tree, refusing repeated known fields on the way;
 * read_fields then walks that tree, checks types and parses the endpoint URLs. Both resolve key
 * spellings through the same tables, so a field's two names are one field to each pass. The first
 * problem ends the reading with its error text, and the https rule comes last, when the insecure
 * flag is known whatever the order of the keys.
 */
#include "update/check/updater_settings.h"

#include <algorithm>
#include <array>
#include <utility>

#include "update/check/json_value.h"

namespace kalvoren::update {

namespace {

constexpr std::string_view kInsecureEndpoint =
    "The configured updater endpoint must use a secure protocol like `https`.";

// Each field's name, then its alternative spelling.
constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kSettingsFields{{
    {"endpoints", ""},
    {"pubkey", ""},
    {"dangerousInsecureTransportProtocol", "dangerous-insecure-transport-protocol"},
    {"dangerousAcceptInvalidCerts", "dangerous-accept-invalid-certs"},
    {"dangerousAcceptInvalidHostnames", "dangerous-accept-invalid-hostnames"},
    {"requireSignedVersion", "require-signed-version"},
    {"allowDowngrades", "allow-downgrades"},
    {"requireSignedManifest", "require-signed-manifest"},
    {"windows", ""},
}};
constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kWindowsFields{{
    {"installMode", "install-mode"},
    {"installerArgs", "installer-args"},
}};

// Tells which table of known fields applies to an open object. Other has none, so a key repeated
// there is not refused and its later value replaces the earlier one.
enum class Context { Settings, Windows, Other };

template <std::size_t N>
std::string_view canonical(const std::array<std::pair<std::string_view, std::string_view>, N>& fields,
                           std::string_view key) {
  // Either spelling gives the first one, so allow-downgrades yields allowDowngrades, and an
  // unknown key yields an empty view. The test for an empty alternative keeps the key "" from
  // matching a field with a single name. The returned views point into the constant tables, so
  // Frame::seen can hold them.
  for (const auto& [name, alternative] : fields)
    if (key == name || (!alternative.empty() && key == alternative)) return name;
  return {};
}

std::string_view canonical(Context context, std::string_view key) {
  switch (context) {
    case Context::Settings:
      return canonical(kSettingsFields, key);
    case Context::Windows:
      return canonical(kWindowsFields, key);
    default:
      return {};
  }
}

// Builds the value like the library's own reader, but refuses a known field given twice (under
// either of its names), which a parsed value could no longer show.
class SettingsReader {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  // The callbacks return true to continue; false makes sax_parse stop and return false, with the
  // reason left in error_.
  bool null() { return add(Json(nullptr)); }
  bool boolean(bool v) { return add(Json(v)); }
  bool number_integer(number_integer_t v) { return add(Json(v)); }
  bool number_unsigned(number_unsigned_t v) { return add(Json(v)); }
  bool number_float(number_float_t v, const string_t&) { return add(Json(v)); }
  bool string(string_t& v) { return add(Json(std::move(v))); }
  bool binary(binary_t& v) { return add(Json::binary(std::move(v))); }

  bool start_object(std::size_t) {
    // The outermost object is Settings, an object directly under its windows key is Windows, and
    // others are Other. The parent's frame and pending key are read here, before the push puts a
    // new frame on top.
    Context context = Context::Other;
    if (stack_.empty())
      context = Context::Settings;
    else if (stack_.back().context == Context::Settings &&
             canonical(Context::Settings, stack_.back().key) == "windows")
      context = Context::Windows;
    stack_.push_back({Json::object(), context, {}, {}});
    return true;
  }
  bool key(string_t& k) {
    auto& frame = stack_.back();
    // Canonical names are compared, so allowDowngrades followed by allow-downgrades counts as a
    // repeat.
    if (const auto name = canonical(frame.context, k); !name.empty()) {
      if (std::ranges::find(frame.seen, name) != frame.seen.end()) {
        error_ = "duplicate field `" + std::string(name) + "`";
        return false;
      }
      frame.seen.push_back(name);
    }
    // Kept as it was spelled, not in canonical form, which is why read_fields and read_windows map
    // the keys again.
    frame.key = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) {
    // An array cuts off the context: an object inside one has no known fields, even when the array
    // stands under windows.
    stack_.push_back({Json::array(), Context::Other, {}, {}});
    return true;
  }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error_ = json_error_text(e);
    return false;
  }

  // Complete only once sax_parse has returned true.
  Json& result() { return root_; }
  const std::string& error() const { return error_; }

 private:
  // One object or array still open. For an object, key says where the next finished value goes,
  // and seen holds the canonical names met so far; an array uses neither.
  struct Frame {
    Json value;
    Context context;
    std::string key;
    std::vector<std::string_view> seen;
  };

  bool add(Json value) {
    // With nothing open, the value is the document itself: a bare scalar, or the outermost
    // container just closed.
    if (stack_.empty()) {
      root_ = std::move(value);
    } else if (auto& top = stack_.back().value; top.is_object()) {
      top[stack_.back().key] = std::move(value);
    } else {
      top.push_back(std::move(value));
    }
    return true;
  }
  // The value is taken out before its frame is popped, and the pop comes before add, so that the
  // parent is on top to receive it. Closing the windows object stores it under its key in the
  // settings frame; closing the settings object fills root_.
  bool close() {
    Json value = std::move(stack_.back().value);
    stack_.pop_back();
    return add(std::move(value));
  }

  std::vector<Frame> stack_;
  Json root_;
  std::string error_;
};

// Nothing is converted: 1 or "true" is an error, not a true.
std::expected<bool, std::string> read_bool(const Json& v) {
  if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

// `what` names the expected item in the error text. An empty array is accepted and gives an empty
// list.
std::expected<std::vector<std::string>, std::string> read_texts(const Json& v, std::string_view what) {
  if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  for (const auto& item : v) {
    if (!item.is_string()) return std::unexpected(invalid_type(item, what));
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::expected<WindowsSettings, std::string> read_windows(const Json& v) {
  if (!v.is_object()) return std::unexpected(invalid_type(v, "the windows settings object"));
  WindowsSettings windows;
  for (const auto& [key, value] : v.items()) {
    // A key outside the table gives an empty name, matches neither branch and is ignored.
    const auto name = canonical(kWindowsFields, key);
    if (name == "installMode") {
      if (!value.is_string()) return std::unexpected(invalid_type(value, "an install mode string"));
      windows.install_mode = value.get<std::string>();
    } else if (name == "installerArgs") {
      auto args = read_texts(value, "a string");
      if (!args) return std::unexpected(args.error());
      windows.installer_args = std::move(*args);
    }
  }
  return windows;
}

std::expected<UpdaterSettings, std::string> read_fields(const Json& root) {
  if (!root.is_object()) return std::unexpected(invalid_type(root, "the updater settings object"));
  UpdaterSettings s;
  // Tracked apart from the value, so an empty pubkey string counts as present and only a missing
  // key is an error here.
  bool has_pubkey = false;
  for (const auto& [key, value] : root.items()) {
    const auto name = canonical(kSettingsFields, key);
    std::expected<bool, std::string> flag;
    if (name == "endpoints") {
      auto texts = read_texts(value, "a URL string");
      if (!texts) return std::unexpected(texts.error());
      for (const auto& text : *texts) {
        auto url = parse_url(text);
        // One unreadable URL refuses the settings as a whole; the endpoints before it are not
        // kept.
        if (!url) return std::unexpected(url.error());
        s.endpoints.push_back(std::move(*url));
      }
      continue;
    }
    if (name == "pubkey") {
      if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
      s.pubkey = value.get<std::string>();
      has_pubkey = true;
      continue;
    }
    if (name == "windows") {
      // A null here means the same as leaving the key out; for the other known fields null is a
      // type error.
      if (value.is_null()) continue;
      auto windows = read_windows(value);
      if (!windows) return std::unexpected(windows.error());
      s.windows = std::move(*windows);
      continue;
    }
    // The known fields left at this point are booleans, so the name selects a member and one read
    // below serves them all. A flag that is not given keeps its default of false.
    bool* target = name == "dangerousInsecureTransportProtocol" ? &s.dangerous_insecure_transport_protocol
                   : name == "dangerousAcceptInvalidCerts"      ? &s.dangerous_accept_invalid_certs
                   : name == "dangerousAcceptInvalidHostnames"  ? &s.dangerous_accept_invalid_hostnames
                   : name == "requireSignedVersion"             ? &s.require_signed_version
                   : name == "allowDowngrades"                  ? &s.allow_downgrades
                   : name == "requireSignedManifest"            ? &s.require_signed_manifest
                                                                : nullptr;
    if (!target) continue;  // unknown keys are ignored
    flag = read_bool(value);
    if (!flag) return std::unexpected(flag.error());
    *target = *flag;
  }
  if (!has_pubkey) return std::unexpected("missing field `pubkey`");
  return s;
}

}  // namespace

std::expected<UpdaterSettings, std::string> read_updater_settings(std::string_view json_text) {
  // Empty text keeps this empty object, which read_fields then refuses for its missing pubkey.
  Json root = Json::object();
  if (!json_text.empty()) {
    SettingsReader reader;
    if (!Json::sax_parse(json_text, &reader)) return std::unexpected(reader.error());
    root = std::move(reader.result());
  }
  auto settings = read_fields(root);
  if (!settings) return settings;
  // A single endpoint with another scheme, such as http, is enough to refuse the settings.
  if (!settings->dangerous_insecure_transport_protocol &&
      std::ranges::any_of(settings->endpoints, [](const Url& u) { return u.scheme != "https"; }))
    return std::unexpected(std::string(kInsecureEndpoint));
  return settings;
}

}  // namespace kalvoren::update
