// The call base: the default Contact, the exception texts, the stored form
// and the Replaces hand-over.
#include <string>

#include <gtest/gtest.h>

#include "KvByteArrayInputStream.h"
#include "KvByteArrayOutputStream.h"
#include "KvSipMlException.h"
#include "KvSipLlTestSupport.h"
#include "KvSipMlTestSupport.h"
#include "KvSipToHeader.h"

namespace {

using KvSipMlTest::RecordingCall;

// A nil byte array reads as an empty string, so a stream that yields nothing fails a text
// comparison instead of being dereferenced. The length is passed explicitly, so the bytes need no
// terminating zero.
std::string kvCallTestWritten(KvByteArrayOutputStream& text) {
  const KvHandle<KvByteArray> bytes = text.toByteArray();
  return bytes.isNil() ? "" : std::string(reinterpret_cast<const char*>(bytes->getBytes()), bytes->length());
}

// Two name addresses are compared through their written text, which covers display name, user,
// host, port and parameters in one string.
std::string kvCallTestText(const KvHandle<KvSipNameAddress>& nameAddress) {
  KvByteArrayOutputStream text(0);
  text << nameAddress;
  return kvCallTestWritten(text);
}

// The first four fields are passed to setLocalHostPort in this order; expected is the complete
// text of the Contact that must come out.
struct KvCallTestContact {
  const char* host;
  unsigned port;
  KvSocketImpl::Transport transport;
  const char* user;
  const char* expected;
};

class KvSipCallContactTest : public ::testing::TestWithParam<KvCallTestContact> {
protected:
  // The Contact is static state of KvSipCall and outlives the fixture, so the loopback setting is
  // put back after each row; otherwise the last row's host would carry over into later tests.
  void TearDown() override { KvSipCall::setLocalHostPort("127.0.0.1", 5060, KvSocketImpl::UDP, nullptr); }
};

TEST_P(KvSipCallContactTest, DefaultContactTextForms) {
  const KvCallTestContact& form = GetParam();
  KvSipCall::setLocalHostPort(form.host, form.port, form.transport, form.user);
  ASSERT_NE(KvSipCall::m_ContactNameAddress, nullptr);
  EXPECT_EQ(kvCallTestText(KvSipCall::m_ContactNameAddress), form.expected);
}

// The rows cover the optional parts. Port 5060 is left out of the text while 5070 and 5061 are
// written, and a null user drops the part before the host together with its @ sign.
INSTANTIATE_TEST_SUITE_P(
    Forms, KvSipCallContactTest,
    ::testing::Values(KvCallTestContact{"10.0.0.1", 5060, KvSocketImpl::UDP, nullptr, "<sip:10.0.0.1;transport=udp>"},
                      KvCallTestContact{"10.0.0.1", 5070, KvSocketImpl::KV_TCP, nullptr,
                                        "<sip:10.0.0.1:5070;transport=tcp>"},
                      KvCallTestContact{"gw.example", 5061, KvSocketImpl::UDP, "alice",
                                        "<sip:alice@gw.example:5061;transport=udp>"}));

TEST(KvSipCallContact, ASecondSettingReplacesTheFirstAndReleasesIt) {
  KvSipCall::setLocalHostPort("10.0.0.1", 5060, KvSocketImpl::UDP, nullptr);
  const KvHandle<KvSipNameAddress> first(KvSipCall::m_ContactNameAddress);
  // One reference belongs to the static Contact and one to the local handle. That handle also
  // keeps the old object alive, so its count can still be read after the second setting has
  // dropped the static one.
  EXPECT_EQ(first->getRefCount(), 2);
  KvSipCall::setLocalHostPort("10.0.0.2", 5062, KvSocketImpl::UDP, nullptr);
  EXPECT_EQ(first->getRefCount(), 1);
  EXPECT_EQ(kvCallTestText(KvSipCall::m_ContactNameAddress), "<sip:10.0.0.2:5062;transport=udp>");
}

TEST(KvSipCallBase, ANilLocalParticipantIsRefused) {
  try {
    // The braces matter: with round brackets this line would declare a function and no call would
    // be constructed.
    RecordingCall call{KvHandle<KvSipNameAddress>()};
    FAIL() << "a call without local participant was made";
  } catch (KvHandle<KvException>& exception) {
    // The catch clause names a handle to the base exception, so the concrete type has to be
    // checked on the object itself.
    ASSERT_NE(dynamic_cast<KvSipMlException*>(exception.get()), nullptr);
    EXPECT_STREQ(exception->getExceptionMessage(), "Local participant is not specified");
  }
}

TEST(KvSipCallBase, ALocalTagIsFreshAndPrefixed) {
  RecordingCall first("<sip:gw@127.0.0.1>");
  RecordingCall second("<sip:gw@127.0.0.1>");
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(std::string(first.getLocalTag().c_str()).rfind("kv-", 0), 0U);
  EXPECT_NE(std::string(first.getLocalTag().c_str()), std::string(second.getLocalTag().c_str()));
}

// Round trip through the stored form: the second call is built from the bytes alone, so whatever
// matches must have been written by serialize and read back in the same order.
TEST(KvSipCallBase, TheStoredFormGivesBackParticipantCallIdAndTag) {
  RecordingCall original("\"Gate Way\" <sip:gw@127.0.0.1:5070>", "stored-call@host");
  KvByteArrayOutputStream stored(0);
  original.serialize(stored);
  const KvHandle<KvByteArray> bytes = stored.toByteArray();
  KvByteArrayInputStream input(bytes.get(), 0, bytes->length());
  RecordingCall restored(input);
  EXPECT_EQ(kvCallTestText(restored.getLocalParticipant()), kvCallTestText(original.getLocalParticipant()));
  EXPECT_STREQ(restored.getCallid().c_str(), "stored-call@host");
  EXPECT_STREQ(restored.getLocalTag().c_str(), original.getLocalTag().c_str());
  // Nothing of the stream is left behind the second end byte.
  EXPECT_EQ(input.read(), -1);
}

TEST(KvSipMlExceptionText, ANullMessageBecomesUnknownException) {
  try {
    KvSipMlException::sThrow(nullptr, "KvSipCallManager", "updateDialogKey()");
  } catch (KvHandle<KvException>& exception) {
    ASSERT_NE(dynamic_cast<KvSipMlException*>(exception.get()), nullptr);
    // The whole message is compared, so the class and method names handed to sThrow must not show
    // up in it.
    EXPECT_STREQ(exception->getExceptionMessage(), "Unknown Exception");
  }
}

TEST(KvSipMlExceptionText, TheDisplayNamesTheClassAndTheMessage) {
  KvHandle<KvSipMlException> exception = new KvSipMlException("### Can't find dialog ###");
  KvByteArrayOutputStream text(0);
  exception->display(text);
  const std::string shown = kvCallTestWritten(text);
  EXPECT_EQ(shown.rfind("!! KvSipMlException !!\n", 0), 0U) << shown;
  // The leading newline in the search text requires the message to begin a line of its own; what
  // stands between it and the heading is left open.
  EXPECT_NE(shown.find("\n### Can't find dialog ###"), std::string::npos) << shown;
}

}  // namespace

namespace {

// A call that shows its hand-over state.
class KvCallTestHandOverCall : public RecordingCall {
public:
  using RecordingCall::RecordingCall;
  KvHandle<KvSipDialog> replacingDialog() const { return m_hReplacingDialog; }
  KvHandle<KvSipDialog> replacedDialog() const { return m_hReplacedDialog; }
  // Returns a reference into the call, so it is valid only while the call lives and changes when
  // the hand-over ends.
  const KvString& replacingCallId() const { return m_ReplacingCallId; }
  KvHandle<KvSipNameAddress> replacingParticipant() const { return m_hReplacingLocalParticipant; }
};

// The user of the INVITE's transaction until the replacing dialog takes it.
class KvCallTestFirstUser : public KvSipServerTransactionInterface {
public:
  void messageSent(const KvHandle<KvSipMessage>&, unsigned*, KvInetAddress*) override {}
  void messageReceived(const KvHandle<KvSipMessage>&) override {}
  void request(KvHandle<KvSipServerTransaction>, KvHandle<KvSipRequest>) override {}
};

// Each test starts with a hand-over already open: SetUp gives the call an old dialog and then
// passes it an INVITE with Replaces. The tests then inspect that state, accept it or reject it.
class KvSipCallHandOverTest : public KvSipMlTest::CallManagerFixture {
protected:
  void SetUp() override {
    CallManagerFixture::SetUp();
    const std::string existing =
        "INVITE sip:gw@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.2;branch=z9hG4bK-handover-old-" + m_Branch +
        "\r\nFrom: <sip:bob@10.0.0.2>;tag=bob-1\r\nTo: <sip:gw@127.0.0.1>\r\nCall-ID: old-call\r\nCSeq: 1 INVITE\r\n"
        "Contact: <sip:bob@10.0.0.2>\r\nContent-Length: 0\r\n\r\n";
    m_Call->setCallId("old-call");
    // This dialog is handed to onReplacesInvite directly; the fixture does not look it up from the
    // Replaces header.
    m_Replaced = KvSipDialogTestAccess::incoming(m_Call.get(), KvHandle<KvSipInviteMessage>(KvSipLlTest::parse(existing)));
    m_Invite = KvHandle<KvSipInviteMessage>(KvSipLlTest::parse(
        "INVITE sip:gw@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.3;branch=z9hG4bK-handover-new-" + m_Branch +
        "\r\nFrom: <sip:carol@10.0.0.3>;tag=carol-1\r\nTo: \"Desk\" <sip:desk@127.0.0.1>\r\nCall-ID: new-call\r\n"
        "CSeq: 5 INVITE\r\nContact: <sip:carol@10.0.0.3:5090>\r\nReplaces: old-call;to-tag=x;from-tag=bob-1\r\n"
        "Content-Length: 0\r\n\r\n"));
    // The transaction must exist first, with the first user as its interface, so that a test can
    // see the interface change when the new dialog takes over.
    m_Transaction = new KvSipServerTransaction(KvHandle<KvSipRequest>(m_Invite), m_FirstUser.get());
    m_Call->onReplacesInvite(m_Replaced, m_Invite, m_Transaction);
  }
  void TearDown() override {
    // Runs before the base teardown, while the members still hold the call, the dialogs and the
    // first user.
    KvSipTransactionManager::sRemoveTransaction(m_Transaction);
    CallManagerFixture::TearDown();
  }
  std::string participant() const { return kvCallTestText(m_Call->getLocalParticipant()); }
  // Accepting and rejecting must both clear all four fields, so both tests end with this check.
  void expectNoHandOver() const {
    EXPECT_TRUE(m_Call->replacingDialog().isNil());
    EXPECT_TRUE(m_Call->replacedDialog().isNil());
    EXPECT_TRUE(m_Call->replacingParticipant().isNil());
    EXPECT_TRUE(m_Call->replacingCallId().empty());
  }

  static inline int s_Made = 0;
  // Every test gets its own fixture object and so its own number: the first has branches ending in
  // old-1 and new-1. Transactions are matched by branch, so a reused one could meet an earlier
  // test's transaction.
  std::string m_Branch = std::to_string(++s_Made);
  KvHandle<KvCallTestHandOverCall> m_Call = new KvCallTestHandOverCall("<sip:gw@127.0.0.1>");
  KvHandle<KvCallTestFirstUser> m_FirstUser = new KvCallTestFirstUser;
  KvHandle<KvSipDialog> m_Replaced;
  KvHandle<KvSipInviteMessage> m_Invite;
  KvHandle<KvSipServerTransaction> m_Transaction;
};

TEST_F(KvSipCallHandOverTest, AReplacesInviteOpensAHandOverToANewDialog) {
  const KvHandle<KvSipDialog> replacing = m_Call->replacingDialog();
  ASSERT_FALSE(replacing.isNil());
  EXPECT_EQ(m_Call->replacedDialog().get(), m_Replaced.get());
  EXPECT_STREQ(m_Call->replacingCallId().c_str(), "new-call");
  EXPECT_EQ(replacing->getState(), KvSipDialog::KV_CALLED);
  // The key joins Call-ID, local tag and remote tag with commas. The local tag is the call's
  // existing one, so both dialogs share it.
  EXPECT_EQ(std::string(replacing->getDialogKey().c_str()),
            std::string("new-call,") + m_Call->getLocalTag().c_str() + ",carol-1");
  // The target comes from the Contact, recognisable by port 5090, which the From address lacks.
  EXPECT_EQ(KvSipDialogTestAccess::remoteTarget(*replacing)->getString(), KvString("sip:carol@10.0.0.3:5090"));
  // The new dialog answers on the INVITE's transaction from now on.
  EXPECT_NE(m_Transaction->getInterface().get(), m_FirstUser.get());
  // The INVITE arrived without a To tag; opening the hand-over writes the call's tag into it.
  EXPECT_STREQ(m_Invite->getToHeader()->getTag().c_str(), m_Call->getLocalTag().c_str());
  EXPECT_EQ(participant(), "<sip:gw@127.0.0.1>");
}

TEST_F(KvSipCallHandOverTest, AcceptingTakesTheNewIdentity) {
  m_Call->acceptReplaces();
  EXPECT_STREQ(m_Call->getCallid().c_str(), "new-call");
  // The new participant is the To address of the INVITE with its display name, but without the tag
  // that was added to that header.
  EXPECT_EQ(participant(), "\"Desk\" <sip:desk@127.0.0.1>");
  expectNoHandOver();
}

TEST_F(KvSipCallHandOverTest, RejectingLeavesTheCallAsItWas) {
  // Copied before the rejection, so the later comparison is against the earlier value and not the
  // call's current one.
  const std::string tag = m_Call->getLocalTag().c_str();
  m_Call->rejectReplaces();
  EXPECT_STREQ(m_Call->getCallid().c_str(), "old-call");
  EXPECT_EQ(participant(), "<sip:gw@127.0.0.1>");
  EXPECT_EQ(std::string(m_Call->getLocalTag().c_str()), tag);
  expectNoHandOver();
}

}  // namespace
