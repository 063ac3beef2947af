// The call base: the default Contact, the exception texts, the stored form
// and the Replaces hand-over.
#include <string>

#include <gtest/gtest.h>

#include "KvByteArrayInputStream.h"
#include "KvByteArrayOutputStream.h"
#include "KvSipMlException.h"
#include "KvSipMlTestSupport.h"

namespace {

using KvSipMlTest::RecordingCall;

std::string kvCallTestWritten(KvByteArrayOutputStream& text) {
  const KvHandle<KvByteArray> bytes = text.toByteArray();
  return bytes.isNil() ? "" : std::string(reinterpret_cast<const char*>(bytes->getBytes()), bytes->length());
}

std::string kvCallTestText(const KvHandle<KvSipNameAddress>& nameAddress) {
  KvByteArrayOutputStream text(0);
  text << nameAddress;
  return kvCallTestWritten(text);
}

struct KvCallTestContact {
  const char* host;
  unsigned port;
  KvSocketImpl::Transport transport;
  const char* user;
  const char* expected;
};

class KvSipCallContactTest : public ::testing::TestWithParam<KvCallTestContact> {
protected:
  void TearDown() override { KvSipCall::setLocalHostPort("127.0.0.1", 5060, KvSocketImpl::UDP, nullptr); }
};

TEST_P(KvSipCallContactTest, DefaultContactTextForms) {
  const KvCallTestContact& form = GetParam();
  KvSipCall::setLocalHostPort(form.host, form.port, form.transport, form.user);
  ASSERT_NE(KvSipCall::m_ContactNameAddress, nullptr);
  EXPECT_EQ(kvCallTestText(KvSipCall::m_ContactNameAddress), form.expected);
}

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
  EXPECT_EQ(first->getRefCount(), 2);
  KvSipCall::setLocalHostPort("10.0.0.2", 5062, KvSocketImpl::UDP, nullptr);
  EXPECT_EQ(first->getRefCount(), 1);
  EXPECT_EQ(kvCallTestText(KvSipCall::m_ContactNameAddress), "<sip:10.0.0.2:5062;transport=udp>");
}

TEST(KvSipCallBase, ANilLocalParticipantIsRefused) {
  try {
    RecordingCall call{KvHandle<KvSipNameAddress>()};
    FAIL() << "a call without local participant was made";
  } catch (KvHandle<KvException>& exception) {
    ASSERT_NE(dynamic_cast<KvSipMlException*>(exception.get()), nullptr);
    EXPECT_STREQ(exception->getExceptionMessage(), "Local participant is not specified");
  }
}

TEST(KvSipCallBase, ALocalTagIsFreshAndPrefixed) {
  RecordingCall first("<sip:gw@127.0.0.1>");
  RecordingCall second("<sip:gw@127.0.0.1>");
  EXPECT_EQ(std::string(first.getLocalTag().c_str()).rfind("kv-", 0), 0U);
  EXPECT_NE(std::string(first.getLocalTag().c_str()), std::string(second.getLocalTag().c_str()));
}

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
    EXPECT_STREQ(exception->getExceptionMessage(), "Unknown Exception");
  }
}

TEST(KvSipMlExceptionText, TheDisplayNamesTheClassAndTheMessage) {
  KvHandle<KvSipMlException> exception = new KvSipMlException("### Can't find dialog ###");
  KvByteArrayOutputStream text(0);
  exception->display(text);
  const std::string shown = kvCallTestWritten(text);
  EXPECT_EQ(shown.rfind("!! KvSipMlException !!\n", 0), 0U) << shown;
  EXPECT_NE(shown.find("\n### Can't find dialog ###"), std::string::npos) << shown;
}

}  // namespace
