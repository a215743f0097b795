// Update verification against real signatures, made for the run by the minisign command-line tool:
// two password-less key pairs, prehashed and legacy signatures, trusted comments with and
// without a version field, and files tampered with after signing.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "integration/support.h"
#include "update/verify/archive_hasher.h"
#include "update/verify/base64.h"
#include "update/verify/update_verification.h"

extern char** environ;

namespace kalvoren::update {
namespace {

namespace fs = std::filesystem;
using namespace kalvoren::test;

std::string base64_of(std::string_view text) {
  return encode_base64({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// Line ends are dropped, and a final newline adds no empty last element. A signature file thus
// gives four lines: 0 the untrusted comment, 1 the signature, 2 the trusted comment, 3 the global
// signature. A key file gives two, with the key at 1.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The ending follows each line, the last one included, so joined(lines_of(text)) gives back a text
// that ends in a newline. Passing "\r\n" turns the same lines into a Windows-style file.
std::string joined(const std::vector<std::string>& lines, std::string_view end = "\n") {
  std::string text;
  for (const auto& line : lines) (text += line) += end;
  return text;
}

// Decodes line `index` of a key or signature file, lets `change` edit its bytes, encodes it again.
template <typename Change>
std::string with_line_bytes(const std::string& file, std::size_t index, Change change) {
  auto lines = lines_of(file);
  // Meant for the base64 lines only: value() throws on a line that doesn't decode, such as a
  // comment. `change` may also resize the bytes, which the cases with wrong lengths use.
  auto bytes = decode_base64(lines.at(index)).value();
  change(bytes);
  lines.at(index) = encode_base64(bytes);
  return joined(lines);
}

// Replaces the line as plain text, so it can put in what with_line_bytes can't: a comment, or a
// line that isn't base64 at all.
std::string with_line(const std::string& file, std::size_t index, const std::string& line) {
  auto lines = lines_of(file);
  lines.at(index) = line;
  return joined(lines);
}

const std::vector<std::uint8_t> kArchive = [] {
  std::vector<std::uint8_t> bytes;
  // Each byte is the low 8 bits of the sum. With i * 7 alone the pattern would repeat every 256
  // bytes; i / 251 shifts it, so byte 0 is 0 while byte 256 is 1792 + 1 = 1793, which is 1.
  for (int i = 0; i < 100000; ++i) bytes.push_back(static_cast<std::uint8_t>(i * 7 + i / 251));
  return bytes;
}();

// Keys and signatures of one run; file texts, not yet base64-encoded.
struct Signatures {
  TempDir dir;
  std::string pubkey, other_pubkey;
  std::map<std::string, std::string> signed_files;  // by name

  // Runs the tool for both key pairs and then for each signature, and reads all results into
  // memory. The tests edit those texts and don't touch the files again.
  Signatures() {
    const auto at = [&](const std::string& name) { return (dir.path() / name).string(); };
    minisign({"-G", "-W", "-p", at("ours.pub"), "-s", at("ours.key")});
    minisign({"-G", "-W", "-p", at("other.pub"), "-s", at("other.key")});
    pubkey = read_file(at("ours.pub"));
    other_pubkey = read_file(at("other.pub"));
    // The stream is a temporary, destroyed at the end of this statement. That flushes and closes
    // the file before minisign reads it for the first signature.
    std::ofstream(at("archive.tar.gz"), std::ios::binary)
        .write(reinterpret_cast<const char*>(kArchive.data()), static_cast<std::streamsize>(kArchive.size()));
    // Stores the signature file's text under the name the cases look up. The key is chosen by file
    // name, so one archive gets signatures from both pairs.
    const auto sign = [&](const std::string& name, const std::string& key, std::vector<std::string> options) {
      std::vector<std::string> arguments{"-S", "-s", at(key), "-m", at("archive.tar.gz"), "-x", at(name)};
      arguments.insert(arguments.end(), options.begin(), options.end());
      minisign(arguments);
      signed_files[name] = read_file(at(name));
    };
    sign("prehashed", "ours.key", {"-t", "timestamp:1700000000\tfile:x\tversion:0.2.0"});
    // With -l the signature covers the archive's bytes themselves. The others cover its
    // BLAKE2b-512 digest, and the algorithm bytes tell the two apart: "Ed" for legacy, "ED" for
    // prehashed.
    sign("legacy", "ours.key", {"-l", "-t", "timestamp:1700000000\tfile:x\tversion:0.2.0"});
    sign("other_key", "other.key", {"-t", "timestamp:1700000000\tfile:x\tversion:0.2.0"});
    sign("v_version", "ours.key", {"-t", "timestamp:1700000000\tfile:x\tversion:v0.2.0"});
    sign("short_version", "ours.key", {"-t", "timestamp:1700000000\tfile:x\tversion:0.2"});
    sign("no_version", "ours.key", {"-t", "timestamp:1700000000\tfile:x"});
    // Without -t the tool writes a trusted comment of its own, which has no version field.
    sign("default_comment", "ours.key", {});
  }
};

// Built at the first call and kept for the rest of the run, so both tests share one set of keys
// and the tool isn't started before main.
const Signatures& signatures() {
  static const Signatures s;
  return s;
}

// The tests compare error texts in full, so a change of wording in the verification has to be made
// here too.
constexpr const char* kDifferentKey = "The signature was created with a different key than the one provided";
constexpr const char* kFailed = "The signature verification failed";
constexpr const char* kInvalidEncoding = "Invalid encoding in minisign data";
constexpr const char* kUnsupported = "This signature algorithm is not supported by this implementation";

TEST(UpdateSignature, VerifiesRealSignaturesAndNamesEachFault) {
  const auto& s = signatures();
  const auto file = [&](const char* name) { return s.signed_files.at(name); };
  // Gives an edit for with_line_bytes that inverts the lowest bit of one byte. The index is
  // captured by value, as the outer lambda's parameter is gone by the time the edit runs.
  const auto flip = [](std::size_t at) { return [at](std::vector<std::uint8_t>& b) { b.at(at) ^= 0x01; }; };
  auto flipped_archive = kArchive;
  flipped_archive[kArchive.size() / 2] ^= 0x80;
  // The other key's public key under our key id: the key id is no proof of the key.
  const auto forged_pubkey = with_line_bytes(s.other_pubkey, 1, [&](std::vector<std::uint8_t>& b) {
    // A key line decodes to 2 algorithm bytes, 8 bytes of key id and 32 bytes of key. Copying
    // bytes 2 to 9 makes the ids match while the key stays foreign, so the expected error is the
    // failed verification and not the different key.
    const auto ours = decode_base64(lines_of(s.pubkey)[1]).value();
    std::copy_n(ours.begin() + 2, 8, b.begin() + 2);
  });

  // One verification with its inputs and expected result. The archive is held by value, so a case
  // can have a changed or empty one without affecting the others.
  struct Case {
    const char* name;
    std::string pubkey_base64, signature_base64;
    std::vector<std::uint8_t> archive;
    const char* announced;
    bool require_signed_version;
    std::string error;  // empty: passes
  };
  const std::string pub = base64_of(s.pubkey);
  // Kept as lines so that a case can join just the first three and leave out the global signature.
  const auto prehashed_lines = lines_of(file("prehashed"));
  // A signature line decodes to 2 algorithm bytes, 8 of key id and 64 of signature, so flip(40)
  // hits the signature and leaves the id alone. The global signature has 64 bytes, and flip(63)
  // changes its last. Relabelling a legacy signature has it checked against the digest, which it
  // never signed. In the outer base64, "RWQ!" fails at '!', which is 33 at offset 3. "RWR=" fails
  // since R stands for 17, whose two low bits should be zero before one '='. "wMA=" decodes to C0
  // C0, which is not UTF-8.
  const Case cases[] = {
      {"good prehashed", pub, base64_of(file("prehashed")), kArchive, "0.2.0", false, ""},
      {"good legacy", pub, base64_of(file("legacy")), kArchive, "0.2.0", false, ""},
      {"prehashed, required version present", pub, base64_of(file("prehashed")), kArchive, "0.2.0", true, ""},
      {"tool's own trusted comment", pub, base64_of(file("default_comment")), kArchive, "0.2.0", false, ""},
      {"CRLF line endings", base64_of(joined(lines_of(s.pubkey), "\r\n")),
       base64_of(joined(lines_of(file("prehashed")), "\r\n")), kArchive, "0.2.0", false, ""},
      {"pubkey with algorithm ED", base64_of(with_line_bytes(s.pubkey, 1, [](auto& b) { b[1] = 'D'; })),
       base64_of(file("prehashed")), kArchive, "0.2.0", false, ""},
      {"flipped archive byte, prehashed", pub, base64_of(file("prehashed")), flipped_archive, "0.2.0", false, kFailed},
      {"flipped archive byte, legacy", pub, base64_of(file("legacy")), flipped_archive, "0.2.0", false, kFailed},
      {"empty archive", pub, base64_of(file("prehashed")), {}, "0.2.0", false, kFailed},
      {"other key", pub, base64_of(file("other_key")), kArchive, "0.2.0", false, kDifferentKey},
      {"other key under our key id", base64_of(forged_pubkey), base64_of(file("prehashed")), kArchive, "0.2.0",
       false, kFailed},
      {"legacy signature relabelled prehashed", pub,
       base64_of(with_line_bytes(file("legacy"), 1, [](auto& b) { b[1] = 'D'; })), kArchive, "0.2.0", false,
       kFailed},
      {"signature byte flipped", pub, base64_of(with_line_bytes(file("prehashed"), 1, flip(40))), kArchive,
       "0.2.0", false, kFailed},
      // Moving the signed version on to what a tampered endpoint announces.
      {"tampered trusted comment", pub,
       base64_of(with_line(file("prehashed"), 2, "trusted comment: timestamp:1700000000\tfile:x\tversion:0.3.0")),
       kArchive, "0.3.0", false, kFailed},
      {"tampered global signature", pub, base64_of(with_line_bytes(file("prehashed"), 3, flip(63))), kArchive,
       "0.2.0", false, kFailed},
      {"unknown signature algorithm", pub,
       base64_of(with_line_bytes(file("prehashed"), 1, [](auto& b) { b[1] = 'e'; })), kArchive,
       "0.2.0", false, kUnsupported},
      {"unknown key algorithm", base64_of(with_line_bytes(s.pubkey, 1, [](auto& b) { b[0] = 'e'; })),
       base64_of(file("prehashed")), kArchive, "0.2.0", false, kUnsupported},
      {"signature line too short", pub,
       base64_of(with_line_bytes(file("prehashed"), 1, [](auto& b) { b.pop_back(); })), kArchive, "0.2.0", false,
       kInvalidEncoding},
      {"global signature too long", pub,
       base64_of(with_line_bytes(file("prehashed"), 3, [](auto& b) { b.push_back(0); })), kArchive, "0.2.0", false,
       kInvalidEncoding},
      {"key line not base64", base64_of(with_line(s.pubkey, 1, "RWQ!")), base64_of(file("prehashed")), kArchive,
       "0.2.0", false, kInvalidEncoding},
      {"trusted comment without its prefix", pub,
       base64_of(with_line(file("prehashed"), 2, "comment: timestamp:1700000000\tfile:x\tversion:0.2.0")), kArchive,
       "0.2.0", false, kInvalidEncoding},
      {"signature file without its global signature", pub,
       base64_of(joined(std::vector(prehashed_lines.begin(), prehashed_lines.begin() + 3))), kArchive,
       "0.2.0", false, kInvalidEncoding},
      {"pubkey file without its key line", base64_of(lines_of(s.pubkey)[0]), base64_of(file("prehashed")), kArchive,
       "0.2.0", false, kInvalidEncoding},
      {"bad base64 signature", pub, "RWQ!", kArchive, "0.2.0", false, "Invalid symbol 33, offset 3."},
      {"bad base64 pubkey wins over a bad signature", "RWR=", "RWQ!", kArchive, "0.2.0", false,
       "Invalid last symbol 82, offset 2."},
      {"non-UTF-8 signature", pub, base64_of("untrusted comment: \xff\n"), kArchive, "0.2.0", false,
       "The signature " + base64_of("untrusted comment: \xff\n") + " could not be decoded, please check if it is a "
       "valid base64 string. The signature must be the contents of the `.sig` file generated by the packaging "
       "tool, as a string."},
      {"non-UTF-8 pubkey", "wMA=", base64_of(file("prehashed")), kArchive, "0.2.0", false,
       "The signature wMA= could not be decoded, please check if it is a valid base64 string. The signature must "
       "be the contents of the `.sig` file generated by the packaging tool, as a string."},
      {"version:v0.2.0 against 0.2.0", pub, base64_of(file("v_version")), kArchive, "0.2.0", true, ""},
      {"version:0.2.0 against v0.2.0", pub, base64_of(file("prehashed")), kArchive, "v0.2.0", true, ""},
      {"version:0.2 against 0.2.0", pub, base64_of(file("short_version")), kArchive, "0.2.0", false,
       "The update was signed for version 0.2 but the update endpoint announced version 0.2.0. The endpoint "
       "response may have been tampered with to force installing a different release."},
      {"version:0.2.0 against 0.2.1", pub, base64_of(file("prehashed")), kArchive, "0.2.1", false,
       "The update was signed for version 0.2.0 but the update endpoint announced version 0.2.1. The endpoint "
       "response may have been tampered with to force installing a different release."},
      {"no version, not required", pub, base64_of(file("no_version")), kArchive, "0.2.0", false, ""},
      {"no version, required", pub, base64_of(file("no_version")), kArchive, "0.2.0", true,
       "The update signature does not specify the version it was signed for, which `requireSignedVersion` "
       "requires. Re-sign and re-publish this release, or disable `requireSignedVersion`."},
      // The signature is checked before its version: a foreign signature never reaches the binding.
      {"other key with a version mismatch", pub, base64_of(file("other_key")), kArchive, "9.9.9", true,
       kDifferentKey},
  };
  // The version cases show the rule: a leading v is ignored on either side, but 0.2 and 0.2.0
  // differ. A mismatch is refused even when no signed version is required; the flag matters only
  // if the comment names none.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The null digest means none was taken beforehand, so prehashed signatures are checked from
    // the archive alone. The other test passes a digest in.
    const auto result =
        verify_update(c.pubkey_base64, c.signature_base64, c.archive, nullptr, c.announced, c.require_signed_version);
    if (c.error.empty()) {
      EXPECT_TRUE(result) << result.error();
    } else {
      // ASSERT, because error() must not be called on a result that holds a value. It leaves the
      // whole test, so the cases after an unexpected pass don't run.
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.error);
    }
  }
}

// verify_update can take a digest computed earlier, which spares a second pass over the archive.
// This checks that a streamed digest equals the one-shot hash, and which signatures depend on it.
TEST(UpdateSignature, UsesTheDigestTakenWhileTheArchiveStreamedIn) {
  const auto& s = signatures();
  const auto pub = base64_of(s.pubkey);
  ArchiveHasher hasher;
  // A view of the global archive, so cutting it into pieces copies nothing.
  const std::span<const std::uint8_t> archive = kArchive;
  // 100000 bytes make 24 pieces of 4093 and a last one of 1768, which std::min cuts to size. 4093
  // is no multiple of BLAKE2b's 128-byte block, so pieces end inside blocks and the hasher has to
  // carry the rest over.
  for (std::size_t at = 0; at < archive.size(); at += 4093)
    hasher.add(archive.subspan(at, std::min<std::size_t>(4093, archive.size() - at)));
  const auto streamed = hasher.digest();
  EXPECT_EQ(streamed, blake2b512(kArchive));

  const auto prehashed = base64_of(s.signed_files.at("prehashed"));
  const auto legacy = base64_of(s.signed_files.at("legacy"));
  // Passes with the version required, as the trusted comment names 0.2.0.
  EXPECT_TRUE(verify_update(pub, prehashed, kArchive, &streamed, "0.2.0", true));

  // A digest of other bytes fails a prehashed signature: the digest, not the archive, is checked.
  ArchiveHasher partial;
  // Leaving off the last byte gives a well-formed digest of different data.
  partial.add(archive.first(archive.size() - 1));
  const auto other = partial.digest();
  // The archive passed here is the right one, so only the digest can cause the failure. A caller
  // must therefore pass the digest of the same bytes it goes on to use.
  const auto result = verify_update(pub, prehashed, kArchive, &other, "0.2.0", false);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kFailed);

  // A legacy signature covers the archive itself, whatever digest is passed along.
  EXPECT_TRUE(verify_update(pub, legacy, kArchive, &other, "0.2.0", false));
}

}  // namespace
}  // namespace kalvoren::update
