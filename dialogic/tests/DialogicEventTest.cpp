// Board events as PSTN events: private copies, text forms, board-specific
// kinds and their memory accounts.
#include <cstring>
#include <memory>
#include <sstream>
#include <thread>
#include <functional>

#include <dlgsim/dx.h>

#include <quorvel-testing/AccountingTest.h>

#include "DialogicEvent.h"
#include "DialogicTestSupport.h"

namespace Quorvel {
namespace {

using Testing::DialogicTest;

// Builds a record by hand, with fields not set here left at zero. The data pointer is stored as
// given, so the block stays the caller's. No event was fetched for such a record, so it has no
// result information behind it.
METAEVENT metaEvent(long type, unsigned long flags, long linedev, long crn, void* data = nullptr, long length = 0) {
  METAEVENT event{};
  event.evttype = type;
  event.flags = flags;
  event.linedev = linedev;
  event.evtdev = linedev;
  event.crn = crn;
  event.evtdatap = data;
  event.evtlen = length;
  return event;
}

std::string textOf(const OutputStreamable& event) {
  std::ostringstream text;
  event.write(text);
  return text.str();
}

// Reads the type through the base class, as code that knows only PSTNEvent would see it.
PSTNEvent::EventType typeOf(const PSTNEvent& event) { return event.getType(); }

// Same record, the data pointer aside.
bool sameRecord(METAEVENT a, METAEVENT b) {
  // The parameters are copies, so clearing the pointers leaves the callers' records alone.
  // Everything else is compared byte by byte.
  a.evtdatap = b.evtdatap = nullptr;
  return std::memcmp(&a, &b, sizeof a) == 0;
}

class DialogicEvents : public DialogicTest {
protected:
  // The board number in the line name depends on the simulated system: board 1 for HMP, board 2
  // otherwise.
  void openOfferLine() { m_line = openLine(isHmp() ? ":N_dtiB1T1:P_ISDN" : ":N_dtiB2T1:P_ISDN"); }
  // An offered call as the board thread fetches it: its result information is readable.
  METAEVENT offered() {
    // Going through the simulator matters: the tests that read gc_ResultInfo data need a fetched
    // event, which metaEvent cannot give.
    EXPECT_TRUE(qsim::dlg::injectGcEvent(m_line, GCEV_OFFERED, 0x2A));
    return nextEvent();
  }
  LINEDEV m_line = 0;
};

// Frees each block as soon as a copy of it exists, first the board's and then the source event's,
// so a copy that only shared the pointer would be caught.
TEST_F(DialogicEvents, CopiesOwnTheirDataBlock) {
  auto data = std::make_unique<std::vector<unsigned char>>(64);
  // The bytes are i * 7 cut to eight bits: index 36 holds 252 and index 37 holds 259 - 256 = 3.
  for (std::size_t i = 0; i < data->size(); ++i) (*data)[i] = static_cast<unsigned char>(i * 7);
  // A second copy to compare with, because the original block is freed before the checks.
  const std::vector<unsigned char> bytes = *data;
  const METAEVENT record = metaEvent(TDX_PLAY, 0, 3, 0, data->data(), 64);

  auto source = std::make_unique<DialogicEvent>(PSTNEvent::eBOARD_IMPL, "dtiB1T1", record);
  data.reset();  // the board software's block is gone
  const void* own = source->getMetaEvent().evtdatap;
  // Only the addresses are compared; the record's pointer no longer leads to live memory. Both
  // blocks existed together during construction, so they cannot share an address.
  EXPECT_NE(own, record.evtdatap);
  EXPECT_EQ(source->getMetaEvent().evtlen, 64);
  EXPECT_TRUE(sameRecord(source->getMetaEvent(), record));

  // Cloned while the source is alive, so the two blocks must have different addresses; the
  // contents are read after the source is gone.
  std::unique_ptr<DialogicEvent> copy(source->clone());
  source.reset();  // the source dies first
  EXPECT_NE(copy->getMetaEvent().evtdatap, own);
  EXPECT_EQ(std::memcmp(copy->getMetaEvent().evtdatap, bytes.data(), bytes.size()), 0);
  EXPECT_STREQ(copy->getChannelName(), "dtiB1T1");
  EXPECT_EQ(typeOf(*copy), PSTNEvent::eBOARD_IMPL);

  // Building from another event with a new type changes the type alone: channel name and data come
  // across.
  const DialogicEvent retyped(PSTNEvent::eBOARD_CMD_FAILURE, *copy);
  EXPECT_EQ(typeOf(retyped), PSTNEvent::eBOARD_CMD_FAILURE);
  EXPECT_STREQ(retyped.getChannelName(), "dtiB1T1");
  EXPECT_EQ(std::memcmp(retyped.getMetaEvent().evtdatap, bytes.data(), bytes.size()), 0);
}

// With a length of 0 there is nothing to copy, so the event and its clone carry the pointer
// itself. It points at a local variable, which also means that neither may free it.
TEST_F(DialogicEvents, NoDataKeepsThePointer) {
  char marker = 'x';
  const METAEVENT record = metaEvent(TDX_PLAY, 0, 3, 0, &marker, 0);
  const DialogicEvent event(PSTNEvent::eBOARD_IMPL, "ch", record);
  EXPECT_EQ(event.getMetaEvent().evtdatap, &marker);
  std::unique_ptr<DialogicEvent> copy(event.clone());
  EXPECT_EQ(copy->getMetaEvent().evtdatap, &marker);
}

TEST_F(DialogicEvents, MetaEventText) {
  const struct {
    METAEVENT record;
    const char* text;
  } cases[] = {
      {metaEvent(GCEV_OFFERED, GCME_GC_EVENT, 12, 0x2A), "gc_evt_data=(type=GCEV_OFFERED, linedev=12, crn=0x0000002A)"},
      {metaEvent(TDX_CST, 0, 5, 0, new DX_CST{1, 0}, sizeof(DX_CST)),
       "gc_evt_data=(type=TDX_CST, cst_event=DE_RINGS, linedev=5, crn=0x00000000)"},
      {metaEvent(TDX_CST, GCME_GC_EVENT, 5, 0, new DX_CST{1, 0}, sizeof(DX_CST)),
       "gc_evt_data=(type=???, linedev=5, crn=0x00000000)"},
      {metaEvent(TDX_CST, 0, 5, 0, new DX_CST{1, 0}, 1), "gc_evt_data=(type=TDX_CST, linedev=5, crn=0x00000000)"},
  };
  for (const auto& c : cases) {
    std::ostringstream text;
    text << c.record;
    EXPECT_EQ(text.str(), c.text);
    // The records do not own their blocks, so they are freed here. The cast is needed because the
    // field is a void pointer; the first case has null, which delete accepts.
    delete static_cast<DX_CST*>(c.record.evtdatap);
  }
}

TEST_F(DialogicEvents, ResultInformationIsCopiedWhenBuilt) {
  openOfferLine();
  const METAEVENT record = offered();
  GC_INFO info{};
  // The library call takes a pointer to a non-const record, hence the cast.
  ASSERT_EQ(gc_ResultInfo(const_cast<METAEVENT*>(&record), &info), 0);
  // Message and printed block are saved now, since the texts that info points to do not last
  // beyond the next GlobalCall call. The number in gcValue is part of info itself and can be read
  // later.
  const std::string gcMsg = info.gcMsg;
  std::ostringstream block;
  block << info;

  auto event = std::make_unique<DialogicBoardSpecificEvent>("dtiB1T1", record);
  ASSERT_TRUE(event->isGcInfoValid());
  // The board software frees its texts at this thread's next GlobalCall call.
  int state = 0;
  gc_GetCallState(record.crn, &state);
  EXPECT_EQ(event->getGCInfo().gcMsg, gcMsg);
  EXPECT_EQ(event->getResultValue(), info.gcValue);
  const std::string head = "eBOARD_SPECIFIC chName=dtiB1T1 gc_evt_data=(type=GCEV_OFFERED, linedev=" +
                           std::to_string(m_line) + ", crn=0x0000002A)";
  EXPECT_EQ(textOf(*event), head + "\n" + block.str());

  // Printed later on another thread, from a clone.
  std::unique_ptr<DialogicEvent> clone(event->clone());
  // The original goes before the printing, so the clone has to live on its own copies of the
  // texts.
  event.reset();
  std::string text;
  std::thread([&] { text = textOf(*clone); }).join();
  EXPECT_EQ(text, head + "\n" + block.str());
}

// The PSTN type is eBOARD_SPECIFIC although the record is an offered call, and the wrapped type
// stays readable beside it. The clone must keep both, along with the channel, the record and the
// result information.
TEST_F(DialogicEvents, BoardSpecificWhateverItWraps) {
  openOfferLine();
  const METAEVENT record = offered();
  const DialogicBoardSpecificEvent event("dtiB1T1", record);
  EXPECT_EQ(typeOf(event), PSTNEvent::eBOARD_SPECIFIC);
  EXPECT_EQ(event.getDialogicEvtType(), GCEV_OFFERED);
  std::unique_ptr<DialogicBoardSpecificEvent> clone(event.clone());
  EXPECT_EQ(typeOf(*clone), PSTNEvent::eBOARD_SPECIFIC);
  EXPECT_STREQ(clone->getChannelName(), "dtiB1T1");
  EXPECT_TRUE(sameRecord(clone->getMetaEvent(), record));
  EXPECT_TRUE(clone->isGcInfoValid());
  EXPECT_EQ(clone->getResultValue(), event.getResultValue());
  EXPECT_STREQ(clone->getGCInfo().ccLibName, event.getGCInfo().ccLibName);
}

// The hand-made record carries the GlobalCall flag, yet no result information can be had for it.
// Printing copes by leaving the block out, whereas asking for the result value reports an
// assertion.
TEST_F(DialogicEvents, InvalidResultInformationAsserts) {
  const DialogicEvent event(PSTNEvent::eBOARD_IMPL, "ch", metaEvent(GCEV_OFFERED, GCME_GC_EVENT, 12, 0x2A));
  EXPECT_FALSE(event.isGcInfoValid());
  EXPECT_EQ(textOf(event), "eBOARD_IMPL chName=ch gc_evt_data=(type=GCEV_OFFERED, linedev=12, crn=0x0000002A)");
  // Called for its assertion alone; the returned value is not checked.
  event.getResultValue();
  EXPECT_EQ(m_log->failedAssertions(),
            (std::vector<std::string>{"Assertion failed (m_bGcInfoValid == true) file=DialogicEvent"}));
}

TEST_F(DialogicEvents, ElementsAndTonesInTheText) {
  const METAEVENT record = metaEvent(GCEV_OFFERED, GCME_GC_EVENT, 12, 0x2A);
  const std::string plain = "eBOARD_SPECIFIC chName=ch gc_evt_data=(type=GCEV_OFFERED, linedev=12, crn=0x0000002A)";
  const uint8_t cause[] = {0x80, 0x91};
  // One element with two content bytes and one with none, so both forms go through the text.
  PSTNISDNInformationElementList elements{
      PSTNISDNInformationElement::Ptr(new PSTNISDNInformationElement(0x08, 2, cause, 0)),
      PSTNISDNInformationElement::Ptr(new PSTNISDNInformationElement(0xA1, 0))};
  const DialogicBoardSpecificEventWithIE withIEs("ch", record, elements);
  // The expected text comes from the elements' own write, so this test fixes only the line break,
  // the "IE[n]=" label and the order.
  std::ostringstream first, second;
  elements[0]->write(first);
  elements[1]->write(second);
  EXPECT_EQ(textOf(withIEs), plain + "\nIE[0]=" + first.str() + "\nIE[1]=" + second.str());
  std::unique_ptr<DialogicBoardSpecificEventWithIE> clone(withIEs.clone());
  EXPECT_EQ(clone->getISDNInformationElements()[0].get(), elements[0].get());  // shared

  // An empty list adds nothing, not even a line break.
  EXPECT_EQ(textOf(DialogicBoardSpecificEventWithIE("ch", record, {})), plain);

  const DialogicBoardSpecificToneEvent on("ch", record, ToneDetector::DISCONNECT_TONE, 253, true);
  EXPECT_EQ(textOf(on), plain + "\nToneType = DISCONNECT_TONE Tone ID = 253 (tone ON)");
  // Tone type, number and on/off state must all survive cloning.
  std::unique_ptr<DialogicBoardSpecificToneEvent> toneClone(on.clone());
  EXPECT_EQ(toneClone->getToneType(), ToneDetector::DISCONNECT_TONE);
  EXPECT_EQ(toneClone->getToneId(), 253u);
  EXPECT_TRUE(toneClone->isToneON());
  const DialogicBoardSpecificToneEvent off("ch", record, ToneDetector::LOCAL_DIAL_TONE, 250, false);
  // Skips the common head by its length and compares only the tone line.
  EXPECT_EQ(textOf(off).substr(plain.size()), "\nToneType = LOCAL_DIAL_TONE Tone ID = 250 (tone OFF)");
}

// Built on the accounting fixture and not on DialogicTest, so the test resets the simulator
// itself, before and after.
class DialogicEventAccounts : public Testing::AccountingTest {};

TEST_F(DialogicEventAccounts, BoardSpecificClassesBookToTheirOwnAccount) {
  qsim::dlg::reset();
  const METAEVENT record = metaEvent(GCEV_OFFERED, GCME_GC_EVENT, 12, 0x2A);
  // Balances are judged against a starting value, as other objects may already be booked.
  const int32_t objects = balance("Quorvel::Object");
  {
    std::unique_ptr<DialogicEvent> event(new DialogicEvent(PSTNEvent::eBOARD_IMPL, "ch", record));
    std::unique_ptr<DialogicEvent> clone(event->clone());
    // At least two events' worth, since objects created along with them may book to the same
    // account. The plain class has none of its own, as the zero balance below shows.
    EXPECT_GE(balance("Quorvel::Object") - objects, static_cast<int32_t>(2 * sizeof(DialogicEvent)));
    EXPECT_EQ(balance("DialogicEvent"), 0);
  }
  // Each row pairs an account with a factory and the exact size expected. The factories hold the
  // record by reference, so it has to outlive them.
  const struct {
    const char* account;
    std::function<DialogicEvent*()> make;
    std::size_t size;
  } kinds[] = {
      {"DialogicBoardSpecificEvent", [&] { return new DialogicBoardSpecificEvent("ch", record); },
       sizeof(DialogicBoardSpecificEvent)},
      {"DialogicBoardSpecificEventWithIE", [&] { return new DialogicBoardSpecificEventWithIE("ch", record, {}); },
       sizeof(DialogicBoardSpecificEventWithIE)},
      {"DialogicBoardSpecificToneEvent",
       [&] { return new DialogicBoardSpecificToneEvent("ch", record, ToneDetector::DISCONNECT_TONE, 1, true); },
       sizeof(DialogicBoardSpecificToneEvent)},
  };
  for (const auto& kind : kinds) {
    const int32_t before = balance(kind.account);
    {
      std::unique_ptr<DialogicEvent> event(kind.make());
      std::unique_ptr<DialogicEvent> clone(event->clone());
      // Exactly two objects: the clone must be allocated as the derived class too, or its bytes
      // would land in another account.
      EXPECT_EQ(balance(kind.account) - before, static_cast<int32_t>(2 * kind.size)) << kind.account;
    }
    // Deleting through a DialogicEvent pointer has to credit the derived class's account, which
    // brings the balance back to where it began.
    EXPECT_EQ(balance(kind.account), before) << kind.account;
  }
  qsim::dlg::reset();
}

}  // namespace
}  // namespace Quorvel
