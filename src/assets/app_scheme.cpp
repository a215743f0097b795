/*
 * Turns a request's URL into a file name, tries a few spellings of it in the asset store and
 * answers with the first that exists. The start page is the last spelling, so an unknown path gets
 * that page, and the 500 answer remains for a store that cannot deliver even this.
 */
#include "assets/app_scheme.h"

#include <array>
#include <string>

#include "assets/content_type.h"
#include "base/text.h"

namespace kalvoren::assets {

base::SchemeResponse serve(const AssetStore& store, std::string_view url) {
  // The query and fragment play no part.
  url = url.substr(0, url.find_first_of("?#"));
  // A URL of another origin gets an empty path, which leads to the start page.
  std::string_view path = url.starts_with(kPageOrigin) ? url.substr(kPageOrigin.size()) : "";

  base::SchemeResponse response;
  response.headers.emplace_back("Access-Control-Allow-Origin", std::string(kPageOrigin));

  if (path.ends_with('/')) path.remove_suffix(1);
  // Decoded after the query was cut off, so an encoded "?" stays part of the name.
  std::string name = base::percent_decode_lossy(path);
  if (name.empty())
    name = "index.html";
  else if (name.front() == '/')
    name.erase(0, 1);

  // "/docs/" has become "docs" here and tries "docs", "docs.html", "docs/index.html" and then
  // "index.html".
  const std::array<std::string, 4> candidates = {name, name + ".html", name + "/index.html",
                                                 "index.html"};
  for (const std::string& candidate : candidates) {
    const std::string key = candidate.starts_with('/') ? candidate : "/" + candidate;
    std::optional<Bytes> content = store.get(key);
    if (!content) continue;
    if (key.ends_with(".html")) {
      const std::string_view raw(reinterpret_cast<const char*>(content->data()), content->size());
      if (!base::is_valid_utf8(raw)) {
        const std::string text = base::utf8_lossy(raw);
        content->assign(text.begin(), text.end());
      }
    }
    response.headers.emplace_back("Content-Type", std::string(content_type(*content, name)));
    response.body = std::move(*content);
    return response;
  }

  response.status = 500;
  response.headers.emplace_back("Content-Type", "text/plain");
  const std::string message = "asset not found: " + name;
  response.body.assign(message.begin(), message.end());
  return response;
}

}  // namespace kalvoren::assets
