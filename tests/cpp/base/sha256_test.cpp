// SHA-256 against the published test vectors: type identifiers are these
// digests, and other programs compute them too, so the bytes must be the
// standard's, not merely stable.
#include "base/sha256.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/uid.hpp"

namespace korvale {
namespace {

struct KnownDigest {
  const char* name;
  std::string message;
  const char* digest;
};

class Sha256KnownAnswerTest : public ::testing::TestWithParam<KnownDigest> {};

TEST_P(Sha256KnownAnswerTest, GivesThePublishedDigest) {
  EXPECT_EQ(uid_to_hex(sha256(GetParam().message)), GetParam().digest);
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, Sha256KnownAnswerTest,
    ::testing::Values(
        KnownDigest{"Empty", "",
                    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        KnownDigest{"Abc", "abc",
                    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // 448 bits: the padding needs a second block.
        KnownDigest{"TwoBlocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                    "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        KnownDigest{"MillionA", std::string(1'000'000, 'a'),
                    "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"}),
    [](const ::testing::TestParamInfo<KnownDigest>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvale
