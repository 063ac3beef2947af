// The redirection state of an outgoing call: which Contacts of 3xx answers
// are kept, in which order they are offered, which are moved to the tried
// ones, and the leg information of one redirected attempt.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quorvel/CallInfoImpl>
#include <quorvel/CallLegInfoImpl>

#include "SdpTestSupport.h"
#include "SipRedirection.h"
#include "SipTestMessages.h"
#include "quorvel-testing/CapturingAppender.h"

namespace Quorvel::Testing {
namespace {

// A 302 with the Contact lines given.
KvHandle<KvSipResponse> redirectAnswer(const std::string& contactLines) {
  // The given lines are spliced in just before Content-Length, so each must bring its own CRLF; an
  // empty string yields a 302 without a Contact.
  return sipMessageOf("SIP/2.0 302 Moved Temporarily\r\n"
                      "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK776asdhds\r\n"
                      "To: Bob <sip:bob@127.0.0.1>;tag=a6c85cf\r\n"
                      "From: Alice <sip:alice@127.0.0.1>;tag=1928301774\r\n"
                      "Call-ID: a84b4c76e66710@127.0.0.1\r\n"
                      "CSeq: 314159 INVITE\r\n" +
                      contactLines + "Content-Length: 0\r\n\r\n");
}

// The Contacts of a 302 whose Contact lines are given, in message order.
std::vector<KvHandle<KvSipContactHeader>> redirectContacts(const std::string& contactLines) {
  const KvHandle<KvSipResponse> answer = redirectAnswer(contactLines);
  std::vector<KvHandle<KvSipContactHeader>> contacts;
  // Contacts separated by commas and those on lines of their own are reached through the same
  // getNext() chain, so callers may mix both forms.
  for (KvHandle<KvSipHeader> header = answer->getContactHeader(); !header.isNil(); header = header->getNext())
    contacts.emplace_back(header);
  return contacts;
}

KvHandle<KvSipInviteMessage> firstRoutedInvite() { return KvHandle<KvSipInviteMessage>(inviteWith("")); }

// Keeps the order of the list, so comparing the result with a literal vector checks the order as
// well as the content.
std::vector<std::string> redirectUrlsOf(const std::vector<KvHandle<KvSipContactHeader>>& contacts) {
  std::vector<std::string> urls;
  for (const auto& contact : contacts) urls.emplace_back(contact->getURL()->getString().c_str());
  return urls;
}

// The first INVITE's Request-URI as the first tried Contact, as the
// outbound machine does on the first 3xx.
SipRedirectionTargetDataPtr targetDataAfterFirstInvite() {
  // The constructor only takes the INVITE; the tried list starts empty and has to be filled by
  // hand here, or a Contact naming bob again would not be refused.
  SipRedirectionTargetDataPtr data(new SipRedirectionTargetData(firstRoutedInvite()));
  data->m_vTried.emplace_back(
      new KvSipContactHeader(KvHandle<KvSipNameAddress>(new KvSipNameAddress("", data->m_hInviteMsg->getURI()))));
  return data;
}

TEST(SipRedirectionOrder, ContactsAreOfferedHighestQValueFirstAndEqualOnesInMessageOrder) {
  struct Case {
    const char* name;
    std::string contacts;
    std::vector<std::string> expected;
  };
  // In the first case b has no q-value and still ends up behind a with 0.5, so a missing q-value
  // does not count as 1.0. In the last, q=abc counts as 0.0 and falls behind 0.1 although it came
  // first.
  const std::vector<Case> cases = {
      {"0.5, none, 1.0",
       "Contact: <sip:a@127.0.0.2>;q=0.5\r\nContact: <sip:b@127.0.0.3>\r\nContact: <sip:c@127.0.0.4>;q=1.0\r\n",
       {"sip:c@127.0.0.4", "sip:a@127.0.0.2", "sip:b@127.0.0.3"}},
      {"equal q-values keep their order",
       "Contact: <sip:a@127.0.0.2>;q=0.3, <sip:b@127.0.0.3>;q=0.3, <sip:c@127.0.0.4>;q=0.3\r\n",
       {"sip:a@127.0.0.2", "sip:b@127.0.0.3", "sip:c@127.0.0.4"}},
      {"trailing letters read as their number",
       "Contact: <sip:a@127.0.0.2>;q=0.5\r\nContact: <sip:b@127.0.0.3>;q=0.7abc\r\n",
       {"sip:b@127.0.0.3", "sip:a@127.0.0.2"}},
      {"letters count as 0.0", "Contact: <sip:a@127.0.0.2>;q=abc\r\nContact: <sip:b@127.0.0.3>;q=0.1\r\n",
       {"sip:b@127.0.0.3", "sip:a@127.0.0.2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SipRedirectionTargetData data(firstRoutedInvite());
    for (const auto& contact : redirectContacts(c.contacts)) EXPECT_TRUE(data.addContact(contact));
    // Adding appends in message order; the q-values take effect only with this sort, which must
    // leave equal ones as they were.
    data.sortToTry();
    EXPECT_EQ(c.expected, redirectUrlsOf(data.m_vToTry));
  }
}

TEST(SipRedirectionOrder, AQValueThatIsNoNumberIsReportedOnceAndATrailingTextIsNot) {
  struct Case {
    const char* q;
    bool reported;
    bool belowHalf;
  };
  // Each value is compared with a fixed 0.5: abc becomes 0.0 and is below, 0.7abc reads as 0.7 and
  // is not. 1.5 and -1 lie outside the 0 to 1 range of a q-value, yet are compared as the numbers
  // they are and not reported.
  for (const Case& c : {Case{"abc", true, true}, Case{"0.7abc", false, false}, Case{"1.5", false, false},
                        Case{"-1", false, true}}) {
    SCOPED_TRACE(c.q);
    LogCapture log("quorvel.voip.SipRedirection", DEBUG);
    const auto contacts = redirectContacts(std::string("Contact: <sip:a@127.0.0.2>;q=") + c.q + "\r\n" +
                                           "Contact: <sip:b@127.0.0.3>;q=0.5\r\n");
    ContactQValueLess less;
    // The comparator is called directly and once, because a sort may compare the same Contact
    // several times and make the number of error lines unpredictable.
    EXPECT_EQ(c.belowHalf, less(contacts[0], contacts[1]));
    const std::string line = std::string("failed to convert ") + c.q + "to a float q-value. Using 0.0 as q-value";
    EXPECT_EQ(c.reported ? 1U : 0U, log.messages(ERROR).size());
    EXPECT_EQ(c.reported, log.contains(ERROR, line));
  }
}

TEST(SipRedirectionTargets, RefusedContactsAreLoggedAndLeaveTheListsAlone) {
  struct Case {
    const char* name;
    std::string contacts;
    std::vector<std::string> toTry;
    std::string refusal;
  };
  // The repeated Contact differs in its q-value, 0.9 against none, and is refused all the same:
  // the URL alone decides whether two Contacts are the same.
  const std::vector<Case> cases = {
      {"one Contact twice", "Contact: <sip:a@127.0.0.2>\r\nContact: <sip:a@127.0.0.2>;q=0.9\r\n",
       {"sip:a@127.0.0.2"},
       "Not adding URL sip:a@127.0.0.2 to the redirection target set because it is already there"},
      {"the first Request-URI", "Contact: <sip:bob@127.0.0.1>\r\n", {},
       "Not adding URL sip:bob@127.0.0.1 to the redirection target set because it has already been tried"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log("quorvel.voip.SipRedirection", DEBUG);
    const SipRedirectionTargetDataPtr data = targetDataAfterFirstInvite();
    // The result is not checked here since it differs within a case: the first a is accepted, the
    // second refused. The lists and the log line tell the outcome.
    for (const auto& contact : redirectContacts(c.contacts)) data->addContact(contact);
    EXPECT_EQ(c.toTry, redirectUrlsOf(data->m_vToTry));
    EXPECT_EQ(std::vector<std::string>{"sip:bob@127.0.0.1"}, redirectUrlsOf(data->m_vTried));
    EXPECT_TRUE(anyMessageHas(log, DEBUG, c.refusal));
  }
}

TEST(SipRedirectionTargets, AKeptContactStandsAloneFromTheOnesAfterIt) {
  SipRedirectionTargetData data(firstRoutedInvite());
  const auto contacts = redirectContacts("Contact: <sip:a@127.0.0.2>, <sip:b@127.0.0.3>\r\n");
  // As parsed, the first Contact is linked to the second, which is how redirectContacts finds it;
  // the kept one must no longer have a successor.
  ASSERT_TRUE(data.addContact(contacts[0]));
  EXPECT_TRUE(data.m_vToTry[0]->getNext().isNil());
}

TEST(SipRedirectionTargets, ARedirectedAttemptThatIsRedirectedAgainMovesItsContactToTheTried) {
  const SipRedirectionTargetDataPtr data = targetDataAfterFirstInvite();
  for (const auto& contact : redirectContacts("Contact: <sip:a@127.0.0.2>\r\nContact: <sip:b@127.0.0.3>\r\n"))
    ASSERT_TRUE(data->addContact(contact));
  SipRedirectionLegInfo attempt(data);
  // Without a sort the list is still in message order, so index 1 is b. Taking the second entry
  // shows that the attempt's own Contact is moved, not simply the front one.
  attempt.setContact(data->m_vToTry[1]);
  CallInfoImpl call;
  call.addLegInfo(CallLegInfoImpl());
  call.addLegInfo(attempt);

  ASSERT_TRUE(data->updateFrom(call));
  EXPECT_EQ((std::vector<std::string>{"sip:bob@127.0.0.1", "sip:b@127.0.0.3"}), redirectUrlsOf(data->m_vTried));
  EXPECT_EQ(std::vector<std::string>{"sip:a@127.0.0.2"}, redirectUrlsOf(data->m_vToTry));
  // This b comes from a newly parsed message, so the refusal rests on its URL and not on the
  // identity of the header object.
  EXPECT_FALSE(data->addContact(redirectContacts("Contact: <sip:b@127.0.0.3>\r\n")[0]));

  // Asked again with the same call, the lists no longer agree with it.
  LogCapture log("quorvel.voip.SipRedirection", DEBUG);
  // The first update already put b among the tried, so finding it there again fails the assertion
  // and the update returns false.
  EXPECT_FALSE(data->updateFrom(call));
  EXPECT_EQ(std::vector<std::string>{"Assertion failed (found == m_vTried.end()) file=SipRedirection.cpp"},
            log.failedAssertions());
}

TEST(SipRedirectionLegInfo, TheContactLineIsALegParameterAndCopiesShareTheTargets) {
  const SipRedirectionTargetDataPtr data = targetDataAfterFirstInvite();
  const auto contacts = redirectContacts("Contact: \"Carol\" <sip:carol@127.0.0.2;transport=tcp>;q=0.4\r\n");
  SipRedirectionLegInfo attempt(data);
  attempt.setContact(contacts[0]);

  std::string line;
  ASSERT_TRUE(attempt.getStringParameter("sip.in.redirect.Contact", line));
  ASSERT_GE(line.size(), 2U);
  EXPECT_EQ("\r\n", line.substr(line.size() - 2));
  // Parsing the line again inside a small request checks its meaning, not its exact spelling:
  // transport=tcp must stay within the URL and q=0.4 must stay a parameter of the Contact.
  const KvHandle<KvSipMessage> reread = sipMessageOf(
      "OPTIONS sip:x@127.0.0.1 SIP/2.0\r\n" + line + "Content-Length: 0\r\n\r\n");
  ASSERT_FALSE(reread->getContactHeader().isNil());
  EXPECT_EQ("sip:carol@127.0.0.2;transport=tcp", std::string(reread->getContactHeader()->getURL()->getString().c_str()));
  EXPECT_EQ("0.4", std::string(reread->getContactHeader()->getQValue().c_str()));

  const std::unique_ptr<CallLegInfo> copy(attempt.clone());
  const auto* redirected = dynamic_cast<const SipRedirectionLegInfo*>(copy.get());
  ASSERT_NE(nullptr, redirected);
  // Comparing the pointers proves that the clone refers to the same target data, so a Contact
  // moved to the tried through one leg is seen through all its copies.
  EXPECT_EQ(data.get(), redirected->getTargetData().get());
  EXPECT_EQ(contacts[0].get(), redirected->getContact().get());
  std::string copied;
  EXPECT_TRUE(copy->getStringParameter("sip.in.redirect.Contact", copied));
  EXPECT_EQ(line, copied);
}

std::vector<std::string> targetUrlsOf(const CallLegInfoVector& targets) {
  std::vector<std::string> urls;
  for (const auto& target : targets) {
    const auto* redirected = dynamic_cast<const SipRedirectionLegInfo*>(target.get());
    // A leg of another type becomes a visible mismatch in the comparison instead of a null
    // dereference.
    urls.emplace_back(redirected == nullptr ? "<other>" : redirected->getContact()->getURL()->getString().c_str());
  }
  return urls;
}

TEST(SipRedirectionPass, EachPassOffersEveryContactLeftAndEndsWhenNoneIs) {
  LogCapture log("quorvel.voip.SipRedirection", DEBUG);
  // Neither leg is a redirected attempt, so this call stands for a first 3xx and the target set is
  // built from the INVITE passed along: bob counts as tried, leaving b (0.9) before a (0.2).
  CallInfoImpl call;
  call.addLegInfo(CallLegInfoImpl());
  call.addLegInfo(CallLegInfoImpl());
  CallLegInfoVector targets;
  ASSERT_TRUE(formRedirectionTargets(
      call, firstRoutedInvite(),
      redirectAnswer("Contact: <sip:a@127.0.0.2>;q=0.2, <sip:bob@127.0.0.1>\r\nContact: <sip:b@127.0.0.3>;q=0.9\r\n"),
      targets));
  EXPECT_EQ((std::vector<std::string>{"sip:b@127.0.0.3", "sip:a@127.0.0.2"}), targetUrlsOf(targets));

  // The attempt at b is redirected again, to b itself and to c.
  CallInfoImpl second;
  second.addLegInfo(CallLegInfoImpl());
  second.addLegInfo(*targets[0]);
  CallLegInfoVector next;
  // No INVITE is needed now, as the leg of b carries the target data. That b moves to the tried,
  // so its repeat is refused; c (0.5) joins a (0.2), left from the first pass, and goes ahead of
  // it.
  ASSERT_TRUE(formRedirectionTargets(second, KvHandle<KvSipInviteMessage>(),
                                     redirectAnswer("Contact: <sip:b@127.0.0.3>, <sip:c@127.0.0.4>;q=0.5\r\n"), next));
  EXPECT_EQ((std::vector<std::string>{"sip:c@127.0.0.4", "sip:a@127.0.0.2"}), targetUrlsOf(next));

  // A first 3xx back to the first destination only, and one without Contact.
  struct Case {
    const char* contacts;
    const char* error;
  };
  for (const Case& c : {Case{"Contact: <sip:bob@127.0.0.1>\r\n",
                             "failed to form a redirection request, contact list is empty. Ignoring 3XX message :"},
                        Case{"", "No contact header in received SIP redirection request "}}) {
    SCOPED_TRACE(c.error);
    log.clear();
    // The vector still holds c and a from the pass before, so the first round also shows that a
    // failing call empties its output.
    EXPECT_FALSE(formRedirectionTargets(call, firstRoutedInvite(), redirectAnswer(c.contacts), next));
    EXPECT_TRUE(next.empty());
    EXPECT_TRUE(anyMessageHas(log, ERROR, std::string(c.error) + "SIP/2.0 302 Moved Temporarily"));
  }
}

}  // namespace
}  // namespace Quorvel::Testing
