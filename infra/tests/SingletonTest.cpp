/*
 * Checks two process-wide tables of objects and the clean-up that runs when the process exits.
 * RegistrationSingleton holds shared handles, several to a name, until they are deregistered;
 * SingletonRegistry keeps one object to a name, the first, until the process ends. Both outlive a
 * single test, so the tests register under names of their own, and the registration tests withdraw
 * what they put in. Tracked makes destruction visible by counting or printing it. Exit behaviour
 * is run in a child process, whose printed lines give the order of events.
 */
#include <quorvel/AceCleanup>
#include <quorvel/RegistrationSingleton>
#include <quorvel/SingletonRegistry>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quorvel-testing/CapturingAppender.h"
#include "quorvel-testing/ChildProcess.h"

using namespace Quorvel;
using Quorvel::Testing::LogCapture;
using Quorvel::Testing::runInChild;

namespace {

// Object is a virtual base, so no static_cast leads from it down to this class. Turning a handle
// to Object into a handle to ToneFactory therefore takes a run-time cast, which the first test
// exercises.
class ToneFactory : public virtual Object {
public:
  virtual const char* kind() const = 0;
};

// Counts its destructions; prints them when asked, for exit-order checks.
class Tracked : public ToneFactory {
public:
  // Both arguments may be null, which makes the object silent. The counter isn't owned and must
  // outlive the object.
  explicit Tracked(std::atomic<int>* deleted = nullptr, const char* name = nullptr)
      : m_pDeleted(deleted), m_szName(name) {}
  ~Tracked() override {
    if (m_pDeleted != nullptr) ++*m_pDeleted;
    if (m_szName != nullptr) std::printf("deleted %s\n", m_szName);
  }
  const char* kind() const override { return "tracked"; }

private:
  std::atomic<int>* m_pDeleted;
  const char* m_szName;
};

}  // namespace

TEST(RegistrationSingleton, NameCarriesEveryHandleUntilDeregistered) {
  // Declared before the handles because locals are destroyed in reverse order and the last release
  // still increments it.
  std::atomic<int> deleted{0};
  const TSHandle<Object> first(new Tracked(&deleted));
  RegistrationSingleton::registerInstance("TEST_FACTORY", first);
  RegistrationSingleton::registerInstance("TEST_FACTORY", TSHandle<Object>(new Tracked(&deleted)));
  RegistrationSingleton::registerInstance("TEST_FACTORY", first);   // the same handle again: a second entry

  auto handles = RegistrationSingleton::getInstances("TEST_FACTORY");
  ASSERT_EQ(handles.size(), 3u);
  for (const auto& handle : handles) {
    TSHandle<ToneFactory> factory(handle);
    ASSERT_FALSE(factory.isNull());
    EXPECT_STREQ(factory->kind(), "tracked");
  }
  // These copies share ownership; without the clear the second object would survive deregister()
  // and the count below would stay 0.
  handles.clear();

  EXPECT_TRUE(RegistrationSingleton::deregister("TEST_FACTORY"));
  EXPECT_EQ(deleted, 1);   // the table held the only share of the second object
  EXPECT_TRUE(RegistrationSingleton::getInstances("TEST_FACTORY").empty());
  // One call dropped both entries of this handle. An unknown name also gives true, so the result
  // doesn't tell whether anything was removed.
  EXPECT_TRUE(first.unique());
  EXPECT_TRUE(RegistrationSingleton::deregister("NEVER_REGISTERED"));
}

// Handles come back in the order of registration, and an owner that goes
// withdraws only what it registered itself.
TEST(RegistrationSingleton, HandlesInTheOrderOfRegistrationAndWithdrawnByOwner) {
  std::atomic<int> deleted{0};
  const TSHandle<Object> first(new Tracked(&deleted));
  const TSHandle<Object> second(new Tracked(&deleted));
  const TSHandle<Object> third(new Tracked(&deleted));
  for (const TSHandle<Object>* handle : {&first, &second, &third, &first})
    RegistrationSingleton::registerInstance("TEST_OWNED", *handle);
  // Returns plain addresses, so no handle copies are left over to disturb the unique() check
  // below.
  const auto order = [] {
    std::vector<const Object*> objects;
    for (const auto& handle : RegistrationSingleton::getInstances("TEST_OWNED")) objects.push_back(handle.get());
    return objects;
  };
  EXPECT_EQ(order(), (std::vector<const Object*>{first.get(), second.get(), third.get(), first.get()}));
  // Withdraws by object, not by entry: both places of first, at the front and at the end, go in
  // one call, and the others keep their order.
  EXPECT_TRUE(RegistrationSingleton::deregister("TEST_OWNED", first));
  EXPECT_EQ(order(), (std::vector<const Object*>{second.get(), third.get()}));
  EXPECT_TRUE(first.unique());
  // An object never registered under the name, and a name never used.
  EXPECT_TRUE(RegistrationSingleton::deregister("TEST_OWNED", first));
  EXPECT_TRUE(RegistrationSingleton::deregister("NEVER_REGISTERED", second));
  EXPECT_EQ(order(), (std::vector<const Object*>{second.get(), third.get()}));
  EXPECT_TRUE(RegistrationSingleton::deregister("TEST_OWNED", second));
  EXPECT_TRUE(RegistrationSingleton::deregister("TEST_OWNED", third));
  EXPECT_TRUE(RegistrationSingleton::getInstances("TEST_OWNED").empty());
  EXPECT_EQ(deleted, 0);
}

// The expected counts of 1 and 2 hold only if the table is empty at the start, so an entry left
// behind by an earlier test makes this one fail. The size spans all names: the look-up of COUNT_C
// reports 2, for COUNT_A and COUNT_B. Texts are compared to the letter, double blank included.
TEST(RegistrationSingleton, DebugLinesCountTheWholeTable) {
  LogCapture capture("quorvel.infra.RegistrationSingleton", DEBUG);
  RegistrationSingleton::registerInstance("COUNT_A", TSHandle<Object>(new Tracked));
  RegistrationSingleton::registerInstance("COUNT_B", TSHandle<Object>(new Tracked));
  EXPECT_TRUE(RegistrationSingleton::getInstances("COUNT_C").empty());
  RegistrationSingleton::deregister("COUNT_A");
  RegistrationSingleton::deregister("COUNT_B");
  EXPECT_EQ(capture.messages(DEBUG),
            (std::vector<std::string>{"Registring object named COUNT_A", "Number of objects after registration = 1",
                                      "Registring object named COUNT_B", "Number of objects after registration = 2",
                                      "Getting object named COUNT_C",
                                      "Can't find object with name COUNT_C, table size =  2",
                                      "Deregistring object named COUNT_A", "Deregistring object named COUNT_B"}));
}

namespace {

// Deregisters another name from its destructor: the table must not be
// locked while the last holder deletes it.
class Chained : public Object {
public:
  ~Chained() override { RegistrationSingleton::deregister("CHAINED_INNER"); }
};

}  // namespace

TEST(RegistrationSingleton, ObjectsReleasedByDeregisterMayUseTheTable) {
  std::atomic<int> deleted{0};
  RegistrationSingleton::registerInstance("CHAINED_INNER", TSHandle<Object>(new Tracked(&deleted)));
  RegistrationSingleton::registerInstance("CHAINED_OUTER", TSHandle<Object>(new Chained));
  // Dropping the outer entry deletes the Chained object, whose destructor calls deregister() again
  // for the inner name; the count of 1 shows that the nested call did its work.
  EXPECT_TRUE(RegistrationSingleton::deregister("CHAINED_OUTER"));
  EXPECT_EQ(deleted, 1);
}

namespace {

// The void pointer must have been made from an Object*, because the virtual base may lie at
// another address than the Tracked object around it.
void countCleanup(void* object, void* counter) {
  ++*static_cast<std::atomic<int>*>(counter);
  delete static_cast<Object*>(object);
}

// A winner stays registered for the rest of the process and is cleaned up
// at exit, so what its clean-up touches must outlive the test.
std::atomic<int> s_winnerCleanups{0};

// A losing object's clean-up that looks at the registry.
void lookingCleanup(void* object, void* found) {
  *static_cast<Object**>(found) = SingletonRegistry::getInstance().findSingleton("REGISTRY_REENTRY");
  delete static_cast<Object*>(object);
}

}  // namespace

TEST(SingletonRegistry, FirstRegistrationWinsAndTheLoserIsCleanedUpAtOnce) {
  SingletonRegistry& registry = SingletonRegistry::getInstance();
  EXPECT_EQ(&registry, &SingletonRegistry::getInstance());
  std::atomic<int> deleted{0};
  std::atomic<int> cleanups{0};
  auto* winner = new Tracked;
  EXPECT_EQ(registry.registerSingleton("REGISTRY_FIRST_WINS", winner, &countCleanup, &s_winnerCleanups), winner);
  // The loser's clean-up runs before this call returns, which is why its counters may be locals.
  // The caller gets the winner back, and its own object is already gone.
  EXPECT_EQ(registry.registerSingleton("REGISTRY_FIRST_WINS", new Tracked(&deleted), &countCleanup, &cleanups),
            winner);
  EXPECT_EQ(cleanups, 1);
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(s_winnerCleanups, 0);
  EXPECT_EQ(registry.findSingleton("REGISTRY_FIRST_WINS"), winner);
  EXPECT_EQ(registry.getSingleton("REGISTRY_FIRST_WINS").get(), winner);
  EXPECT_EQ(registry.getSingleton("REGISTRY_NONE").get(), nullptr);

  Object* seen = nullptr;
  auto* reentryWinner = registry.addSingleton("REGISTRY_REENTRY", new Tracked, true).get();
  // The look-up happens inside this call and must find the winner in place; a non-recursive lock
  // held during the clean-up would block here.
  registry.registerSingleton("REGISTRY_REENTRY", new Tracked, &lookingCleanup, &seen);
  EXPECT_EQ(seen, reentryWinner);
}

TEST(SingletonRegistry, NullObjectIsRefused) {
  LogCapture capture("quorvel.infra.Assertion");
  EXPECT_EQ(SingletonRegistry::getInstance().registerSingleton("REGISTRY_NULL", nullptr, nullptr, nullptr), nullptr);
  ASSERT_EQ(capture.messages(ERROR).size(), 1u);
  // rfind() from position 0 can match only at the start, so the rest of the line is left open.
  EXPECT_EQ(capture.messages(ERROR)[0].rfind("Assertion failed (in_pObject != 0)", 0), 0u);
  EXPECT_EQ(SingletonRegistry::getInstance().findSingleton("REGISTRY_NULL"), nullptr);
}

namespace {

struct Announcer {
  explicit Announcer(const char* name) : m_szName(name) {}
  // Takes another name, so that the copy's destruction can be told from the original's.
  Announcer(const Announcer&) : m_szName("copy") {}
  virtual ~Announcer() { std::printf("cleaned up %s\n", m_szName); }
  const char* m_szName;
};

}  // namespace

// Clean-ups at exit run in the reverse order of their registration; only
// the winner of a name is deleted at exit, and only when asked.
TEST(ExitCleanup, RunsInReverseOrderOfRegistration) {
  const auto child = runInChild([] {
    new AceCleanup<Announcer>("first");
    SingletonRegistry::getInstance().addSingleton("EXIT_KEPT", new Tracked(nullptr, "kept singleton"), false);
    SingletonRegistry::getInstance().addSingleton("EXIT_DELETED", new Tracked(nullptr, "singleton"), true);
    auto* last = new AceCleanup<Announcer>("last");
    delete new AceCleanup<Announcer>(*last);   // a copy is not registered: cleaned up by nobody else
    std::printf("exiting\n");
  });
  EXPECT_TRUE(child.exited && child.exitCode == 0) << child.output;
  // A missing line gives npos, the largest value, and would pass on the right of EXPECT_LT. In the
  // chain of exit lines each one is also the left side of the next comparison, so only the end of
  // the chain needs a check of its own.
  const auto at = [&](const char* line) { return child.output.find(line); };
  ASSERT_NE(at("exiting\n"), std::string::npos) << child.output;
  EXPECT_LT(at("exiting\n"), at("cleaned up last\n")) << child.output;
  EXPECT_LT(at("cleaned up last\n"), at("deleted singleton\n")) << child.output;
  EXPECT_LT(at("deleted singleton\n"), at("cleaned up first\n")) << child.output;
  EXPECT_NE(at("cleaned up first\n"), std::string::npos) << child.output;
  EXPECT_EQ(at("kept singleton"), std::string::npos) << child.output;
  EXPECT_LT(at("cleaned up copy\n"), at("exiting\n")) << child.output;
  // Searches from the exit line onwards, since one clean-up of the copy before it is expected.
  EXPECT_EQ(child.output.find("cleaned up copy", at("exiting\n")), std::string::npos) << child.output;
}

namespace {

// A component cleaned up at exit that withdraws what it published.
struct Publisher {
  Publisher() {
    RegistrationSingleton::registerInstance("EXIT_PUBLISHED", TSHandle<Object>(new Tracked(nullptr, "published")));
  }
  // deregister() is evaluated before printf() writes, so the line from Tracked's destructor comes
  // first and the result follows as 1. The table therefore has to be alive still while exit
  // clean-ups run.
  virtual ~Publisher() { std::printf("withdrawn %d\n", RegistrationSingleton::deregister("EXIT_PUBLISHED")); }
};

}  // namespace

TEST(ExitCleanup, CleanupsMayStillUseTheRegistrationTable) {
  const auto child = runInChild([] { new AceCleanup<Publisher>; });
  EXPECT_TRUE(child.exited && child.exitCode == 0) << child.output;
  EXPECT_NE(child.output.find("deleted published\nwithdrawn 1\n"), std::string::npos) << child.output;
}
