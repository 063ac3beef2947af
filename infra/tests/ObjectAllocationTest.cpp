/*
 * Exercises the allocation operators that classes get from Object or from the static account
 * macro, and the STL allocator built on such a class. Object blocks are examined through the
 * header in front of them, and the delete tests rely on a heap checker to report a wrong block.
 * The last two tests use StaticAccounted, which does not derive from Object, first directly and
 * then as the account of a container's allocator.
 */
#include <quorvel/AccountStlAllocator>
#include <quorvel/Error>
#include <quorvel/NoSizeMemAllocator>
#include <quorvel/Object>

#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace Quorvel;

namespace {

// Steps back two 32-bit words, that is 8 bytes, so p must be the very start of an allocated
// object. Index 0 is then the token and index 1 the size.
const uint32_t* blockHeaderOf(const void* p) { return static_cast<const uint32_t*>(p) - 2; }

class Shape : public virtual Object {
public:
  virtual int corners() const = 0;
};
class Named : public virtual Object {
public:
  virtual std::string name() const = 0;
};
class Square : public Shape, public Named {
public:
  int corners() const override { return 4; }
  std::string name() const override { return m_strName; }
  std::string m_strName = "square";
};

struct Plain : Object {
  long m_lValue = 0;
};

struct StaticAccounted {
  QUORVEL_STATIC_MEM_ACCOUNT("ObjectAllocationTest::StaticAccounted")
  char m_bytes[40];
};

}  // namespace

TEST(ObjectAllocation, ObjectsCarryTheNoSizeHeader) {
  auto* plain = new Plain;
  EXPECT_EQ(blockHeaderOf(plain)[0], NoSizeMemAllocator::s_uiMagicToken);
  EXPECT_EQ(blockHeaderOf(plain)[1], sizeof(Plain) + 8);
  delete plain;
}

TEST(ObjectAllocation, DeletionThroughAnyInterfaceReleasesTheWholeBlock) {
  Named* named = new Square;
  // Named and Shape are siblings, so this cross-cast has to go through the complete Square at run
  // time.
  Shape* shape = dynamic_cast<Shape*>(named);
  ASSERT_NE(shape, nullptr);
  EXPECT_EQ(shape->corners(), 4);
  delete shape;   // a heap checker reports a wrong block otherwise
  Object* objects = new Plain[3];
  // Array delete needs the real element type, hence the cast back from Object.
  delete[] static_cast<Plain*>(objects);
}

TEST(ObjectAllocation, PlacementNewStaysAvailable) {
  alignas(Plain) unsigned char buffer[sizeof(Plain)];
  Plain* inPlace = new (buffer) Plain;
  EXPECT_EQ(static_cast<void*>(inPlace), buffer);
  inPlace->~Plain();
}

TEST(ObjectAllocation, ClassAccountsWithASizedRelease) {
  EXPECT_STREQ(StaticAccounted::getMemAccountName(), "ObjectAllocationTest::StaticAccounted");
  auto* one = new StaticAccounted;
  auto* many = new StaticAccounted[4];
  EXPECT_EQ(reinterpret_cast<uintptr_t>(one) % 8, 0u);
  delete[] many;
  delete one;
}

TEST(ObjectAllocation, AccountStlAllocatorServesContainers) {
  std::vector<std::string, AccountStlAllocator<std::string, StaticAccounted>> names;
  for (int i = 0; i < 100; ++i) names.push_back("name-" + std::to_string(i));
  EXPECT_EQ(names[99], "name-99");
  using Alloc = AccountStlAllocator<std::string, StaticAccounted>;
  // Equality across element types lets a container rebind the allocator and still release what
  // another copy allocated.
  EXPECT_TRUE((Alloc() == AccountStlAllocator<char, StaticAccounted>()));
  EXPECT_EQ(Alloc().allocate(0), nullptr);
}
