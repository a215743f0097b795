/*
 * Carries a page's command calls to the router and the outcome back, over two paths. The primary
 * path reads a scheme request, with the command in the URL, the arguments in the body and the rest
 * in headers, and answers with a response. The fallback path reads one JSON message that holds the
 * same parts and answers by evaluating a runCallback script. Both compare the invoke key before
 * routing and drop a call whose key differs. The resolver given to the router may run after the
 * handler has returned, so it owns what it uses.
 */
#include "bridge/ipc.h"

#include <iostream>

#include "base/json_depth.h"
#include "base/text.h"
#include "bridge/channel.h"
#include "bridge/transport.h"

namespace kalvoren::bridge {

namespace {

constexpr std::string_view kTooDeep = "the call's JSON is nested too deeply";

// Used for failures found before a command is routed; the open origin header lets the page's
// script read the text even across origins.
base::SchemeResponse plain(int status, std::string_view text) {
  base::SchemeResponse response;
  response.status = status;
  response.headers = {{"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", "*"}};
  response.body.assign(text.begin(), text.end());
  return response;
}

// Missing and unreadable values get separate texts, both naming the header.
std::expected<std::uint32_t, std::string> callback_header(const base::Headers& headers,
                                                          std::string_view name) {
  const auto value = base::find_header(headers, name);
  if (!value) return std::unexpected("missing " + std::string(name) + " header");
  const auto id = base::parse_u32(*value);
  if (!id) return std::unexpected("invalid " + std::string(name) + " header value");
  return *id;
}

void report_wrong_key() {
  // Neither key is written: the line must not help anyone guess.
  std::cerr << "kalvoren: dropped a bridge call whose invoke key did not match" << std::endl;
}

// An exact text comparison: a different scheme, port or letter case makes the call remote.
OriginKind origin_kind(std::string_view origin, std::string_view page_origin) {
  return origin == page_origin ? OriginKind::Local : OriginKind::Remote;
}

// The outcome as a script expression. An error becomes a quoted JSON string, and raw bytes become
// an ArrayBuffer.
std::string js_value(const CommandResult& result) {
  const Payload& payload = result ? *result : Payload(Json(result.error()));
  if (const Json* json = std::get_if<Json>(&payload)) return json->dump();
  return bytes_literal(std::get<Bytes>(payload));
}

}  // namespace

std::optional<std::string> url_origin(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return std::nullopt;
  for (char c : url.substr(0, scheme_end))
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
      return std::nullopt;
  // Without a path, query or fragment this is npos, and the length below then reaches to the end
  // of the URL.
  const auto host_end = url.find_first_of("/?#", scheme_end + 3);
  const std::string_view authority = url.substr(scheme_end + 3, host_end - (scheme_end + 3));
  if (authority.empty() || authority.find_first_of(" \t\r\n") != std::string_view::npos)
    return std::nullopt;
  return std::string(url.substr(0, scheme_end + 3)) + std::string(authority);
}

// Checks run in a fixed order, and the first failure's text is returned. The invoke key is only
// extracted here; the caller compares it.
std::expected<IpcCall, std::string> parse_ipc_request(const base::SchemeRequest& request,
                                                      std::string_view page_origin) {
  IpcCall parsed;
  // ipc://localhost/{encodeURIComponent(key)}
  std::string_view url = request.url;
  // The query and fragment go first, so a slash inside them cannot be taken for the start of the
  // path.
  url = url.substr(0, url.find_first_of("?#"));
  const auto scheme_end = url.find("://");
  const auto path_start =
      scheme_end == std::string_view::npos ? std::string_view::npos : url.find('/', scheme_end + 3);
  std::string_view path = path_start == std::string_view::npos ? "" : url.substr(path_start + 1);
  parsed.call.key = base::percent_decode_lossy(path);

  auto callback = callback_header(request.headers, kCallbackHeader);
  if (!callback) return std::unexpected(callback.error());
  auto error = callback_header(request.headers, kErrorHeader);
  if (!error) return std::unexpected(error.error());
  parsed.callback = *callback;
  parsed.error = *error;

  const auto key = base::find_header(request.headers, kInvokeKeyHeader);
  if (!key) return std::unexpected("missing " + std::string(kInvokeKeyHeader) + " header");
  parsed.invoke_key = *key;

  const auto origin_header = base::find_header(request.headers, "Origin");
  if (!origin_header) return std::unexpected("missing Origin header");
  // An opaque origin, sent as the word null, has no "://" and is refused here.
  const auto origin = url_origin(*origin_header);
  if (!origin) return std::unexpected("Origin header value is not a valid url");
  parsed.call.origin = origin_kind(*origin, page_origin);

  const std::string content_type(
      base::find_header(request.headers, "Content-Type").value_or("application/octet-stream"));
  // Parameters are cut off: "application/json; charset=utf-8" counts as "application/json". A
  // request without the header is taken as raw bytes.
  const std::string_view essence = std::string_view(content_type).substr(0, content_type.find(';'));
  if (essence == "application/json") {
    // Empty text is not valid JSON, so a call without arguments is given an empty object instead
    // of a parse error.
    if (request.body.empty()) {
      parsed.call.args = Json::object();
    } else {
      const std::string_view text(reinterpret_cast<const char*>(request.body.data()), request.body.size());
      // The depth is checked on the text, before a nested value is built from it.
      if (!base::json_depth_within(text)) return std::unexpected(std::string(kTooDeep));
      try {
        parsed.call.args = Json::parse(text);
      } catch (const Json::exception& e) {
        return std::unexpected(std::string(e.what()));
      }
    }
  } else if (essence == "application/octet-stream") {
    parsed.call.args = request.body;
  } else {
    return std::unexpected("content type " + content_type + " is not implemented");
  }
  parsed.call.window_label = request.window_label;
  parsed.call.headers = request.headers;
  return parsed;
}

// No status is set for an error: the marker header tells the two outcomes apart, and the expose
// header is what lets a cross-origin script read it.
base::SchemeResponse command_response(const CommandResult& result) {
  base::SchemeResponse response;
  // Both branches yield a temporary, which this reference keeps alive until the function returns.
  const Payload& payload = result ? *result : Payload(Json(result.error()));
  std::string type = "application/json";
  if (const Json* json = std::get_if<Json>(&payload)) {
    const std::string text = json->dump();
    response.body.assign(text.begin(), text.end());
  } else {
    response.body = std::get<Bytes>(payload);
    type = "application/octet-stream";
  }
  response.headers = {{std::string(kResponseMarkerHeader), result ? "ok" : "error"},
                      {"Content-Type", type},
                      {"Access-Control-Allow-Origin", "*"},
                      {"Access-Control-Expose-Headers", std::string(kResponseMarkerHeader)}};
  return response;
}

IpcOutcome handle_ipc_request(const IpcEndpoint& endpoint, const base::SchemeRequest& request,
                              std::function<void(base::SchemeResponse)> respond) {
  const auto answer = [&](base::SchemeResponse response) {
    respond(std::move(response));
    return IpcOutcome::Answering;
  };
  // A browser's preflight request does not carry the values of custom headers, so it is answered
  // before any header is required.
  if (request.method == "OPTIONS") {
    base::SchemeResponse response;
    response.headers = {{"Access-Control-Allow-Headers", "*"},
                        {"Access-Control-Allow-Origin", "*"}};
    return answer(std::move(response));
  }
  if (request.method != "POST") return answer(plain(405, "only POST and OPTIONS are allowed"));

  auto parsed = parse_ipc_request(request, endpoint.page_origin);
  if (!parsed) return answer(plain(500, parsed.error()));
  // Checked after parsing, so a malformed request reports its own fault even when its window is
  // gone.
  if (request.window_label.empty()) return answer(plain(500, "failed to acquire webview reference"));
  if (parsed->invoke_key != endpoint.invoke_key) {
    report_wrong_key();
    return IpcOutcome::Unanswered;
  }

  // respond moves into the resolver here, so the answer helper above, which refers to it, must not
  // be used from this point on.
  endpoint.router.route(std::move(parsed->call), [respond = std::move(respond)](CommandResult result) {
    respond(command_response(result));
  });
  return IpcOutcome::Answering;
}

// Until the call is routed, a failure is only logged: the page gets no callback for it.
void handle_ipc_message(const IpcEndpoint& endpoint, std::string_view text,
                        std::string_view window_label, std::string_view page_url,
                        std::function<void(std::string)> evaluate) {
  Json message;
  if (!base::json_depth_within(text)) {
    std::cerr << "kalvoren: unreadable bridge message: " << kTooDeep << std::endl;
    return;
  }
  try {
    message = Json::parse(text);
  } catch (const Json::exception& e) {
    std::cerr << "kalvoren: unreadable bridge message: " << e.what() << std::endl;
    return;
  }
  // Accepts whole numbers from 0 to 4294967295; -1, 5.0, "5" and 4294967296 all give nothing. On a
  // value that is not an object find returns end(), so this may run before the is_object check
  // below.
  const auto id = [&](const char* member) -> std::optional<std::uint32_t> {
    const auto it = message.find(member);
    if (it == message.end() || !it->is_number_unsigned() || it->get<std::uint64_t>() > UINT32_MAX)
      return std::nullopt;
    return it->get<std::uint32_t>();
  };
  const auto callback = id("callback"), error = id("error");
  if (!message.is_object() || !callback || !error || !message.contains("cmd") ||
      !message["cmd"].is_string()) {
    std::cerr << "kalvoren: malformed bridge message" << std::endl;
    return;
  }
  const auto key = message.find(std::string(kFallbackKey));
  // An absent key, one that is not a string and a different one are treated alike.
  if (key == message.end() || !key->is_string() || key->get<std::string>() != endpoint.invoke_key)
    return report_wrong_key();

  Call call;
  call.key = message["cmd"].get<std::string>();
  // A missing or null payload becomes an empty object, as an empty JSON body does on the primary
  // path.
  call.args = message.contains("payload") && !message["payload"].is_null() ? message["payload"]
                                                                            : Json::object();
  call.window_label = window_label;
  // A page URL without a readable origin becomes empty text, which does not match a non-empty page
  // origin.
  call.origin = origin_kind(url_origin(page_url).value_or(""), endpoint.page_origin);
  // These headers stand in for the request's own, so a channel fetch can find its data identifier
  // on this path too. Values that are not strings are skipped.
  if (const auto options = message.find("options"); options != message.end() && options->is_object())
    if (const auto headers = options->find("headers"); headers != options->end() && headers->is_object())
      for (const auto& [name, value] : headers->items())
        if (value.is_string()) call.headers.emplace_back(name, value.get<std::string>());

  // The two identifiers are captured by copy. With callback 7 and error 8, a failed call runs
  // callback 8 with the error's text.
  endpoint.router.route(std::move(call), [=, evaluate = std::move(evaluate)](CommandResult result) {
    evaluate("window.__BRIDGE__.runCallback(" + std::to_string(result ? *callback : *error) + ", " +
             js_value(result) + ")");
  });
}

}  // namespace kalvoren::bridge
