/*
 * Checks hashing, AES-GCM, random bytes, keys and Base64 against known answers and by round trips.
 * Failures are compared as error values, so a refusal for the wrong reason fails the test too.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/AesGcm.h"
#include "platform/Base64.h"
#include "platform/SecureRandom.h"
#include "platform/Sha256.h"

namespace quillfern::platform {
namespace {

// Reads two digits per byte, so "530f" gives 0x53 and 0x0f; an odd last digit is dropped. Writing
// the bound as i + 1 keeps an empty string from wrapping the unsigned size.
Bytes fromHex(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

TEST(Sha256, KnownDigests) {
  const struct {
    std::string input;
    std::string hex;
  } kCases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(sha256Hex(c.input), c.hex);
  }
}

// The 56-byte message goes in as 20 and 36 bytes and must give the digest listed above for the
// whole. With its padding byte and 8-byte length it passes 64 bytes, so finishing takes a second
// block.
TEST(Sha256, IncrementalEqualsOneShotAndStartsOverAfterFinish) {
  Sha256 h;
  h.update(std::string_view("abcdbcdecdefdefgefgh"));
  h.update(std::string_view("fghighijhijkijkljklmklmnlmnomnopnopq"));
  EXPECT_EQ(toHex(h.finish()), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  h.update(std::string_view("abc"));
  EXPECT_EQ(toHex(h.finish()), sha256Hex("abc"));
}

// The published AES-256-GCM vectors with an all-zero key and nonce, in the combined layout.
TEST(AesGcm, OpensTheKnownVectorInTheCombinedLayout) {
  const SymmetricKey key(Bytes(32, 0));
  const struct {
    const char* name;
    std::string plaintext;
    std::string ciphertext;
    std::string tag;
  } kCases[] = {
      {"empty", "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
      {"one block", "00000000000000000000000000000000", "cea7403d4d606b6e074ec5d3baf39d18",
       "d0d1c8a799996bf0265b98b5d48ab919"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The layout is a 12-byte nonce, the ciphertext, then the 16-byte tag. The empty case is
    // therefore 28 bytes long and must still open.
    Bytes combined(12, 0);
    for (auto b : fromHex(c.ciphertext)) combined.push_back(b);
    for (auto b : fromHex(c.tag)) combined.push_back(b);
    auto opened = aesGcmOpen(key, combined);
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, fromHex(c.plaintext));
    // The last byte belongs to the tag, so one flipped bit there leaves the ciphertext intact and
    // the tag comparison alone has to refuse it.
    combined.back() ^= 1;
    EXPECT_EQ(aesGcmOpen(key, combined).error(), CryptoError::authenticationFailed);
  }
}

TEST(AesGcm, SealUsesAFreshNonceAndRefusesOddKeys) {
  const SymmetricKey key(Bytes(32, 9));
  const Bytes text = {1, 2, 3};
  auto a = aesGcmSeal(key, text);
  auto b = aesGcmSeal(key, text);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 12 + 3 + 16u);
  // Same key and same text, yet the leading 12 bytes must differ: repeating a nonce under one key
  // breaks GCM.
  EXPECT_NE(Bytes(a->begin(), a->begin() + 12), Bytes(b->begin(), b->begin() + 12));
  EXPECT_EQ(aesGcmOpen(key, *a), text);
  // A key object can hold 31 bytes; the size is refused when the key is used. The 27 bytes below
  // are one short of a nonce and a tag.
  EXPECT_EQ(aesGcmSeal(SymmetricKey(Bytes(31, 0)), text).error(), CryptoError::badKeySize);
  EXPECT_EQ(aesGcmOpen(key, Bytes(27, 0)).error(), CryptoError::inputTooShort);
}

TEST(SecureRandom, GivesTheCountAskedForAndDiffersBetweenCalls) {
  auto a = secureRandomBytes(32);
  auto b = secureRandomBytes(32);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32u);
  EXPECT_NE(*a, *b);
  // Asking for nothing is a valid request that gives an empty result, not an error.
  EXPECT_EQ(secureRandomBytes(0)->size(), 0u);
}

TEST(SymmetricKey, GeneratedKeysAre256BitsAndCompareByValue) {
  auto k = SymmetricKey::generate();
  ASSERT_TRUE(k);
  EXPECT_EQ(k->bitCount(), 256u);
  SymmetricKey copy = *k;
  EXPECT_EQ(copy, *k);
  EXPECT_NE(*SymmetricKey::generate(), *k);
}

TEST(Base64, EncodesAndDecodesTheStandardForm) {
  const struct {
    std::string plain;
    std::string encoded;
  } kCases[] = {
      {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
      {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xff\xfe\xfd", "//79"},
  };
  // The last row tells the standard alphabet from the URL one: its bytes split into the values 63,
  // 63, 59 and 61, which read "//79" here and would read "__79" there.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.plain);
    const Bytes plain(c.plain.begin(), c.plain.end());
    EXPECT_EQ(base64Encode(plain), c.encoded);
    EXPECT_EQ(base64Decode(c.encoded), plain);
  }
}

TEST(Base64, StrictDecodingRefusesEverythingElse) {
  // The inputs cover missing padding, white space, padding that is misplaced or followed by more
  // data, and the two letters of the URL alphabet.
  for (const char* bad : {"Zg", "Zg=", "Zm9v\n", "Zm 9v", "Zm9v\r\n",
                          "Z===", "=Zg=", "Zg==Zg==", "Zm9-", "Zm9_", "Zg=a"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(base64Decode(bad), std::nullopt);
  }
}

}  // namespace
}  // namespace quillfern::platform
