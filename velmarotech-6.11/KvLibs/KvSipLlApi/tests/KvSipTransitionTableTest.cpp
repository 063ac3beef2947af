/*
 * Drives the transaction state tables with no network or timers: a probe derived from
 * KvSipTransaction is put in a state, fed an input, and its returned action and new state are
 * compared with what is wanted. The method text and the client flag given to the probe decide
 * which table answers. Further tests pin the exact match on the method, the debug level from which
 * transitions are written, and the text arrays that run parallel to the enumerations.
 */
#include <gtest/gtest.h>

#include "KvErrorStream.h"
#include "KvSipLlTestSupport.h"
#include "KvSipTransaction.h"

using namespace KvSipTransition;
using namespace KvSipLlTest;

namespace {

// A transaction whose table the test drives directly.
class KvTableProbe : public KvSipTransaction {
public:
  // The branch is made of the method and the side, so an INVITE client gets z9hG4bKprobeINVITEc
  // and an INVITE server z9hG4bKprobeINVITEs; the two sides of one method never share a branch.
  KvTableProbe(const char* method, bool client)
      : KvSipTransaction(request(requestText(method, "sip:peer@127.0.0.1",
                                             "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bKprobe" +
                                                 std::string(method) + (client ? "c" : "s") + "\r\n")),
                         client) {}
  using KvSipTransaction::isInvite;
  using KvSipTransaction::setState;
  using KvSipTransaction::switchState;
  KvHandle<KvSipTransactionInterface> getInterface() override { return m_User; }

protected:
  void serializeOwn(KvOutputStream&) const override {}

private:
  KvHandle<DummyKvSipClientTransactionInterface> m_User{new DummyKvSipClientTransactionInterface};
};

// One step through a table: in state from, input must return action and leave the transaction in
// to.
struct SwitchCase {
  const char* method;
  bool client;
  State from;
  Input input;
  int action;
  State to;
};

TEST(KvSipTransitionTable, FedInputsMoveAsTheTablesSay) {
  // In the OPTIONS client row for KV_CANCEL in KV_COMPLETED the input has no entry: the action is
  // KV_UNDEFINED and the state stays. KV_NO_ACTION differs, being the answer to an input that is
  // expected but needs nothing done, such as a repeated final response.
  const SwitchCase cases[] = {
      {"INVITE", true, KV_INITIAL, KV_START, KV_SEND_REQUEST, KV_CALLING},
      {"INVITE", true, KV_CALLING, KV_PROVISIONAL, KV_ON_PROVISIONAL, KV_PROCEEDING},
      {"INVITE", true, KV_PROCEEDING, KV_FINAL, KV_ON_FINAL, KV_FINAL_STATUS},
      {"INVITE", true, KV_FINAL_STATUS, KV_FINAL, KV_NO_ACTION, KV_FINAL_STATUS},
      {"INVITE", true, KV_COMPLETED, KV_FINAL, KV_RESEND_ACK, KV_COMPLETED},
      {"INVITE", true, KV_PROCEEDING, KV_CANCEL, KV_ISSUE_CANCEL, KV_PROCEEDING},
      {"OPTIONS", true, KV_CALLING, KV_FINAL, KV_ON_FINAL, KV_COMPLETED},
      {"OPTIONS", true, KV_COMPLETED, KV_FINAL, KV_NO_ACTION, KV_COMPLETED},
      {"OPTIONS", true, KV_COMPLETED, KV_CANCEL, KV_UNDEFINED, KV_COMPLETED},
      {"INVITE", false, KV_INITIAL, KV_REQUEST, KV_ON_REQUEST, KV_CALLING},
      {"INVITE", false, KV_FINAL_STATUS, KV_ACK, KV_ON_ACK, KV_COMPLETED},
      {"INVITE", false, KV_COMPLETED, KV_ACK, KV_NO_ACTION, KV_COMPLETED},
      {"invite", false, KV_INITIAL, KV_REQUEST, KV_ON_REQUEST, KV_CALLING},
      {"BYE", false, KV_CALLING, KV_FINAL, KV_ISSUE_FINAL, KV_COMPLETED},
  };
  for (const SwitchCase& c : cases) {
    // A new probe for each row, forced into its starting state, keeps the rows independent of each
    // other and of their order.
    KvHandle<KvTableProbe> probe(new KvTableProbe(c.method, c.client));
    probe->setState(c.from);
    EXPECT_EQ(c.action, probe->switchState(c.input)) << c.method << " " << c.from << " " << c.input;
    EXPECT_EQ(c.to, probe->getState()) << c.method << " " << c.from << " " << c.input;
  }
}

// The comparison is case-sensitive, so "invite" counts as a method other than INVITE.
TEST(KvSipTransitionTable, MethodTextChoosesTheTableExactly) {
  EXPECT_TRUE(KvHandle<KvTableProbe>(new KvTableProbe("INVITE", true))->isInvite());
  EXPECT_FALSE(KvHandle<KvTableProbe>(new KvTableProbe("invite", false))->isInvite());
  EXPECT_EQ(SERVER_NON_INVITE, sKindOf(9));
}

TEST(KvSipTransitionTable, TransitionsAreWrittenOnlyAboveLevelFour) {
  KvHandle<KvByteArrayOutputStream> written(new KvByteArrayOutputStream(0));
  KvHandle<KvErrorStream> errors(new KvErrorStream(written.get()));
  KvHandle<KvErrorStream> previous = KvErrorStream::sSetDefault(*errors);
  errors->setDebugLevel(4);
  KvHandle<KvTableProbe> probe(new KvTableProbe("OPTIONS", true));
  // This step moves the table too, but at level 4 it must leave the stream empty.
  probe->switchState(KV_START);
  EXPECT_EQ(0u, written->size());
  errors->setDebugLevel(6);
  // Between them these two inputs must leave one transition line and one line for an unknown
  // input; the searches below do not fix their order.
  probe->switchState(KV_CANCEL);
  probe->switchState(KV_START);
  const KvHandle<KvByteArray> bytes = written->toByteArray();
  const std::string text(reinterpret_cast<const char*>(bytes->getBytes()), bytes->length());
  EXPECT_NE(std::string::npos, text.find("ClientNonInviteTable transitioning to state KV_CALLING\n")) << text;
  EXPECT_NE(std::string::npos, text.find("Unknown input to state transition table\n")) << text;
  // The default stream is shared by the process, so the earlier one goes back for the tests that
  // follow.
  if (!previous.isNil()) KvErrorStream::sSetDefault(*previous);
}

// The arrays are indexed by enumeration value: a value inserted without its text at the same place
// shifts every later text.
TEST(KvSipTransitionTable, ExportedTextsFollowTheEnumerations) {
  EXPECT_STREQ("KV_FINAL_STATUS", StateToText[KV_FINAL_STATUS]);
  EXPECT_STREQ("KV_CANCEL_TIMER", InputToText[KV_CANCEL_TIMER]);
  EXPECT_STREQ("KV_SEND_FINAL_RESPONSE", ActionToText[8]);
}

}  // namespace
