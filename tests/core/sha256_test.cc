// SHA-256 against the published FIPS 180 examples, fed whole, in pieces and
// from files.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include "lumaret-core/sha256.h"
#include "tests/support/temp_env.h"

namespace lumaret {
namespace {

struct Vector {
  const char* name;
  std::string message;
  const char* digest;
};

// FIPS 180-2, appendix B (and the empty message from the NIST examples).
const Vector kVectors[] = {
    {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    // Nearly one 1 MiB file piece: pieces must chain.
    {"one million a", std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(Sha256, PublishedVectorsWholeAndInPieces) {
  for (const auto& v : kVectors) {
    for (const std::size_t piece : {std::size_t{1} << 30, std::size_t{1}, std::size_t{63}, std::size_t{4097}}) {
      SCOPED_TRACE(std::string(v.name) + ", pieces of " + std::to_string(piece));
      if (piece == 1 && v.message.size() > 1000) continue;
      Sha256 sha;
      for (std::size_t at = 0; at < v.message.size(); at += piece)
        sha.update(bytes_of(std::string_view(v.message).substr(at, piece)));
      EXPECT_EQ(sha.hex_digest(), v.digest);
    }
  }
}

TEST(Sha256, FilesHashLikeTheirContentOrNameWhatFailed) {
  test::TempDir dir;
  for (const auto& v : kVectors) {
    SCOPED_TRACE(v.name);
    const auto path = dir / v.name;
    std::ofstream(path, std::ios::binary) << v.message;
    auto digest = sha256_file(path);
    ASSERT_TRUE(digest) << digest.error().describe();
    EXPECT_EQ(*digest, v.digest);
  }
  const struct {
    const char* name;
    std::filesystem::path path;
    std::string message;
    int cause;
  } failures[] = {
      {"missing", dir / "missing", "opening " + (dir / "missing").string(), ENOENT},
      {"a directory", dir.path(), "reading " + dir.path().string(), EISDIR},
  };
  for (const auto& c : failures) {
    SCOPED_TRACE(c.name);
    auto digest = sha256_file(c.path);
    ASSERT_FALSE(digest);
    EXPECT_EQ(digest.error().message(), c.message);
    EXPECT_EQ(digest.error().root(), std::strerror(c.cause));
  }
}

TEST(Sha256, HexWritesTwoLowercaseDigitsPerByteInOrder) {
  std::array<std::uint8_t, 32> bytes{};
  EXPECT_EQ(hex(bytes), std::string(64, '0'));
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 8 + 7);
  EXPECT_EQ(hex(bytes), "070f171f272f373f474f575f676f777f878f979fa7afb7bfc7cfd7dfe7eff7ff");
}

TEST(Sha256File, HashesWholeFilesAndNamesWhatItCannotOpen) {
  test::TempDir temp;
  const std::string dir = temp.path().string();
  struct Case {
    const char* name;
    std::string content;
    const char* digest;
  };
  const Case cases[] = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // Over one 1 MiB chunk, so the chunks must chain.
      {"two chunks", std::string(1000000, 'a') + std::string(1 << 20, 'b'),
       "4e68b83357eb8db154f209d8ca57efcebd4a08067c18d4f710c2795150df7de8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/sha-" + c.name;
    std::ofstream(path, std::ios::binary) << c.content;
    auto digest = sha256_file(path);
    ASSERT_TRUE(digest);
    EXPECT_EQ(*digest, c.digest);
  }
  auto missing = sha256_file(dir + "/no-such-file");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "opening " + dir + "/no-such-file");
}

}  // namespace
}  // namespace lumaret
