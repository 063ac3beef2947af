/*
 * Checks the MD5, Base64 and hexadecimal helpers against fixed vectors. Digests are compared as
 * text, so they pass through KvHexEncoding::toHex first and a fault there fails the MD5 test too.
 * The Base64 cases run both ways, and malformed input then pins down which bytes the decoder
 * yields for it.
 */
#include <string>

#include <gtest/gtest.h>

#include "Base64.h"
#include "KvHexEncoding.h"
#include "KvTestSupport.h"
#include "MD5.h"


TEST(MD5Test, RFC1321TestSuite) {
  const struct {
    const char* input;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  // Reuse is part of the test: state left over from one input would spoil the next digest.
  MD5 md5;  // one object for every digest
  for (const auto& c : cases) {
    KvHandle<KvByteArray> digest = md5.digest(KvByteArray::sCreate(c.input));
    ASSERT_EQ(digest->length(), MD5::MD5_LENGTH);
    EXPECT_EQ(kvText(KvHexEncoding::toHex(digest)), c.digest) << c.input;
  }
}

TEST(Base64Test, RFC4648VectorsRoundTrip) {
  // The last case reaches the two symbols after the digits: 0xFB 0xFF splits into 62, 63 and 60,
  // written as +, / and 8.
  const struct {
    const char* plain;
    const char* encoded;
  } cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "+/8="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kvText(Base64::encode(c.plain)), c.encoded) << c.plain;
    EXPECT_EQ(kvText(Base64::decode(c.encoded)), c.plain) << c.encoded;
  }
}

TEST(Base64Test, DecodingStopsAtPaddingAndTakesStrangersAsAllBits) {
  EXPECT_EQ(kvText(Base64::decode("Zg==Zm8=")), "f");
  EXPECT_EQ(kvText(Base64::decode("Zm8=Zm9v")), "fo");
  // '*' is outside the alphabet: 63 in the first places, all bits in the last.
  EXPECT_EQ(kvText(Base64::decode("AAA*")), std::string("\0\0\xff", 3));
  // 63 fills the top six bits and A adds two zero bits: 11111100, or 0xFC.
  const KvString strange = Base64::decode("*A==");
  ASSERT_EQ(strange.length(), 1u);
  EXPECT_EQ(static_cast<unsigned char>(strange.c_str()[0]), 0xFC);
  // The padding in third place ends the decoding, so the stranger after it adds no byte.
  const KvString stopped = Base64::decode("AA=*");
  ASSERT_EQ(stopped.length(), 1u);
  EXPECT_EQ(stopped.c_str()[0], '\0');
}

TEST(KvHexEncodingTest, LowerCaseOutUpperCaseIn) {
  const unsigned char bytes[] = {0x0A, 0xFF};
  EXPECT_EQ(kvText(KvHexEncoding::toHex(KvByteArray::sCreate(2, bytes))), "0aff");
  KvHandle<KvByteArray> back = KvHexEncoding::fromHex(KvString("0AFF"));
  ASSERT_EQ(back->length(), 2u);
  EXPECT_EQ(back->getBytes()[0], 0x0A);
  EXPECT_EQ(back->getBytes()[1], 0xFF);
  // Digits are read in upper case only: ff, as toHex writes it, does not come back as 0xFF.
  EXPECT_NE(KvHexEncoding::fromHex(KvString("0aff"))->getBytes()[1], 0xFF);
  // An odd last digit is dropped, so three digits make one byte.
  EXPECT_EQ(KvHexEncoding::fromHex(KvString("ABC"))->length(), 1u);
  char pair[] = "7F";
  EXPECT_EQ(KvHexEncoding::fromHex(pair), 0x7F);
}
