#pragma once
// The native half of a command call: parsing, the invoke-key check, the origin kind and the
// answer, for both paths (the ipc:// scheme and the script message handler).
#include <functional>
#include <string>
#include <string_view>

#include "bridge/router.h"
#include "base/scheme_message.h"

namespace kalvoren::bridge {

struct IpcEndpoint {
  std::string_view invoke_key;
  std::string_view page_origin;  // "app://localhost": calls from it are local
  Router& router;
};

// Parsed primary-path request, or the failure's text.
struct IpcCall {
  Call call;
  std::uint32_t callback = 0, error = 0;
  std::string invoke_key;
};
std::expected<IpcCall, std::string> parse_ipc_request(const base::SchemeRequest& request,
                                                      std::string_view page_origin);

enum class IpcOutcome {
  Answering,   // `respond` is called once, possibly later and from another thread
  Unanswered,  // a call with a wrong invoke key: never answered, `respond` is not called
};

// Handles one request of the ipc:// scheme. A request whose window is gone carries an empty
// window label.
IpcOutcome handle_ipc_request(const IpcEndpoint& endpoint, const base::SchemeRequest& request,
                        std::function<void(base::SchemeResponse)> respond);

// Handles one message of the fallback path (JSON text from the page whose URL is `page_url`);
// `evaluate` runs the answer's script in that page.
void handle_ipc_message(const IpcEndpoint& endpoint, std::string_view text,
                        std::string_view window_label, std::string_view page_url,
                        std::function<void(std::string)> evaluate);

// The answer of the primary path for a command's outcome.
base::SchemeResponse command_response(const CommandResult& result);

// The origin (scheme://host[:port]) of a URL, or nothing when it does not parse as one.
std::optional<std::string> url_origin(std::string_view url);

}  // namespace kalvoren::bridge
