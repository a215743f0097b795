// Content types: sniffing first, the extension table after.
#include <gtest/gtest.h>

#include <string>

#include "assets/content_type.h"

namespace kalvoren::assets {
namespace {

// The span points into the string's own storage, so the string has to outlive it; each row does,
// because the braced list lives until the loop ends. The length comes from size(), so bodies
// holding NUL bytes are passed whole.
std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The extension counts only when the body matches no signature, and text/html is the answer when
// neither is known. A wOF2 body with the wrong version therefore ends as text/html, since "woff2"
// is not an extension the table answers for. The ".svg" row is the exception: its name wins over
// an HTML opener.
TEST(ContentType, ByBodyThenByExtension) {
  struct Row {
    std::string body, name, type;
  };
  // Matches no signature, so the rows using it show the extension lookup alone. "archive.tar.gz"
  // then gives text/html, while "a.tar.gz" above is gzip by its first bytes.
  const std::string plain = "just text";
  for (const Row& row : {
           Row{"wOF2" + std::string("\0\1\0\0", 4), "f.woff2", "application/font-woff"},
           Row{"wOFF" + std::string("\0\1\0\0", 4), "f.woff", "application/font-woff"},
           Row{"wOF2" + std::string("\0\2\0\0", 4), "f.woff2", "text/html"},  // wrong version
           Row{"\x89PNG\r\n\x1A\n....", "x.bin", "image/png"},
           Row{"%PDF-1.7", "doc", "application/pdf"},
           Row{std::string("\x1F\x8B\x08\0", 4), "a.tar.gz", "application/gzip"},
           Row{"\x7F" "ELF", "prog", "application/x-executable"},
           // HTML openers: any case, after white space, followed by ">" or a space
           Row{"\t\n <!doctype html><html>", "page.js", "text/html"},
           Row{"<p>x</p>", "a.css", "text/html"},
           Row{"<b>", "a.json", "text/html"},
           Row{"<!--c-->", "a.csv", "text/csv"},  // "<!--" must be followed by ">" or a space
           Row{"<!-- c -->", "a.csv", "text/html"},
           Row{"<pre>", "a.txt", "text/plain"},  // not an opener
           Row{"<bx>", "a.mjs", "text/javascript"},
           Row{plain, "style.less", "text/css"},
           Row{plain, "data.jsonld", "application/ld+json"},
           Row{plain, "icon.ico", "image/vnd.microsoft.icon"},
           Row{plain, "movie.mp4", "video/mp4"},
           Row{plain, "letter.rtf", "application/rtf"},
           Row{plain, "blob.bin", "application/octet-stream"},
           Row{plain, "STYLE.CSS", "text/html"},  // case-sensitive
           Row{plain, "noextension", "text/html"},
           Row{plain, "archive.tar.gz", "text/html"},
           Row{"<html>", "drawing.svg", "image/svg+xml"},  // SVG never sniffs
       })
    EXPECT_EQ(content_type(bytes(row.body), row.name), row.type) << row.name << " " << row.body;
}

}  // namespace
}  // namespace kalvoren::assets
