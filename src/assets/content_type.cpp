/*
 * Chooses the MIME type of a page file from its content and, when that tells nothing, from its
 * name. content_type() asks sniff(), which walks a table of signatures and takes the first that
 * matches; type_from_extension() is the fallback and has an answer for any name. Most signatures
 * compare fixed bytes at fixed offsets with a helper that checks the length itself, so a short
 * body simply does not match. The returned views point at string literals and stay valid for the
 * whole run.
 */
#include "assets/content_type.h"

#include <array>
#include <string_view>

namespace kalvoren::assets {

namespace {

using Body = std::span<const std::uint8_t>;

// True when the magic stands at the offset. The length is tested first, so the loop stays inside
// the body: "WEBP" at offset 8 needs at least 12 bytes.
bool at(Body b, size_t offset, std::string_view magic) {
  if (b.size() < offset + magic.size()) return false;
  // The cast matters where char is signed: '\xFF' would be -1 there and would not equal the byte
  // 255.
  for (size_t i = 0; i < magic.size(); ++i)
    if (b[offset + i] != static_cast<std::uint8_t>(magic[i])) return false;
  return true;
}

// Makes a view of a whole literal, leaving out the closing zero that N counts. Signatures with a
// zero byte inside need it, because the plain conversion to a view stops at the first zero. The
// icon signature starts with one and would become an empty view, which at() finds at the start of
// any body.
template <size_t N>
constexpr std::string_view bytes(const char (&s)[N]) {
  return {s, N - 1};
}

// Changes only a to z, whatever the locale: 'd' (100) becomes 'D' (68), and other bytes pass
// through as they are.
char ascii_upper(std::uint8_t c) {
  return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
}

// Skips leading white space and then looks for one of the openers, ignoring the case of letters in
// the body. The openers themselves have to be written in upper case, since only the body's side is
// converted.
bool is_html(Body b) {
  size_t i = 0;
  while (i < b.size() && (b[i] == '\t' || b[i] == '\n' || b[i] == '\f' || b[i] == '\r' || b[i] == ' '))
    ++i;
  static constexpr std::array<std::string_view, 17> kOpeners = {
      "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE",
      "<A",             "<STYLE", "<TITLE", "<B",   "<BODY",   "<BR",    "<P",  "<!--"};
  for (std::string_view opener : kOpeners) {
    // The opener and one byte after it have to fit, which also covers the read of that byte below.
    // A body that ends right after "<html" does not match.
    if (b.size() < i + opener.size() + 1) continue;
    bool same = true;
    for (size_t k = 0; k < opener.size() && same; ++k) same = ascii_upper(b[i + k]) == opener[k];
    const std::uint8_t next = b[i + opener.size()];
    // The byte after the opener shows that the tag name is complete: "<b>" matches "<B", but
    // "<base>" does not, because an "a" follows.
    if (same && (next == '>' || next == ' ')) return true;
  }
  return false;
}

// Bytes 4 to 7 hold the length in a RIFF file and differ from file to file, so they are not
// compared.
bool riff(Body b, std::string_view kind) { return at(b, 0, "RIFF") && at(b, 8, kind); }

// The first four bytes are the length of the box and are skipped. A brand may be given in part:
// "3gp" covers both "3gp4" and "3gp5".
bool ftyp(Body b, std::string_view brand) { return at(b, 4, "ftyp") && at(b, 8, brand); }

// The header of a zip member. It is 30 bytes long and the member's name follows it, which is why
// the document signatures look at offset 30. An archive without members starts differently and is
// covered only by the application/zip row.
bool zip(Body b) { return at(b, 0, bytes("PK\x03\x04")); }

// Office Open XML and OpenDocument files are zip archives told apart by their first member.
bool zip_member(Body b, std::string_view prefix) { return zip(b) && at(b, 30, prefix); }

// Accepts just the listed brands, padded with a space to four characters where needed. Other files
// with an "ftyp" box, such as "M4V " or "qt  ", are refused here so that rows further down can
// claim them.
bool mp4(Body b) {
  if (!at(b, 4, "ftyp")) return false;
  for (std::string_view brand : {"avc1", "iso2", "isom", "mmp4", "mp41", "mp42", "mp71", "msnv",
                                 "ndas", "ndsc", "ndsh", "ndsm", "ndsp", "ndss", "ndxc", "ndxh",
                                 "ndxm", "ndxp", "ndxs", "F4V ", "F4P ", "dash"})
    if (at(b, 8, brand)) return true;
  return false;
}

// Either a leading ID3 tag or a bare audio frame. The frame bytes are read directly, without at(),
// so the length needs its own test.
bool mp3(Body b) {
  return at(b, 0, "ID3") ||
         (b.size() >= 2 && b[0] == 0xFF && (b[1] == 0xFB || b[1] == 0xF3 || b[1] == 0xF2));
}

// The second byte differs from the three values mp3() takes, so the order of these two rows does
// not matter.
bool aac(Body b) { return b.size() >= 2 && b[0] == 0xFF && (b[1] == 0xF1 || b[1] == 0xF9); }

// The number 42 ('*') as 16 bits in both byte orders: low byte first after "II", high byte first
// after "MM". Canon's CR2 files begin the same way, so their row has to stay above the plain TIFF
// one.
bool tiff(Body b) { return at(b, 0, bytes("II*\x00")) || at(b, 0, bytes("MM\x00*")); }

// Compares the two leading letters only; the header that they introduce is not followed.
bool pe(Body b) { return at(b, 0, "MZ"); }

// The icon signature also starts with a zero byte but has 0 instead of 1 in second place, so no
// body fits both.
bool ttf(Body b) { return at(b, 0, bytes("\x00\x01\x00\x00\x00")); }

// One row of the table: the type to return and the test for it. The test is a plain function
// pointer, so a lambda used here cannot capture anything. A new row belongs above any broader one:
// the OpenDocument rows would not be reached below application/zip, and WebM would be reported as
// Matroska if those two changed places.
struct Signature {
  std::string_view type;
  bool (*matches)(Body);
};

// Ordered: a more specific signature comes before one that it would also match.
constexpr Signature kSignatures[] = {
    // images
    {"image/jpeg", [](Body b) { return at(b, 0, bytes("\xFF\xD8\xFF")); }},
    {"image/jxl", [](Body b) { return at(b, 0, bytes("\xFF\x0A")); }},
    {"image/png", [](Body b) { return at(b, 0, bytes("\x89PNG\r\n\x1A\n")); }},
    {"image/gif", [](Body b) { return at(b, 0, "GIF87a") || at(b, 0, "GIF89a"); }},
    {"image/webp", [](Body b) { return riff(b, "WEBP"); }},
    {"image/x-canon-cr2", [](Body b) { return tiff(b) && at(b, 8, "CR"); }},
    {"image/tiff", tiff},
    {"image/bmp", [](Body b) { return at(b, 0, "BM"); }},
    {"image/vnd.ms-photo", [](Body b) { return at(b, 0, bytes("II\xBC")); }},
    {"image/vnd.adobe.photoshop", [](Body b) { return at(b, 0, "8BPS"); }},
    {"image/vnd.microsoft.icon", [](Body b) { return at(b, 0, bytes("\x00\x00\x01\x00")); }},
    {"image/avif", [](Body b) { return ftyp(b, "avif") || ftyp(b, "avis"); }},
    {"image/heif", [](Body b) { return ftyp(b, "mif1") || ftyp(b, "msf1"); }},
    {"image/heic", [](Body b) { return ftyp(b, "heic") || ftyp(b, "heix") || ftyp(b, "hevc"); }},
    {"image/x-xcf", [](Body b) { return at(b, 0, "gimp xcf "); }},
    {"image/x-icns", [](Body b) { return at(b, 0, "icns"); }},
    {"image/vnd.djvu", [](Body b) { return at(b, 0, "AT&TFORM") && at(b, 12, "DJV"); }},
    {"image/jp2", [](Body b) { return at(b, 0, bytes("\x00\x00\x00\x0CjP  \r\n\x87\n")); }},
    // video
    {"video/mp4", mp4},
    {"video/x-m4v", [](Body b) { return ftyp(b, "M4V "); }},
    {"video/quicktime", [](Body b) { return ftyp(b, "qt  ") || at(b, 4, "moov"); }},
    {"video/3gpp", [](Body b) { return ftyp(b, "3gp"); }},
    {"video/webm", [](Body b) { return at(b, 0, bytes("\x1A\x45\xDF\xA3")) && at(b, 31, "webm"); }},
    {"video/x-matroska", [](Body b) { return at(b, 0, bytes("\x1A\x45\xDF\xA3")); }},
    {"video/x-msvideo", [](Body b) { return riff(b, "AVI "); }},
    {"video/x-ms-wmv", [](Body b) { return at(b, 0, bytes("\x30\x26\xB2\x75\x8E\x66\xCF\x11")); }},
    {"video/mpeg", [](Body b) { return at(b, 0, bytes("\x00\x00\x01\xBA")) || at(b, 0, bytes("\x00\x00\x01\xB3")); }},
    {"video/x-flv", [](Body b) { return at(b, 0, bytes("FLV\x01")); }},
    // audio
    {"audio/midi", [](Body b) { return at(b, 0, "MThd"); }},
    {"audio/mpeg", mp3},
    {"audio/mp4", [](Body b) { return ftyp(b, "M4A "); }},
    {"audio/opus", [](Body b) { return at(b, 0, "OggS") && at(b, 28, "OpusHead"); }},
    {"audio/ogg", [](Body b) { return at(b, 0, "OggS"); }},
    {"audio/x-flac", [](Body b) { return at(b, 0, "fLaC"); }},
    {"audio/x-wav", [](Body b) { return riff(b, "WAVE"); }},
    {"audio/amr", [](Body b) { return at(b, 0, "#!AMR\n"); }},
    {"audio/aac", aac},
    {"audio/x-aiff", [](Body b) { return at(b, 0, "FORM") && at(b, 8, "AIFF"); }},
    {"audio/x-dsf", [](Body b) { return at(b, 0, "DSD "); }},
    {"audio/x-ape", [](Body b) { return at(b, 0, "MAC "); }},
    // fonts
    {"application/font-woff", [](Body b) { return at(b, 0, bytes("wOFF\x00\x01\x00\x00")) || at(b, 0, bytes("wOF2\x00\x01\x00\x00")); }},
    {"application/font-sfnt", [](Body b) { return ttf(b) || at(b, 0, bytes("OTTO\x00")); }},
    {"application/vnd.ms-fontobject", [](Body b) { return at(b, 34, "LP"); }},
    // documents
    {"application/pdf", [](Body b) { return at(b, 0, "%PDF"); }},
    {"application/postscript", [](Body b) { return at(b, 0, "%!"); }},
    {"application/rtf", [](Body b) { return at(b, 0, "{\\rtf"); }},
    {"application/epub+zip", [](Body b) { return zip(b) && at(b, 30, "mimetypeapplication/epub+zip"); }},
    {"application/vnd.oasis.opendocument.text", [](Body b) { return zip(b) && at(b, 30, "mimetypeapplication/vnd.oasis.opendocument.text"); }},
    {"application/vnd.oasis.opendocument.spreadsheet", [](Body b) { return zip(b) && at(b, 30, "mimetypeapplication/vnd.oasis.opendocument.spreadsheet"); }},
    {"application/vnd.oasis.opendocument.presentation", [](Body b) { return zip(b) && at(b, 30, "mimetypeapplication/vnd.oasis.opendocument.presentation"); }},
    {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", [](Body b) { return zip_member(b, "word/"); }},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", [](Body b) { return zip_member(b, "xl/"); }},
    {"application/vnd.openxmlformats-officedocument.presentationml.presentation", [](Body b) { return zip_member(b, "ppt/"); }},
    {"application/x-ole-storage", [](Body b) { return at(b, 0, bytes("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")); }},
    // archives
    {"application/zip", [](Body b) { return zip(b) || at(b, 0, bytes("PK\x05\x06")) || at(b, 0, bytes("PK\x07\x08")); }},
    {"application/x-tar", [](Body b) { return at(b, 257, "ustar"); }},
    {"application/vnd.rar", [](Body b) { return at(b, 0, bytes("Rar!\x1A\x07")); }},
    {"application/gzip", [](Body b) { return at(b, 0, bytes("\x1F\x8B\x08")); }},
    {"application/x-bzip2", [](Body b) { return at(b, 0, "BZh"); }},
    {"application/x-7z-compressed", [](Body b) { return at(b, 0, bytes("7z\xBC\xAF\x27\x1C")); }},
    {"application/x-xz", [](Body b) { return at(b, 0, bytes("\xFD" "7zXZ\x00")); }},
    {"application/zstd", [](Body b) { return at(b, 0, bytes("\x28\xB5\x2F\xFD")); }},
    {"application/x-lzip", [](Body b) { return at(b, 0, "LZIP"); }},
    {"application/x-lz4", [](Body b) { return at(b, 0, bytes("\x04\x22\x4D\x18")); }},
    {"application/x-compress", [](Body b) { return at(b, 0, bytes("\x1F\xA0")) || at(b, 0, bytes("\x1F\x9D")); }},
    {"application/vnd.ms-cab-compressed", [](Body b) { return at(b, 0, "MSCF") || at(b, 0, "ISc("); }},
    {"application/x-rpm", [](Body b) { return at(b, 0, bytes("\xED\xAB\xEE\xDB")); }},
    {"application/vnd.debian.binary-package", [](Body b) { return at(b, 0, "!<arch>\ndebian-binary"); }},
    {"application/x-unix-archive", [](Body b) { return at(b, 0, "!<arch>"); }},
    {"application/x-apple-diskimage", [](Body b) { return at(b, 0, bytes("\x78\x01\x73\x0D\x62\x62\x60")); }},
    {"application/x-iso9660-image", [](Body b) { return at(b, 0x8001, "CD001"); }},
    {"application/x-google-chrome-extension", [](Body b) { return at(b, 0, "Cr24"); }},
    {"application/x-shockwave-flash", [](Body b) { return at(b, 0, "FWS") || at(b, 0, "CWS") || at(b, 0, "ZWS"); }},
    {"application/vnd.sqlite3", [](Body b) { return at(b, 0, bytes("SQLite format 3\x00")); }},
    {"application/x-nintendo-nes-rom", [](Body b) { return at(b, 0, bytes("NES\x1A")); }},
    {"application/dicom", [](Body b) { return at(b, 128, "DICM"); }},
    {"application/x-mobipocket-ebook", [](Body b) { return at(b, 60, "BOOKMOBI"); }},
    {"application/vnd.ms-outlook", [](Body b) { return at(b, 0, "!BDN"); }},
    {"application/x-parquet", [](Body b) { return at(b, 0, "PAR1"); }},
    {"application/x-lzh-compressed", [](Body b) { return at(b, 2, "-lh"); }},
    // executables
    {"application/x-executable", [](Body b) { return at(b, 0, bytes("\x7F" "ELF")); }},
    {"application/x-mach-binary", [](Body b) {
       // The first four are the 32-bit and 64-bit magic numbers, each in both byte orders: FE ED
       // FA CE and its reverse CE FA ED FE.
       return at(b, 0, bytes("\xFE\xED\xFA\xCE")) || at(b, 0, bytes("\xFE\xED\xFA\xCF")) ||
              at(b, 0, bytes("\xCE\xFA\xED\xFE")) || at(b, 0, bytes("\xCF\xFA\xED\xFE")) ||
              at(b, 0, bytes("\xCA\xFE\xBA\xBE\x00\x00\x00"));
     }},
    {"application/java-vm", [](Body b) { return at(b, 0, bytes("\xCA\xFE\xBA\xBE")); }},
    {"application/vnd.microsoft.portable-executable", pe},
    {"application/wasm", [](Body b) { return at(b, 0, bytes("\x00" "asm\x01\x00\x00\x00")); }},
    {"application/vnd.android.dex", [](Body b) { return at(b, 0, "dex\n"); }},
    {"application/x-llvm-bitcode", [](Body b) { return at(b, 0, "BC\xC0\xDE"); }},
    {"text/x-shellscript", [](Body b) { return at(b, 0, "#!"); }},
    // text kinds
    {"text/html", is_html},
    {"text/xml", [](Body b) { return at(b, 0, "<?xml"); }},
};

}  // namespace

// The highest matching row wins: a body with "OggS" at the start is audio/opus when "OpusHead"
// stands at offset 28, and audio/ogg otherwise. An empty result means undecided and is normal for
// text; the JSON {"a":1} fits no row.
std::optional<std::string_view> sniff(std::span<const std::uint8_t> body) {
  for (const Signature& s : kSignatures)
    if (s.matches(body)) return s.type;
  return std::nullopt;
}

std::string_view type_from_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  // Takes what follows the last dot, so "app.min.js" gives "js". Without a dot the whole name is
  // compared, and "about" finds no row.
  const std::string_view ext = dot == std::string_view::npos ? name : name.substr(dot + 1);
  struct Row {
    std::string_view ext, type;
  };
  static constexpr Row kTable[] = {
      {"bin", "application/octet-stream"}, {"css", "text/css"},
      {"less", "text/css"},                {"sass", "text/css"},
      {"styl", "text/css"},                {"csv", "text/csv"},
      {"html", "text/html"},               {"ico", "image/vnd.microsoft.icon"},
      {"js", "text/javascript"},           {"mjs", "text/javascript"},
      {"json", "application/json"},        {"jsonld", "application/ld+json"},
      {"mp4", "video/mp4"},                {"rtf", "application/rtf"},
      {"svg", "image/svg+xml"},            {"txt", "text/plain"},
  };
  // The comparison is exact, including case: "site.CSS" misses the "css" row.
  for (const Row& row : kTable)
    if (row.ext == ext) return row.type;
  // Also the answer for an empty name or an extension without a row. Page addresses such as
  // "about", whose content comes from "about.html", rely on it when the content was not
  // recognised.
  return "text/html";
}

std::string_view content_type(std::span<const std::uint8_t> body, std::string_view name) {
  // SVG is text that may open with "<?xml" or a comment, which the table would report as text/xml
  // or text/html. Skipping the content leaves the decision to the extension.
  if (!name.ends_with(".svg")) {
    // Recognised content beats the name: a PNG called "photo.bin" is image/png. No row yields
    // text/plain at present; if one did, the name would still decide.
    if (const auto sniffed = sniff(body); sniffed && *sniffed != "text/plain") return *sniffed;
  }
  return type_from_extension(name);
}

}  // namespace kalvoren::assets
