/*
 * Checks KvByteArray through its public calls: creation from text and from parts of another array,
 * checked indexing, comparison, hashing, cloning and clipped copying. Results are mostly compared
 * as strings made by bytesOf, which goes by the array's length and so would keep zero bytes.
 */
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "KvByteArray.h"
#include "KvTestSupport.h"

namespace {
std::string bytesOf(const KvHandle<KvByteArray>& array) {
  return std::string(reinterpret_cast<const char*>(array->getBytes()), array->length());
}
}  // namespace

TEST(KvByteArrayTest, CreatedFromBytesPartsAndTexts) {
  KvHandle<KvByteArray> source = KvByteArray::sCreate("0123456789");
  // The arguments after the source are a length and an offset; a length of 0 takes everything from
  // the offset on.
  EXPECT_EQ(bytesOf(KvByteArray::sCreate(source.get(), 0, 3)), "3456789");
  EXPECT_EQ(bytesOf(KvByteArray::sCreate(source.get(), 4, 2)), "2345");
  EXPECT_EQ(KvByteArray::sCreate(source.get(), 0, 10)->length(), 0u);
  // Four bytes are asked for at offset 8, where the source has only two, so only the second of
  // those is checked.
  EXPECT_EQ(KvByteArray::sCreate(source.get(), 4, 8).get()->getBytes()[1], '9');
  EXPECT_TRUE(KvByteArray::sCreate(static_cast<const char*>(nullptr)).isNil());
  EXPECT_EQ(KvByteArray::sCreate("")->length(), 0u);
  std::ostringstream os;
  os << *source;
  EXPECT_EQ(os.str(), "0123456789");
}

TEST(KvByteArrayTest, IndexOutOfBoundsThrows) {
  KvHandle<KvByteArray> array = KvByteArray::sCreate("abc");
  EXPECT_EQ((*array)[2], 'c');
  (*array)[0] = 'x';
  EXPECT_EQ(bytesOf(array), "xbc");
  EXPECT_EQ(kvThrown([&] { (*array)[3]; }), "index out of bounds");
  const KvByteArray& constant = *array;
  EXPECT_EQ(kvThrown([&] { constant[3]; }), "index out of bounds");
}

TEST(KvByteArrayTest, ArraysHaveNoOrder) {
  KvHandle<KvByteArray> a = KvByteArray::sCreate("abc");
  KvHandle<KvByteArray> b = KvByteArray::sCreate("abc");
  EXPECT_EQ(a->compareWith(a.get()), 0);
  // Equal bytes in another object still throw; only comparison with itself gives 0.
  EXPECT_EQ(kvThrown([&] { a->compareWith(b.get()); }), "KvByteArray::compareWith");
}

TEST(KvByteArrayTest, HashShiftsAndXorsUnsignedBytes) {
  // ((0 * 2) ^ 0x80) * 2 ^ 0x01
  EXPECT_EQ(KvByteArray::sCreate("\x80\x01")->hashCode(), 0x101u);
  KvHandle<KvByteArray> copy(static_cast<KvByteArray*>(KvByteArray::sCreate("xyz")->clone()));
  EXPECT_EQ(bytesOf(copy), "xyz");
}

TEST(KvByteArrayTest, CopiesAreClippedAndMayOverlap) {
  KvHandle<KvByteArray> array = KvByteArray::sCreate("0123456789");
  // A plain copy from low to high would read bytes it had just written and give 0101010789.
  array->copy(2, array.get(), 5, 0);  // forwards over itself
  EXPECT_EQ(bytesOf(array), "0101234789");
  array = KvByteArray::sCreate("0123456789");
  array->copy(0, array.get(), 5, 3);  // backwards over itself
  EXPECT_EQ(bytesOf(array), "3456756789");
  array = KvByteArray::sCreate("0123456789");
  // Five bytes remain after source offset 1, but only two places after 8.
  array->copy(8, "abcdef", 6, 1);  // clipped at the end
  EXPECT_EQ(bytesOf(array), "01234567bc");
  array->copy(10, "zz", 2, 0);  // beyond: nothing
  array->copy(0, KvByteArray::sCreate("ab").get(), 5, 2);  // source offset at its end: nothing
  EXPECT_EQ(bytesOf(array), "01234567bc");
  array->copy(0, KvByteArray::sCreate("ab").get(), 5, 1);
  EXPECT_EQ(bytesOf(array), "b1234567bc");
}
