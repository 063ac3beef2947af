/*
 * Runs canonicalizeURI against a scripted resolver that each test installs in the process-wide
 * look-up server. The resolver records its answers, so the tests can check the resulting text and
 * also whether a look-up took place. Failing calls start from a marker text, which shows that the
 * output was left alone.
 */
#include "net/CanonicalUri.h"

#include <gtest/gtest.h>

#include <ace/Time_Value.h>

#include "ScriptedResolver.h"

namespace {

using Quorvel::Testing::ScriptedResolver;

class CanonicalUri : public ::testing::Test {
protected:
  void SetUp() override { server().setResolver(m_resolver); }
  void TearDown() override {
    // Released before it is replaced, so that a worker still held answers now and not after the
    // resolver's own five seconds.
    m_resolver->release();
    server().setResolver(nullptr);
  }
  static Quorvel::GetHostByNameServer& server() { return Quorvel::GetHostByNameServer::getInstance(); }

  std::shared_ptr<ScriptedResolver> m_resolver = std::make_shared<ScriptedResolver>();
  // A look-up that answers must not lose to a loaded machine.
  const ACE_Time_Value m_limit{20, 0};
};

TEST_F(CanonicalUri, SchemeAndHostGoLowerAndOnlyANameIsLookedUp) {
  const struct {
    const char* uri;
    const char* canonical;
    bool lookedUp;
  } cases[] = {
      {"sip:Alice@GW.Example.com:5060;transport=UDP?Subject=Hi", "sip:Alice@10.1.2.3:5060;transport=UDP?Subject=Hi",
       true},
      {"SIPS:gw.example.com", "sips:10.1.2.3", true},
      {"sip:+1555;npdi=yes@gw.example.com;user=phone", "sip:+1555;npdi=yes@10.1.2.3;user=phone", true},
      {"sip:bob:secret@gw.example.com", "sip:bob:secret@10.1.2.3", true},
      {"http://user@GW.example.com:8080/path?q=1", "http://user@10.1.2.3:8080/path?q=1", true},
      {"sip:bob@10.0.0.7;user=phone", "sip:bob@10.0.0.7;user=phone", false},
      {"SIP:carol@LocalHost:5062", "sip:carol@127.0.0.1:5062", false},
      {"sips:[::1]:5061", "sips:[::1]:5061", false},
      {"sip:anonymous@Anonymous.invalid", "sip:anonymous@anonymous.invalid", false},
      {"TEL:+15551234;phone-context=example.com", "tel:+15551234;phone-context=example.com", false},
  };
  for (const auto& c : cases) {
    // Events add up over all cases, so each case compares with the count just before it. Five
    // cases name the same host and each must add one event, so an answer remembered from an
    // earlier case would fail here.
    const std::size_t before = m_resolver->events().size();
    std::string canonical;
    ASSERT_TRUE(Net::canonicalizeURI(c.uri, canonical, m_limit)) << c.uri;
    EXPECT_EQ(c.canonical, canonical) << c.uri;
    EXPECT_EQ(c.lookedUp ? before + 1 : before, m_resolver->events().size()) << c.uri;
  }
}

TEST_F(CanonicalUri, UnreadableOrUnresolvedUrisLeaveTheOutputAlone) {
  // The last URI is well formed and fails because the resolver does not know its name; the others
  // fail on their form.
  for (const char* uri : {"", "no-scheme", ":x", "sip:", "sip:user@", "sip:user@;x", "sips:[::1", "si p:host",
                          "sip:bob@unknown.example.com"}) {
    std::string canonical = "untouched";
    EXPECT_FALSE(Net::canonicalizeURI(uri, canonical, m_limit)) << uri;
    EXPECT_EQ("untouched", canonical) << uri;
  }
}

TEST_F(CanonicalUri, AHungLookupFailsAtTheLimitBeforeTheResolverAnswers) {
  m_resolver->hold();
  std::string canonical = "untouched";
  // 100000 microseconds are 0.1 s, far below the 5 s after which a held resolver answers by
  // itself.
  EXPECT_FALSE(Net::canonicalizeURI("sip:bob@gw.example.com", canonical, ACE_Time_Value(0, 100000)));
  // Copied before the release below, since from then on the worker may record its late answer at
  // any moment.
  const std::vector<std::string> atReturn = m_resolver->events();
  EXPECT_EQ("untouched", canonical);
  EXPECT_TRUE(atReturn.empty());
  m_resolver->release();
}

}  // namespace
