/*
 * Covers how text is stored: sealText compresses it with zlib, encrypts the stream when there is a
 * key, and encodes the result as Base64; openText undoes the steps in reverse. A ContentKey holds
 * a key, says that none is used, or says that one is missing, and these lead to different results.
 * Sealing reports failures as errors, whereas opening answers every failure with an empty text.
 * Several tests call the lower-level steps by hand to pin the layout or to build pieces that fail
 * at one chosen step.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>

#include "platform/Base64.h"
#include "runtime/SealedText.h"

namespace quillfern {
namespace {

// Fills the key with one repeated byte, so keys with different fills differ. The size can be set
// to lengths AES does not accept.
SymmetricKey keyOf(std::uint8_t fill, std::size_t size = 32) {
  return SymmetricKey(Bytes(size, fill));
}

Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(SealedText, RoundTripsNonAsciiTextUnderAKey) {
  const ContentKey key = keyOf(7);
  const std::string text = "Grüße aus Zürich — 東京 🌿 naïve café";
  auto stored = sealText(text, key);
  ASSERT_TRUE(stored);
  EXPECT_EQ(openText(*stored, key), text);
}

TEST(SealedText, LayoutIsNonceCiphertextTagOverTheZlibStream) {
  const ContentKey key = keyOf(1);
  const std::string text = "the quick brown fox jumps over the lazy dog";
  const auto zlibStream = compressData(bytesOf(text));
  ASSERT_TRUE(zlibStream);
  ASSERT_GE(zlibStream->size(), 2u);
  EXPECT_EQ((*zlibStream)[0], 0x78);
  EXPECT_EQ((*zlibStream)[1], 0x9C);
  auto stored = sealText(text, key);
  ASSERT_TRUE(stored);
  const std::size_t n = zlibStream->size();
  // Base64 turns each started group of 3 bytes into 4 characters. The 28 added bytes are the
  // 12-byte nonce and 16-byte tag, so a stream of 50 bytes makes 78 sealed bytes and 104
  // characters.
  EXPECT_EQ(stored->size(), 4 * ((n + 28 + 2) / 3));
  EXPECT_EQ(stored->find('\n'), std::string::npos);
  const auto raw = platform::base64Decode(*stored);
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->size(), 12 + n + 16);
  // Opening the combined form by hand gives the zlib stream back.
  EXPECT_EQ(decryptText(*raw, key.key()), zlibStream);
}

TEST(SealedText, SealingTwiceGivesTwoTextsThatBothOpen) {
  const ContentKey key = keyOf(2);
  auto a = sealText("same piece", key);
  auto b = sealText("same piece", key);
  ASSERT_TRUE(a && b);
  // The texts differ because each sealing uses a new nonce; reusing one under the same key would
  // show that the pieces are equal.
  EXPECT_NE(*a, *b);
  EXPECT_EQ(openText(*a, key), "same piece");
  EXPECT_EQ(openText(*b, key), "same piece");
}

TEST(SealedText, WithoutAKeyTheStoredTextIsTheBase64OfThePlainZlibStream) {
  auto stored = sealText("unsealed words", ContentKey::none());
  ASSERT_TRUE(stored);
  auto raw = platform::base64Decode(*stored);
  ASSERT_TRUE(raw);
  // Any zlib inflater reads it.
  std::string out(64, '\0');
  // uncompress takes the buffer's capacity through outLen and writes the real length back: 64 goes
  // in and 14 comes out for these words.
  uLongf outLen = out.size();
  ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &outLen, raw->data(), raw->size()),
            Z_OK);
  out.resize(outLen);
  EXPECT_EQ(out, "unsealed words");
  EXPECT_EQ(openText(*stored, ContentKey::none()), "unsealed words");
}

TEST(SealedText, EmptyTextIsStoredEmptyAndEmptyStoredTextOpensEmpty) {
  EXPECT_EQ(sealText("", keyOf(3)), std::string());
  // Empty text needs no key, so even a missing one is no error here, unlike for any other text.
  EXPECT_EQ(sealText("", ContentKey::missing()), std::string());
  EXPECT_EQ(openText("", keyOf(3)), "");
  EXPECT_EQ(openText("", ContentKey::none()), "");
}

TEST(SealedText, EveryDamagedOrMismatchedPieceOpensEmpty) {
  const ContentKey key = keyOf(4);
  const ContentKey other = keyOf(5);
  const std::string stored = *sealText("a piece of mail about the budget", key);
  const std::string unsealed = *sealText("a piece of mail about the budget", ContentKey::none());

  Bytes raw = *platform::base64Decode(stored);
  std::vector<std::string> flipped;
  // The offsets follow the layout: 0 and 11 are the ends of the nonce, 12 is the first ciphertext
  // byte, and the last byte belongs to the tag.
  for (std::size_t i :
       {std::size_t{0}, std::size_t{11}, std::size_t{12}, raw.size() / 2, raw.size() - 1}) {
    Bytes copy = raw;
    // One changed bit is enough, since the tag no longer agrees with the rest.
    copy[i] ^= 0x01;
    flipped.push_back(platform::base64Encode(copy));
  }
  // One byte less than the 28 that nonce and tag need by themselves.
  const std::string shortText = platform::base64Encode(Bytes(27, 0xAB));
  std::string withBreak = stored;
  // The break falls between two groups of four characters, so a decoder that skips white space
  // would still read the piece correctly. Refusing it takes a strict decoder, and the same goes
  // for the blank below.
  withBreak.insert(8, "\n");
  std::string withBlank = stored;
  withBlank.insert(4, " ");

  const struct {
    std::string name;
    std::string stored;
    ContentKey key;
  } kCases[] = {
      {"flipped nonce byte", flipped[0], key},
      {"flipped last nonce byte", flipped[1], key},
      {"flipped first ciphertext byte", flipped[2], key},
      {"flipped middle byte", flipped[3], key},
      {"flipped tag byte", flipped[4], key},
      {"27 bytes", shortText, key},
      {"wrong key", stored, other},
      {"sealed, opened without key", stored, ContentKey::none()},
      {"unsealed, opened with key", unsealed, key},
      {"key missing", stored, ContentKey::missing()},
      {"line break in Base64", withBreak, key},
      {"blank in Base64", withBlank, key},
      {"not Base64", "@@@@", key},
      {"missing padding", stored.substr(0, stored.size() - 1), key},
      {"AES key of a size AES does not take", stored, keyOf(4, 31)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(openText(c.stored, c.key), "");
  }
}

TEST(SealedText, InvalidUtf8InsideAValidPieceOpensEmpty) {
  const ContentKey key = keyOf(6);
  // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 cannot continue one. Compression, encryption
  // and Base64 are all valid, so only the check of the opened text can reject the piece.
  const Bytes bad = {'o', 'k', 0xC3, 0x28};
  auto compressed = compressData(bad);
  auto sealed = encryptText(*compressed, key.key());
  EXPECT_EQ(openText(platform::base64Encode(*sealed), key), "");
}

TEST(SealedText, SealingFailuresAreReportedNotStoredEmpty) {
  EXPECT_EQ(sealText("text", ContentKey::missing()).error(), SealError::keyMissing);
  EXPECT_EQ(sealText("text", keyOf(1, 31)).error(), SealError::encryptionFailed);
  // A null key means no encryption: the input comes back unchanged. A key of 20 bytes gives
  // nullopt instead, so a bad key never passes for no key.
  EXPECT_EQ(encryptText(bytesOf("x"), nullptr), bytesOf("x"));
  const SymmetricKey odd = keyOf(1, 20);
  EXPECT_EQ(encryptText(bytesOf("x"), &odd), std::nullopt);
}

TEST(SealedText, SmallerAesKeysWorkToo) {
  for (std::size_t size : {16u, 24u, 32u}) {
    SCOPED_TRACE(size);
    const ContentKey key = keyOf(9, size);
    EXPECT_EQ(openText(*sealText("short key", key), key), "short key");
  }
}

TEST(SealedText, LargeTextSpansSeveralOutputAreasAndComesBackWhole) {
  // Random letters barely compress: well over 32768 compressed bytes.
  std::mt19937 rng(42);
  std::string text(120000, ' ');
  for (auto& c : text) c = static_cast<char>('a' + rng() % 26);
  auto compressed = compressData(bytesOf(text));
  ASSERT_TRUE(compressed);
  EXPECT_GT(compressed->size(), 32768u);
  const ContentKey key = keyOf(8);
  EXPECT_EQ(openText(*sealText(text, key), key), text);
}

TEST(SealedText, DecompressRefusesCutAndEmptyStreams) {
  auto compressed = compressData(bytesOf("some text that is compressed"));
  ASSERT_TRUE(compressed);
  // A zlib stream ends with a checksum, so cutting the last byte leaves the compressed text itself
  // intact. It is refused all the same, because the stream never reaches its proper end.
  Bytes cut(compressed->begin(), compressed->end() - 1);
  EXPECT_EQ(decompressData(cut), std::nullopt);
  EXPECT_EQ(decompressData(Bytes{}), std::nullopt);
  EXPECT_EQ(decompressData(bytesOf("not zlib at all")), std::nullopt);
  EXPECT_EQ(decompressData(*compressed), bytesOf("some text that is compressed"));
}

TEST(SealedText, DecryptRefusesInputShorterThanNonceAndTag) {
  const SymmetricKey key = keyOf(1);
  EXPECT_EQ(decryptText(Bytes(27, 0), &key), std::nullopt);
  EXPECT_EQ(decryptText(Bytes(28, 0), &key), std::nullopt);  // long enough, tag wrong
  // Sealing nothing gives just nonce and tag, 12 + 0 + 16 bytes. Opening that yields empty bytes,
  // which callers must tell apart from the nullopt of a failure.
  auto sealed = encryptText(Bytes{}, &key);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->size(), 28u);
  EXPECT_EQ(decryptText(*sealed, &key), Bytes{});
}

}  // namespace
// The cap counts opened bytes, not stored ones, and is inclusive: a text of exactly
// kMaxOpenedTextBytes opens whole, and one more byte makes it open empty instead of cut off.
TEST(SealedText, OpeningStopsAtTheLargestStoredText) {
  // A few kilobytes of zlib can claim gigabytes; opening must not follow them past the cap.
  const ContentKey key = keyOf(9);
  const std::string largest(kMaxOpenedTextBytes, 'a');
  EXPECT_EQ(openText(*sealText(largest, key), key).size(), kMaxOpenedTextBytes);
  // Sealing does not apply the cap, so it can produce the oversized piece. One repeated letter
  // compresses so well that the stored text stays below 65536 characters, which shows that stored
  // size says little about opened size.
  auto forged = sealText(largest + "a", key);
  ASSERT_TRUE(forged);
  EXPECT_LT(forged->size(), 64u << 10);
  EXPECT_EQ(openText(*forged, key), "");
  auto compressed = compressData(bytesOf(std::string(100'000, 'b')));
  // The explicit limit works the same way: 100,000 bytes fail under 99,999 and pass under 100,000.
  EXPECT_EQ(decompressData(*compressed, 99'999), std::nullopt);
  EXPECT_EQ(decompressData(*compressed, 100'000)->size(), 100'000u);
}

}  // namespace quillfern
