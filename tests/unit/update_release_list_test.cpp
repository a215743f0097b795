// A release list's trusted comment, what is remembered of accepted lists, and where a list's
// signature is served.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "update/check/release_list_memory.h"
#include "update/check/signed_list.h"
#include "update/verify/release_list_comment.h"

namespace kalvoren::update {
namespace {

namespace fs = std::filesystem;

TEST(ReleaseListComment, ReadsTheFiveFieldsInAnyOrder) {
  // Fields are separated by tabs and found by name, not by position. The version is kept as
  // written, with its `v`.
  const auto read = read_release_list_comment(
      "expires:1800086400\tversion:v0.2.0-rc.1\tproduct:com.tavelle.kalvoren\ttype:release-list\ttimestamp:1800000000");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->timestamp, 1800000000);
  EXPECT_EQ(read->expires, 1800086400);
  EXPECT_EQ(read->product, "com.tavelle.kalvoren");
  EXPECT_EQ(read->version, "v0.2.0-rc.1");
}

TEST(ReleaseListComment, RefusesAnythingElse) {
  // Completes a valid comment when it follows `timestamp:10` and `type:release-list`, since the
  // expiry 20 lies after the signing time 10. A row that uses it therefore fails for the part it
  // changes.
  const std::string good_rest = "\tproduct:p\tversion:0.2.0\texpires:20";
  using enum ListCommentFailure;
  // The failure depends on the type field: without an exact `type:release-list` the comment
  // belongs to something else, and with one, a departure from the form is malformed. So
  // `type:archive` alone gives `kNotAReleaseList`, but next to `type:release-list` it gives
  // `kMalformed`. Numbers must be plain digits, with no sign, leading zero or exponent.
  const std::pair<std::string, ListCommentFailure> cases[] = {
      // An archive's signature of the same key, and other kinds.
      {"timestamp:10\tfile:Kalvoren.app.tar.gz\tversion:0.2.0", kNotAReleaseList},
      {"timestamp:10\tfile:latest.json\thashed", kNotAReleaseList},
      {"timestamp:10\ttype:archive" + good_rest, kNotAReleaseList},
      {"timestamp:10\ttype:release-list2" + good_rest, kNotAReleaseList},
      {"timestamp:10\ttype: release-list" + good_rest, kNotAReleaseList},
      {"", kNotAReleaseList},
      // Release lists that are not of the one form.
      {"timestamp:10\ttype:release-list" + good_rest + "\tfile:x", kMalformed},
      {"timestamp:10\ttype:release-list" + good_rest + "\tversion:0.3.0", kMalformed},
      {"timestamp:10\ttype:release-list\ttype:release-list" + good_rest, kMalformed},
      {"timestamp:10\ttype:archive\ttype:release-list" + good_rest, kMalformed},
      {"timestamp:10\ttype:release-list" + good_rest + "\t", kMalformed},
      {"timestamp:10\ttype:release-list" + good_rest + "\thashed", kMalformed},
      {"timestamp:10\ttype:release-list\tproduct:p\texpires:20", kMalformed},
      {"type:release-list" + good_rest, kMalformed},
      {"timestamp:\ttype:release-list" + good_rest, kMalformed},
      {"timestamp:010\ttype:release-list" + good_rest, kMalformed},
      {"timestamp:-1\ttype:release-list" + good_rest, kMalformed},
      {"timestamp:+10\ttype:release-list" + good_rest, kMalformed},
      {"timestamp:1e3\ttype:release-list" + good_rest, kMalformed},
      {"timestamp:10\ttype:release-list\tproduct:p\tversion:0.2.0\texpires:9999999999999", kMalformed},
      {"timestamp:20\ttype:release-list" + good_rest, kMalformed},  // expires at its signing
      {"timestamp:30\ttype:release-list" + good_rest, kMalformed},  // expires before it
      {"timestamp:10\ttype:release-list\tproduct:\tversion:0.2.0\texpires:20", kMalformed},
      {"timestamp:10\ttype:release-list\tproduct:p\tversion:0.2 0\texpires:20", kMalformed},
      {"timestamp:10\ttype:release-list\tproduct:p\tversion:" + std::string(300, '1') + "\texpires:20", kMalformed},
      {"timestamp:10\ttype:release-list" + good_rest + "\t" + std::string(kMaxListCommentBytes, 'x'), kMalformed},
  };
  for (const auto& [comment, failure] : cases) {
    SCOPED_TRACE(comment);
    const auto read = read_release_list_comment(comment);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), failure);
  }
}

// Gives each test a new temporary folder and a file path below it whose folders do not exist yet.
// `write` and `contents` touch the file directly, so the stored bytes are checked without relying
// on the functions under test.
class ReleaseListMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    // `mkdtemp` overwrites the six `X`s in place, so it needs a writable buffer, and `pattern`
    // holds the real folder name afterwards.
    std::string pattern = (fs::temp_directory_path() / "kalvoren-memory-XXXXXX").string();
    ASSERT_TRUE(mkdtemp(pattern.data()));
    dir_ = pattern;
    file_ = dir_ / "data" / "kalvoren" / "release-list-seen";
  }
  void TearDown() override { fs::remove_all(dir_); }
  void write(const std::string& text) {
    fs::create_directories(file_.parent_path());
    std::ofstream(file_, std::ios::binary) << text;
  }
  std::string contents() const {
    std::ifstream in(file_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path dir_;
  fs::path file_;
};

TEST_F(ReleaseListMemory, KeepsTheNewestTimeOnly) {
  EXPECT_FALSE(recall_newest_list_time(file_));
  ASSERT_TRUE(remember_newest_list_time(file_, 1800000000));  // the folders are made
  EXPECT_EQ(contents(), "1800000000\n");
  // An older time is not an error: the call succeeds but leaves 1800000000 in place. A time one
  // second newer is enough to replace it.
  ASSERT_TRUE(remember_newest_list_time(file_, 1700000000));
  EXPECT_EQ(recall_newest_list_time(file_), 1800000000);
  ASSERT_TRUE(remember_newest_list_time(file_, 1800000001));
  EXPECT_EQ(recall_newest_list_time(file_), 1800000001);
  // Nothing is left of the temporary files.
  EXPECT_EQ(std::distance(fs::directory_iterator(file_.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(ReleaseListMemory, ADamagedFileIsNoMemoryAndIsReplaced) {
  // Only one form is accepted: digits without a leading zero, sign or space, then exactly one
  // newline. A bare `1800000000` is thus refused for its missing newline. The last literal is
  // written in two parts because `\0` followed directly by `00` would be read as one octal escape.
  for (const std::string& text : std::vector<std::string>{"", "\n", "garbage", "1800000000", "18000x0000\n",
                                                          "01800000000\n", "-5\n", " 1800000000\n", "1800000000\n\n",
                                                          "99999999999999999999\n", std::string(4096, '1') + "\n",
                                                          std::string("18\0"
                                                                      "00\n",
                                                                      5)}) {
    SCOPED_TRACE(text);
    write(text);
    EXPECT_FALSE(recall_newest_list_time(file_));
    // 1500000000 is less than the 1800000000 that several of these texts contain. That it is
    // stored shows that a damaged value takes no part in the comparison.
    ASSERT_TRUE(remember_newest_list_time(file_, 1500000000));
    EXPECT_EQ(contents(), "1500000000\n");
  }
}

TEST_F(ReleaseListMemory, WhatCannotBeReadIsNoMemory) {
  // A folder where the file should be: nothing to read, and nothing can be written over it.
  fs::create_directories(file_);
  EXPECT_FALSE(recall_newest_list_time(file_));
  EXPECT_FALSE(remember_newest_list_time(file_, 1800000000));
  // The folder has to go before `write` can create a file of the same name.
  fs::remove(file_);
  // A link is not followed, wherever it points.
  write("1800000000\n");
  // The link points to a readable file with a good time in it, so only the link itself can be the
  // reason for the refusal.
  const fs::path link = file_.parent_path() / "link";
  fs::create_symlink(file_, link);
  EXPECT_FALSE(recall_newest_list_time(link));
  EXPECT_FALSE(recall_newest_list_time(""));
  EXPECT_FALSE(remember_newest_list_time("", 1));
}

TEST(ReleaseListMemoryFile, InTheDataFolder) {
  EXPECT_EQ(release_list_memory_file("/x/data", "/home/u"), "/x/data/kalvoren/release-list-seen");
  // The first argument counts only as an absolute path; null, empty and relative values fall back
  // to `.local/share` in the home folder. The cast is needed because `nullptr` and string literals
  // would not deduce to one element type.
  for (const char* unset : {static_cast<const char*>(nullptr), "", "relative/data"})
    EXPECT_EQ(release_list_memory_file(unset, "/home/u"), "/home/u/.local/share/kalvoren/release-list-seen");
  EXPECT_EQ(release_list_memory_file(nullptr, ""), "");
}

TEST(ListSignatureUrl, AfterThePathWithTheQueryKept) {
  // The suffix goes at the end of the path, before the `?`, so slashes and `.json` inside the
  // query do not matter. A URL without a path gets its `/` first, which gives `/.minisig`.
  const std::pair<const char*, const char*> cases[] = {
      {"https://u.test/latest.json", "https://u.test/latest.json.minisig"},
      {"https://u.test/latest.json?v=0.1.0&t=linux", "https://u.test/latest.json.minisig?v=0.1.0&t=linux"},
      {"https://u.test:8443/a/b?x=/c.json", "https://u.test:8443/a/b.minisig?x=/c.json"},
      {"https://u.test", "https://u.test/.minisig"},
  };
  for (const auto& [list, signature] : cases) {
    const auto url = list_signature_url(*parse_url(list));
    ASSERT_TRUE(url) << url.error();
    EXPECT_EQ(url->text, signature) << list;
  }
}

}  // namespace
}  // namespace kalvoren::update
