/*
 * Checks a smart pointer that copies by cloning. Constructing from an object, copying and
 * assigning each give the pointer an object of its own, while moving and adopt() hand over an
 * existing one. A clone that turns out to be of the wrong type is reported as a failed assertion
 * and leaves the pointer empty; a null source leaves it empty without a report.
 */
#include <quorvel/CloneableObjPtr>

#include <string>
#include <vector>
#include <utility>

#include <gtest/gtest.h>

#include "quorvel-testing/CapturingAppender.h"

using namespace Quorvel;
using Quorvel::Testing::LogCapture;

namespace {

class Note : public virtual Cloneable {
public:
  explicit Note(std::string text) : m_strText(std::move(text)) {}
  Cloneable* clone() const override { return new Note(*this); }
  std::string m_strText;
};

// Clones into something that is not a Note.
class Impostor : public Note {
public:
  Impostor() : Note("impostor") {}
  // Compiles because clone() promises only a Cloneable. Plain is one but not a Note, so the
  // pointer can't hold the result.
  Cloneable* clone() const override { return new Plain; }

private:
  class Plain : public Cloneable {
  public:
    Plain* clone() const override { return new Plain; }
  };
};

}  // namespace

TEST(CloneableObjPtr, EveryWayInMakesACopyOfItsOwn) {
  Note original("a");
  CloneableObjPtr<Note> built(original);
  CloneableObjPtr<Note> copied(built);
  CloneableObjPtr<Note> assigned;
  assigned = built;
  for (const CloneableObjPtr<Note>* p : {&built, &copied, &assigned}) {
    ASSERT_FALSE(p->isNull());
    EXPECT_EQ((*p)->m_strText, "a");
  }
  EXPECT_NE(built.get(), &original);
  EXPECT_NE(copied.get(), built.get());
  EXPECT_NE(assigned.get(), built.get());
  // Self-assignment must not release the held object before it has been cloned.
  assigned = assigned;
  EXPECT_EQ(assigned->m_strText, "a");
}

TEST(CloneableObjPtr, MovingHandsTheObjectOver) {
  CloneableObjPtr<Note> from(Note("a"));
  Note* held = from.get();
  CloneableObjPtr<Note> to(std::move(from));
  // The same address shows that the object itself moved and no clone was made.
  EXPECT_EQ(to.get(), held);
  EXPECT_TRUE(from.isNull());   // NOLINT: checking the moved-from state
  to.adopt(new Note("b"));
  EXPECT_EQ(to->m_strText, "b");
}

TEST(CloneableObjPtr, ACloneOfAnotherTypeIsReportedAndLeavesItEmpty) {
  LogCapture capture("quorvel.infra.Assertion");
  const Impostor impostor;
  CloneableObjPtr<Note> built(impostor);
  EXPECT_TRUE(built.isNull());

  CloneableObjPtr<Note> source;
  // adopt() takes the object as it is, without cloning, which is how an Impostor gets into a
  // pointer at all.
  source.adopt(new Impostor);
  CloneableObjPtr<Note> copied(source);
  CloneableObjPtr<Note> assigned(Note("kept"));
  assigned = source;
  EXPECT_TRUE(copied.isNull());
  EXPECT_TRUE(assigned.isNull());

  // One report for each way in, in the order used above: from an object, by copy, by assignment.
  EXPECT_EQ(capture.failedAssertions(),
            (std::vector<std::string>{"Assertion failed ((pCloneable == 0) || m_ptr) file=CloneableObjPtr",
                                      "Assertion failed (aCP.isNull() || m_ptr) file=CloneableObjPtr",
                                      "Assertion failed (rhs.isNull() || m_ptr) file=CloneableObjPtr"}));
}

TEST(CloneableObjPtr, NullGivesEmptySilently) {
  LogCapture capture("quorvel");
  const Cloneable* none = nullptr;
  CloneableObjPtr<Note> built(none);
  CloneableObjPtr<Note> copied(built);
  EXPECT_TRUE(built.isNull());
  EXPECT_TRUE(copied.isNull());
  EXPECT_TRUE(capture.messages(ERROR).empty());
}
