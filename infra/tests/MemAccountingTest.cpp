// Runs in its own test processes with QUORVEL_MEM_ACCOUNTING set (the switch
// is decided once per process); skipped in the others.
#include <quorvel/AccountStlAllocator>
#include <quorvel/CountedObjPtr>
#include <quorvel/Error>
#include <quorvel/NoSizeMemAllocator>
#include <quorvel/StaticAccountMemAllocator>
#include <quorvel/StaticMemAllocator>
#include <quorvel/TSHandle>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "quorvel-testing/AccountingTest.h"
#include "quorvel-testing/CapturingAppender.h"

using namespace Quorvel;
using Quorvel::Testing::LogCapture;

namespace {

using MemAccounting = Quorvel::Testing::AccountingTest;

class Interface : public virtual Object {
public:
  virtual int value() const = 0;
};
class Implementation : public Interface {
public:
  int value() const override { return 7; }
  // Makes the object larger than its interface, so that booking back the wrong size would leave a
  // balance.
  char m_payload[24] = {};
};

// Passes the account name to AccountStlAllocator as a type, so no allocator object has to carry
// it.
struct Tag {
  static const char* getMemAccountName() { return "MemAccounting::Vector"; }
};

}  // namespace

TEST_F(MemAccounting, ProcessAllocatorBooksUnderTheGivenAccount) {
  void* ten = StaticMemAllocator::allocate(10, "MemAccounting::Example");
  void* twenty = StaticMemAllocator::allocate(20, "MemAccounting::Example");
  StaticMemAllocator::deallocate(ten, 10, "MemAccounting::Example");
  MemAccountInfo info;
  ASSERT_TRUE(StaticAccountMemAllocator::getMemAccountInfo("MemAccounting::Example", info));
  EXPECT_EQ(info.m_iBytesAllocated, 20);
  // The peak was 10 + 20 = 30 bytes. Releasing the first block lowers the current figure to 20 and
  // leaves the maximum as it was.
  EXPECT_EQ(info.m_iMaxBytesAllocated, 30);
  StaticMemAllocator::deallocate(twenty, 20, "MemAccounting::Example");
  EXPECT_EQ(balance("MemAccounting::Example"), 0);
}

TEST_F(MemAccounting, ReleaseUnderAnotherNameIsLogged) {
  LogCapture capture("quorvel.infra.MemAllocator");
  void* p = StaticMemAllocator::allocate(10, "MemAccounting::Owner");
  StaticMemAllocator::deallocate(p, 10, "MemAccounting::Other");
  std::ostringstream expected;
  expected << "inconsistent account : memory at " << p
           << " is from account MemAccounting::Owner while the call to deallocate was passed MemAccounting::Other";
  EXPECT_EQ(capture.messages(ERROR), std::vector<std::string>{expected.str()});
  // The bytes go back to the account that was charged, not to the one named in the call, so a
  // wrong name does not leave Owner out of balance.
  EXPECT_EQ(balance("MemAccounting::Owner"), 0);
}

TEST_F(MemAccounting, ObjectsAreBookedBackWhereverTheyAreDeleted) {
  const int32_t before = balance("Quorvel::Object");
  Interface* object = new Implementation;
  // The full size of the Implementation is booked, plus 8 bytes for each object, though the
  // pointer is to the Interface.
  EXPECT_EQ(balance("Quorvel::Object"), before + static_cast<int32_t>(sizeof(Implementation) + 8));
  delete object;
  EXPECT_EQ(balance("Quorvel::Object"), before);
}

TEST_F(MemAccounting, ObjectsMadeOnOneThreadAreBookedBackOnAnother) {
  const int32_t before = balance("Quorvel::Object");
  std::vector<Interface*> objects;
  // join() comes before the balance and the vector are read, so the threads never touch the vector
  // at the same time and it needs no lock.
  std::thread([&objects] {
    for (int i = 0; i < 100; ++i) objects.push_back(new Implementation);
  }).join();
  // The balance is read on a thread that allocated none of these objects, so it has to cover the
  // bookings of other threads.
  EXPECT_EQ(balance("Quorvel::Object"), before + 100 * static_cast<int32_t>(sizeof(Implementation) + 8));
  std::thread([&objects] {
    for (Interface* object : objects) delete object;
  }).join();
  EXPECT_EQ(balance("Quorvel::Object"), before);
}

TEST_F(MemAccounting, ErrorsAndTheirClonesHaveTheirOwnAccount) {
  // Watched as well, to show that errors leave nothing behind in the general object account.
  const int32_t objectsBefore = balance("Quorvel::Object");
  const int32_t before = balance("ErrorStringImpl");
  Error* error = new ErrorStringImpl("PSTN ignoring out-of-service request because not in the running state");
  Cloneable* copy = error->clone();
  auto* several = new ErrorStringImpl[2]{ErrorStringImpl("a"), ErrorStringImpl("b")};
  // Four objects are alive: the error, its clone and the two in the array. The check is a lower
  // bound, which leaves room for extra bytes booked with them.
  EXPECT_GE(balance("ErrorStringImpl"), before + 4 * static_cast<int32_t>(sizeof(ErrorStringImpl)));
  delete error;
  delete copy;
  delete[] several;
  EXPECT_EQ(balance("ErrorStringImpl"), before);
  EXPECT_EQ(balance("Quorvel::Object"), objectsBefore);
}

TEST_F(MemAccounting, CountsHaveAccountsOfTheirOwn) {
  const int32_t plainBefore = balance("ReferenceCount");
  // The block ends the life of both handles, so their counts must be released before the balances
  // are compared again.
  const int32_t threadSafeBefore = balance("TSReferenceCount::RefCnt");
  {
    CountedObjPtr<Implementation, ReferenceCount> plain(new Implementation);
    TSHandle<Implementation> shared(new Implementation);
    // The plain count is booked at exactly 4 bytes; for the thread-safe one the test asks only
    // that its account grows.
    EXPECT_EQ(balance("ReferenceCount"), plainBefore + 4);
    EXPECT_GT(balance("TSReferenceCount::RefCnt"), threadSafeBefore);
  }
  EXPECT_EQ(balance("ReferenceCount"), plainBefore);
  EXPECT_EQ(balance("TSReferenceCount::RefCnt"), threadSafeBefore);
}

TEST_F(MemAccounting, ContainersBookTheirStorage) {
  std::vector<int, AccountStlAllocator<int, Tag>> numbers;
  numbers.reserve(50);
  // 50 ints of 4 bytes make 200. No earlier balance is subtracted, so this account must be empty
  // when the test starts.
  EXPECT_EQ(balance(Tag::getMemAccountName()), 200);
  numbers.assign(10, 1);
  // Ten elements fit in the reserved storage, so assign alone releases nothing; shrinking then
  // leaves 10 * 4 = 40 bytes.
  numbers.shrink_to_fit();
  EXPECT_EQ(balance(Tag::getMemAccountName()), 40);
}

TEST_F(MemAccounting, AccountTextsForTheOamCommand) {
  void* p = NoSizeMemAllocator::allocate(100, "MemAccounting::Text");
  MemAccountInfoHash all;
  ASSERT_TRUE(StaticAccountMemAllocator::getMemAccountInfo(all));
  ASSERT_EQ(all.count("MemAccounting::Text"), 1u);
  std::ostringstream os;
  all.write(os);
  std::ostringstream line;
  MemAccountInfoWithName(all["MemAccounting::Text"], "MemAccounting::Text").write(line);
  // Newlines around both texts make this match a whole line, wherever it stands, the first and
  // last included.
  EXPECT_NE(("\n" + os.str() + "\n").find("\n" + line.str() + "\n"), std::string::npos) << os.str();
  // 100 bytes were asked for and 108 are booked. This allocator's deallocate is given no size,
  // unlike that of StaticMemAllocator.
  EXPECT_NE(line.str().find("bytes-allocated=108 max-bytes-allocated=108"), std::string::npos) << line.str();
  NoSizeMemAllocator::deallocate(p, "MemAccounting::Text");
}

TEST_F(MemAccounting, StatsAreLoggedOnRequest) {
  LogCapture capture("quorvel.infra.MemAllocator", DEBUG);
  void* p = StaticMemAllocator::allocate(5, "MemAccounting::Logged");
  // Called while the 5 bytes are still held: the maximum is logged at DEBUG and the open balance
  // at WARN. Releasing them earlier would leave no balance to report.
  StaticAccountMemAllocator::logMemAccountingStats();
  EXPECT_TRUE(capture.contains(DEBUG, "Memory Account MemAccounting::Logged : max_bytes = 5"));
  EXPECT_TRUE(capture.contains(WARN, "Memory Account MemAccounting::Logged : balance = 5 byte(s)"));
  StaticMemAllocator::deallocate(p, 5, "MemAccounting::Logged");
}
