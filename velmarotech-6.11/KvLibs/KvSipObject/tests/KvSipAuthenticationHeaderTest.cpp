/*
 * Exercises digest authentication in SIP headers by parsing header lines, building credentials and
 * comparing what comes back as text. A challenge is parsed or built first, credentials are made
 * from it with a user name and a password, and then the method, the digest URI and, where a case
 * needs them, the qop and the body are set before the response is computed. Small helpers turn a
 * line into a header, take the challenge or credentials out of it and read the response back.
 * Several tables keep a written line or an error message in the same column, since kvThrown gives
 * the exception's text or "<nothing thrown>".
 */
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <log4cplus/logger.h>

#include "quorvel-testing/CapturingAppender.h"

#include "KvSipAuthenticationInfoHeader.h"
#include "KvHexEncoding.h"
#include "KvSipAuthorizationHeader.h"
#include "KvSipDigestCredentialsInfo.h"
#include "KvSipProxyAuthenticateHeader.h"
#include "KvSipProxyAuthorizationHeader.h"
#include "KvSipWWWAuthenticateHeader.h"
#include "KvTestSupport.h"

namespace {

// Gives the complete line, field name and closing CRLF included, so every expected text must carry
// both.
std::string authWritten(const KvSipHeader& header) {
  return kvWritten([&](KvOutputStream& out) { header.serialize(out); });
}

// The line must hold its field name and CRLF, because the name decides which header class is made.
// The temporary stream lives until the return expression ends, which covers the whole parse.
KvHandle<KvSipHeader> authHeaderOf(const std::string& line) { return KvSipHeader::sConstructFrom(*kvStreamOf(line)); }

// Works for WWW-Authenticate and Proxy-Authenticate alike, since both pass the cast to
// KvSipAuthenticateHeader. A header of another class makes the reference cast throw std::bad_cast
// instead of giving an empty handle.
KvHandle<KvSipDigestChallengeInfo> digestChallengeOf(const KvSipHeader& header) {
  return KvHandle<KvSipDigestChallengeInfo>(dynamic_cast<const KvSipAuthenticateHeader&>(header).getChallenge());
}

// Proxy-Authorization headers pass this cast too, so one helper serves both kinds of credentials
// header.
KvHandle<KvSipDigestCredentialsInfo> digestCredentialsOf(const KvSipHeader& header) {
  return KvHandle<KvSipDigestCredentialsInfo>(dynamic_cast<const KvSipAuthorizationHeader&>(header).getCredentials());
}

// The credentials' response as written, computed when no response was parsed.
std::string writtenResponse(const KvHandle<KvSipDigestCredentialsInfo>& credentials) {
  // Goes through serialize rather than getRequestDigest, so that tests can compare the two ways of
  // getting the digest.
  const std::string text = kvWritten([&](KvOutputStream& out) { credentials->serialize(out); });
  // The marker response=" is ten characters long, so start lands on the first character of the
  // digest and the next quote ends it.
  const std::string::size_type start = text.find("response=\"") + 10;
  return text.substr(start, text.find('"', start) - start);
}

// A client's credentials as a user agent builds them for an INVITE.
KvHandle<KvSipDigestCredentialsInfo> inviteCredentials(const char* algorithm, const char* qopOptions,
                                                       const char* password) {
  // The realm and nonce that the credentials later write come from this challenge, so it is filled
  // in completely before the credentials are made from it.
  KvHandle<KvSipDigestChallengeInfo> challenge(new KvSipDigestChallengeInfo("atlanta.com"));
  challenge->setProperty("nonce", "84f1c1ae6cbe5f36");
  // A null algorithm is allowed and leaves the parameter out of the written credentials. An
  // unsupported one makes this whole helper throw, which OnlyMD5AlgorithmsAreComputed relies on.
  challenge->setProperty("algorithm", algorithm);
  challenge->setQopOptions(qopOptions);
  KvHandle<KvSipDigestCredentialsInfo> credentials(new KvSipDigestCredentialsInfo(challenge, "alice", password));
  // The method is part of what is digested but is not written in the header, so a receiver has to
  // set the same one before it validates.
  credentials->setMethod("INVITE");
  credentials->setDigestURI(KvURI::sConstructFrom(*kvStreamOf("sip:bob@biloxi.com"), true));
  return credentials;
}

}  // namespace

// Parameters come out last parsed first. Names are looked up without regard to case, and the
// scheme word is matched that way too but written back as "Digest". An empty value is dropped from
// the output, as realm="" is in the third case.
TEST(KvSipAuthenticationHeaderTest, ChallengesParseToTheirParametersAndComeOutReversed) {
  struct Case {
    std::string line;
    std::vector<std::pair<std::string, std::string>> parameters;  // looked up by name; "" when absent
    std::string written;                                           // or the error
  };
  // In the last two cases the scheme is not exactly the word Digest, so no challenge is made and
  // the third column holds the exception text. The missing space in "Digestrealm" is enough for
  // that.
  const std::vector<Case> cases = {
      {"WWW-Authenticate: Digest realm=\"a b\", nonce=\"x=y\", algorithm=MD5, qop=\"auth,auth-int\"\r\n",
       {{"realm", "a b"}, {"nonce", "x=y"}, {"algorithm", "MD5"}, {"qop", "auth,auth-int"}},
       "WWW-Authenticate: Digest qop=\"auth,auth-int\",algorithm=MD5,nonce=\"x=y\",realm=\"a b\"\r\n"},
      {"Proxy-Authenticate: digest realm=\"r\", stale=TRUE, uri=sip:h\r\n",
       {{"realm", "r"}, {"stale", "TRUE"}, {"uri", "sip:h"}},
       "Proxy-Authenticate: Digest uri=sip:h,stale=TRUE,realm=\"r\"\r\n"},
      {"WWW-Authenticate: DIGEST realm=\"\", nonce=\"n\"\r\n", {{"realm", ""}, {"nonce", "n"}},
       "WWW-Authenticate: Digest nonce=\"n\"\r\n"},
      // A comma that follows no name=value belongs to the next text.
      {"WWW-Authenticate: Digest junk,realm=\"r\"\r\n", {{"realm", ""}, {"junk,realm", "r"}},
       "WWW-Authenticate: Digest junk,realm=\"r\"\r\n"},
      // Only the last name, pending at the end, is turned to lower case.
      {"WWW-Authenticate: Digest Realm=\"r\", Stale=FALSE\r\n", {{"realm", "r"}, {"STALE", "FALSE"}},
       "WWW-Authenticate: Digest stale=FALSE,Realm=\"r\"\r\n"},
      {"WWW-Authenticate: Digest\r\n", {{"realm", ""}}, "WWW-Authenticate: Digest \r\n"},
      // An unquoted "=" after the name's own belongs to the value; a folded
      // line goes on with the same value list.
      {"WWW-Authenticate: Digest nonce=a=b,\r\n opaque=\"o\"\r\n", {{"nonce", "a=b"}, {"opaque", "o"}},
       "WWW-Authenticate: Digest opaque=\"o\",nonce=\"a=b\"\r\n"},
      {"WWW-Authenticate: Digest realm=\"open quote\r\n", {{"realm", "open quote"}},
       "WWW-Authenticate: Digest realm=\"open quote\"\r\n"},
      {"WWW-Authenticate: Basic realm=\"r\"\r\n", {}, "Challenge type not supported !"},
      {"Proxy-Authenticate: Digestrealm=\"r\"\r\n", {}, "Challenge type not supported !"},
  };
  for (const Case& c : cases) {
    KvHandle<KvSipHeader> header;
    // The header is assigned inside the lambda so that it outlives the call and can be examined
    // below when nothing was thrown.
    const std::string error = kvThrown([&] { header = authHeaderOf(c.line); });
    if (error != "<nothing thrown>") {
      EXPECT_EQ(error, c.written) << c.line;
      // After an exception the handle was never assigned, so the checks below, which dereference
      // it, must be skipped.
      continue;
    }
    KvHandle<KvSipDigestChallengeInfo> challenge = digestChallengeOf(*header);
    for (const auto& [name, value] : c.parameters) {
      // Looking up an absent name must not throw: it reads as an empty text, the same as a
      // parameter that was sent empty.
      EXPECT_EQ(kvText(challenge->getProperty(name.c_str())), value) << c.line << " " << name;
    }
    EXPECT_EQ(authWritten(*header), c.written) << c.line;
  }
}

TEST(KvSipAuthenticationHeaderTest, ADigestValueHoldsAtMost1024CollectedCharacters) {
  // "nonce" and the value are collected; "=", the quotes and the spaces are not.
  const auto line = [](std::size_t valueLength) {
    // The two spaces after Digest and those around the equals sign are there to show that they use
    // up none of the room.
    return "WWW-Authenticate: Digest  nonce = \"" + std::string(valueLength, 'n') + "\"\r\n";
  };
  // The name takes 5 characters, so 5 + 1019 = 1024 just fits and one more n overflows.
  KvHandle<KvSipHeader> header = authHeaderOf(line(1019));
  EXPECT_EQ(digestChallengeOf(*header)->getNonce().length(), 1019U);
  EXPECT_EQ(kvThrown([&] { authHeaderOf(line(1020)); }), "Buffer overflew !!!");
  // Here the scan runs on the header line itself, whose CR it collects too.
  const auto infoLine = [](std::size_t valueLength) {
    return "Authentication-Info: nextnonce=" + std::string(valueLength, 'n') + "\r\n";
  };
  // Here 9 characters of nextnonce, 1014 of value and the CR make 1024; a value of 1015 makes 1025
  // and throws.
  EXPECT_EQ(kvThrown([&] { authHeaderOf(infoLine(1014)); }), "<nothing thrown>");
  EXPECT_EQ(kvThrown([&] { authHeaderOf(infoLine(1015)); }), "Buffer overflew !!!");
}

// Uses the well-known worked example of HTTP digest authentication, so the expected response does
// not depend on this library's own computation.
TEST(KvSipAuthenticationHeaderTest, ThePublishedExampleGivesItsResponse) {
  // The header is a temporary that is gone after this statement; the returned handle keeps the
  // challenge usable.
  KvHandle<KvSipDigestChallengeInfo> challenge = digestChallengeOf(*authHeaderOf(
      "WWW-Authenticate: Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
      "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"\r\n"));
  KvHandle<KvSipDigestCredentialsInfo> credentials(
      new KvSipDigestCredentialsInfo(challenge, "Mufasa", "Circle Of Life"));
  credentials->setMethod("GET");
  credentials->setProperty("uri", "/dir/index.html");
  // The count is given as a number and written as eight hex digits, so 1 becomes nc=00000001. The
  // cnonce is fixed here because a random one would change the response on each run.
  credentials->setQop("auth", "0a4f113b", 1);
  KvHandle<KvSipAuthorizationHeader> header(new KvSipAuthorizationHeader(credentials));
  const std::string expected =
      "Authorization: Digest username=\"Mufasa\",realm=\"testrealm@host.com\","
      "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\",response=\"6629fae49393a05397450978507c4ef1\","
      "uri=\"/dir/index.html\",opaque=\"5ccc069c403ebaf9f0171e9517f40e41\",qop=\"auth\",nc=00000001,"
      "cnonce=\"0a4f113b\"\r\n";
  EXPECT_EQ(authWritten(*header), expected);

  // The server's side: the parsed response is written back as it came and
  // checks against the secrets.
  KvHandle<KvSipHeader> received = authHeaderOf(expected);
  EXPECT_EQ(authWritten(*received), expected);
  // The parsed credentials already hold a response, so serializing them repeats it, while validate
  // computes a fresh one from the secrets and compares.
  KvHandle<KvSipDigestCredentialsInfo> parsed = digestCredentialsOf(*received);
  // Without the method the digest could not match, as the received line does not tell which
  // request it came with.
  parsed->setMethod("GET");
  EXPECT_TRUE(parsed->validate("Mufasa", "Circle Of Life", "testrealm@host.com"));
  // Only the case of the password differs, which is enough to give another digest.
  EXPECT_FALSE(parsed->validate("Mufasa", "circle of life", "testrealm@host.com"));
  // The same digest in upper-case hex is refused: the response is compared as text, case included.
  parsed->setProperty("response", "6629FAE49393A05397450978507C4EF1");
  EXPECT_FALSE(parsed->validate("Mufasa", "Circle Of Life", "testrealm@host.com"));
}

TEST(KvSipAuthenticationHeaderTest, RequestDigestsMatchIndependentlyComputedVectors) {
  // Each expected response was computed once with Python's hashlib from the
  // same values (user alice, realm atlanta.com, password s3cr3t-17, nonce
  // 84f1c1ae6cbe5f36, INVITE sip:bob@biloxi.com, nc 00000001, cnonce
  // 0a4f113b). That password's first digest holds a zero byte, which the
  // MD5-sess key must digest too.
  struct Case {
    // Null means different things by column: a null algorithm or options list is handed on to the
    // challenge, while a null qop or body skips the setter altogether. An empty body is therefore
    // not the same as none, and the first auth-int case sets one.
    const char* algorithm;
    const char* qopOptions;
    const char* qop;
    const char* body;
    std::string response;
  };
  // The first and last rows share one response on purpose: with an unknown qop the digest leaves
  // out nc, cnonce and qop, just as it does when no qop was chosen.
  const std::vector<Case> cases = {
      {nullptr, nullptr, nullptr, nullptr, "b3b2f7b808af63142de2b82f8a80df8a"},
      {"MD5", "auth", "auth", nullptr, "72ac399f52199f6aebdcce177f3a11c1"},
      {nullptr, "auth-int", "auth-int", "", "a1a3fde5c1f71d69bb1614646e2e7726"},
      {nullptr, "auth,auth-int", "auth-int", "v=0\r\no=- 1 1 IN IP4 10.0.0.1\r\n", "c1f5f75d01627a86f1e0124c56aa58ee"},
      {"MD5-sess", "auth", "auth", nullptr, "fe35b0f7243b9d3456ce7b39cc44403c"},
      // Without qop no cnonce is set: the session key ends with ":".
      {"MD5-sess", nullptr, nullptr, nullptr, "d482d18355bb2c079f0656398d61c34b"},
      // A qop the digest does not know counts as none.
      {nullptr, "auth-conf", "auth-conf", nullptr, "b3b2f7b808af63142de2b82f8a80df8a"},
  };
  for (const Case& c : cases) {
    KvHandle<KvSipDigestCredentialsInfo> credentials = inviteCredentials(c.algorithm, c.qopOptions, "s3cr3t-17");
    // The qop must be set before the response is read, because the nonce count, the cnonce and the
    // qop itself enter the digest.
    if (c.qop != nullptr) credentials->setQop(c.qop, "0a4f113b", 1);
    if (c.body != nullptr) credentials->setEntityBody(c.body);
    EXPECT_EQ(writtenResponse(credentials), c.response) << (c.algorithm ? c.algorithm : "-") << " " << (c.qop ? c.qop : "-");
    // getRequestDigest returns raw bytes, so they are turned into hex before being compared with
    // the same vector as the written text.
    EXPECT_EQ(kvText(KvHexEncoding::toHex(credentials->getRequestDigest())), c.response);
  }
}

TEST(KvSipAuthenticationHeaderTest, CredentialsAreWrittenInTheirFixedOrder) {
  // With neither algorithm nor qop, those two parameters and nc and cnonce are left out. The
  // response is taken from the credentials themselves, as this test is about order and not about
  // the digest.
  KvHandle<KvSipDigestCredentialsInfo> plain = inviteCredentials(nullptr, nullptr, "pw");
  EXPECT_EQ(authWritten(KvSipProxyAuthorizationHeader(plain)),
            "Proxy-Authorization: Digest username=\"alice\",realm=\"atlanta.com\",nonce=\"84f1c1ae6cbe5f36\","
            "response=\"" + writtenResponse(plain) + "\",uri=\"sip:bob@biloxi.com\"\r\n");

  // The user name, realm, nonce and uri are written even when empty, and a qop brings nc and
  // cnonce with it. Setting a response by hand keeps it from being computed, so "r" appears
  // unchanged.
  KvHandle<KvSipDigestCredentialsInfo> empty(new KvSipDigestCredentialsInfo());
  empty->setProperty("qop", "auth");
  empty->setProperty("response", "r");
  EXPECT_EQ(authWritten(KvSipAuthorizationHeader(empty)),
            "Authorization: Digest username=\"\",realm=\"\",nonce=\"\",response=\"r\",uri=\"\",qop=\"auth\",nc=,"
            "cnonce=\"\"\r\n");
  // A header with a null credentials handle still serializes, giving just the name, the colon, a
  // space and the CRLF.
  EXPECT_EQ(authWritten(KvSipAuthorizationHeader(KvHandle<KvSipCredentialsInfo>())), "Authorization: \r\n");

  // Parsed credentials keep every name; an unsupported algorithm leaves the
  // computed response empty and the rest is written.
  KvHandle<KvSipHeader> parsed =
      authHeaderOf("Proxy-Authorization: digest username=\"bob\", uri=\"sip:h\", algorithm=md5, x-extra=1\r\n");
  EXPECT_EQ(parsed->getHeaderID(), PROXY_AUTHORIZATION_HEADER);
  EXPECT_EQ(kvText(digestCredentialsOf(*parsed)->getProperty("x-extra")), "1");
  // The extra name can be looked up but is not among those written. The algorithm md5 makes
  // getRequestDigest throw, yet writing goes on with an empty response instead of failing.
  EXPECT_EQ(authWritten(*parsed),
            "Proxy-Authorization: Digest username=\"bob\",realm=\"\",nonce=\"\",response=\"\",uri=\"sip:h\","
            "algorithm=md5\r\n");
}

// Text after an unknown scheme is not taken apart, so quotes, commas and spaces come back
// unchanged. Such credentials never validate here, and a scheme word with nothing after it is
// refused.
TEST(KvSipAuthenticationHeaderTest, CredentialsOfAnotherSchemeAreKeptAsReceived) {
  struct Case {
    std::string line;
    std::string written;  // or the error
  };
  const std::vector<Case> cases = {
      {"Authorization: NoOneKnowsThisScheme opaque-data=here\r\n",
       "Authorization: NoOneKnowsThisScheme opaque-data=here\r\n"},
      {"Proxy-Authorization: Other a=1, b=\"x, y\"\r\n", "Proxy-Authorization: Other a=1, b=\"x, y\"\r\n"},
      {"Authorization: Basic QWxhZGRpbjpvcGVu\r\n", "Authorization: Basic QWxhZGRpbjpvcGVu\r\n"},
      {"Authorization: Basic\r\n", "Credentials type not supported !"},
  };
  for (const Case& c : cases) {
    std::string written;
    const std::string error = kvThrown([&] {
      KvHandle<KvSipHeader> header = authHeaderOf(c.line);
      const auto& authorization = dynamic_cast<const KvSipAuthorizationHeader&>(*header);
      EXPECT_FALSE(authorization.getCredentials()->validate("u", "p", "r")) << c.line;
      written = authWritten(*header);
    });
    // The text is filled in last within the lambda, so either it or the error is meaningful, and
    // one column can hold the expected value for both outcomes.
    EXPECT_EQ(error == "<nothing thrown>" ? written : error, c.written) << c.line;
  }
}

// The algorithm name must match in full and in case: md5 differs only in case and MD is merely a
// prefix, and both are refused like SHA-256.
TEST(KvSipAuthenticationHeaderTest, OnlyMD5AlgorithmsAreComputed) {
  for (const char* algorithm : {"md5", "SHA-256", "MD"}) {
    EXPECT_EQ(kvThrown([&] { inviteCredentials(algorithm, nullptr, "pw"); }), "Unsupported Algorithm !!!") << algorithm;
    // The credentials start without an algorithm and get the bad one afterwards, because setting
    // it on the challenge would already throw. That way each computing method meets it by itself.
    KvHandle<KvSipDigestCredentialsInfo> credentials = inviteCredentials(nullptr, nullptr, "pw");
    credentials->setProperty("algorithm", algorithm);
    EXPECT_EQ(kvThrown([&] { credentials->generateA1(); }), "Unsupported Algorithm !!!");
    EXPECT_EQ(kvThrown([&] { credentials->generateA2(); }), "Unsupported Algorithm !!!");
    EXPECT_EQ(kvThrown([&] { credentials->getRequestDigest(); }), "Unsupported Algorithm !!!");
    EXPECT_EQ(kvThrown([&] { credentials->setEntityBody("x"); }), "Unsupported Algorithm !!!");
    EXPECT_EQ(kvThrown([&] { credentials->validate("alice", "pw", "atlanta.com"); }), "Unsupported Algorithm !!!");
  }
  // The session variant returns a raw MD5 digest, 16 bytes, and not its 32 hex digits.
  EXPECT_EQ(inviteCredentials("MD5-sess", nullptr, "pw")->generateA1()->length(), 16U);
}

TEST(KvSipAuthenticationHeaderTest, QopIsChosenOnlyAmongTheOfferedOptions) {
  struct Case {
    const char* options;
    const char* qop;
    int nonceCount;
    std::string chosen;  // qop nc cnonce
  };
  // The count is padded to eight lower-case hex digits, so 255 becomes 000000ff. Where no qop is
  // chosen, nc and cnonce stay unset too, and the two joining spaces are all that remains.
  const std::vector<Case> cases = {
      {"auth-int", "auth", 1, "auth 00000001 c"},
      {"auth,auth-int", "auth-int", 255, "auth-int 000000ff c"},
      {"AUTH", "auth", 1, "  "},
      {nullptr, "auth", 1, "  "},
      {"auth", nullptr, 1, "  "},
  };
  for (const Case& c : cases) {
    KvHandle<KvSipDigestCredentialsInfo> credentials = inviteCredentials(nullptr, c.options, "pw");
    // A null or unoffered qop is ignored without an exception, so the caller learns of it only by
    // reading the property back.
    credentials->setQop(c.qop, "c", c.nonceCount);
    EXPECT_EQ(kvText(credentials->getProperty("qop")) + " " + kvText(credentials->getProperty("nc")) + " " +
                  kvText(credentials->getProperty("cnonce")),
              c.chosen)
        << (c.options ? c.options : "-");
  }
}

TEST(KvSipAuthenticationHeaderTest, AuthenticationInfoIsWrittenFromItsKnownNames) {
  struct Case {
    std::string line;
    std::string written;
  };
  // nextnonce is written even when it was not received, while rspauth appears only if present and
  // x=1 is dropped. A qop again brings nc and cnonce, empty if need be.
  const std::vector<Case> cases = {
      {"Authentication-Info: nextnonce=\"47364c23432d2e131a5fb210812c\", rspauth=\"6629\", qop=auth, "
       "nc=00000001, cnonce=\"0a4f113b\", x=1\r\n",
       "Authentication-Info: nextnonce=\"47364c23432d2e131a5fb210812c\",rspauth=\"6629\",qop=auth,nc=00000001,"
       "cnonce=\"0a4f113b\"\r\n"},
      {"Authentication-Info: qop=auth\r\n", "Authentication-Info: nextnonce=\"\",qop=auth,nc=,cnonce=\"\"\r\n"},
      {"Authentication-Info:\r\n", "Authentication-Info: nextnonce=\"\"\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(authWritten(*authHeaderOf(c.line)), c.written) << c.line;

  // The last name keeps its case here; lookups find it all the same.
  KvHandle<KvSipAuthenticationInfoHeader> info(new KvSipAuthenticationInfoHeader("rspauth=\"r\", NextNonce=abc"));
  EXPECT_EQ(kvText(info->getNextnonce()), "abc");
  // The raw list shows the stored order, newest first, and the values without their quotes.
  EXPECT_EQ(kvText(info->getParameters()->getString()), "NextNonce=abc,rspauth=r");

  // Unlike the challenge and credentials headers, a clone here has its own parameter list, so
  // changing the copy leaves the original's nextnonce alone.
  KvHandle<KvSipAuthenticationInfoHeader> copy(static_cast<KvSipAuthenticationInfoHeader*>(info->clone()));
  copy->getParameters()->setValue("nextnonce", "other");
  EXPECT_EQ(kvText(info->getNextnonce()), "abc");
  info->getParameters()->setValue("qop", "auth");
  EXPECT_EQ(kvText(info->getQop()), "auth");
}

TEST(KvSipAuthenticationHeaderTest, CopiesShareTheirChallengeOrCredentials) {
  KvHandle<KvSipHeader> www = authHeaderOf("WWW-Authenticate: Digest realm=\"r\"\r\n");
  KvHandle<KvSipHeader> wwwCopy(static_cast<KvSipHeader*>(www->clone()));
  EXPECT_EQ(wwwCopy->getHeaderID(), WWW_AUTHENTICATE_HEADER);
  // Setting a property through the copy shows up in the original, since both hold the same
  // challenge. The new nonce goes to the front of the list and is written before the realm.
  digestChallengeOf(*wwwCopy)->setProperty("nonce", "n");
  EXPECT_EQ(authWritten(*www), "WWW-Authenticate: Digest nonce=\"n\",realm=\"r\"\r\n");
  EXPECT_EQ(kvText(dynamic_cast<KvSipAuthenticateHeader&>(*www).getChallengeType()), "Digest");

  KvHandle<KvSipProxyAuthorizationHeader> proxy(new KvSipProxyAuthorizationHeader(inviteCredentials(nullptr, nullptr, "pw")));
  KvHandle<KvSipProxyAuthorizationHeader> proxyCopy(static_cast<KvSipProxyAuthorizationHeader*>(proxy->clone()));
  EXPECT_EQ(proxyCopy->getCredentials().get(), proxy->getCredentials().get());
  EXPECT_EQ(kvText(proxyCopy->getType()), "Proxy-Authorization");
  EXPECT_EQ(kvText(proxyCopy->getAuthenticationType()), "Digest");
  // The given name is kept for writing, in its lower case, while the header's kind and type stay
  // those of the class.
  KvHandle<KvSipAuthorizationHeader> named(new KvSipAuthorizationHeader("authorization", proxy->getCredentials()));
  EXPECT_EQ(named->getHeaderID(), AUTHORIZATION_HEADER);
  EXPECT_EQ(kvText(named->getType()), "Authorization");
  // rfind with position 0 can match only at the very start, so this tests for a prefix.
  EXPECT_EQ(authWritten(*named).rfind("authorization: Digest username=\"alice\"", 0), 0U);
}

TEST(KvSipAuthenticationHeaderTest, NoPasswordReachesAnyLogLine) {
  const std::string password = "Pa55-w0rd!never-logged";
  // Every logger at TRACE, each restored afterwards.
  std::vector<std::pair<log4cplus::Logger, log4cplus::LogLevel>> saved;
  // A log4cplus Logger is a handle to a shared logger, so the copies kept in saved can set the
  // levels back later.
  for (log4cplus::Logger& logger : log4cplus::Logger::getCurrentLoggers()) {
    saved.emplace_back(logger, logger.getLogLevel());
    logger.setLogLevel(log4cplus::TRACE_LOG_LEVEL);
  }
  std::vector<std::string> messages;
  {
    // The inner block ends the capture before the levels are restored, so its messages have to be
    // copied out before the closing brace.
    Quorvel::Testing::LogCapture capture("quorvel", Quorvel::TRACE);
    // Both algorithms run because MD5-sess derives its key differently, and both sides handle the
    // password: the client when it builds credentials, the server when it validates.
    for (const char* algorithm : {"MD5", "MD5-sess"}) {
      KvHandle<KvSipDigestCredentialsInfo> credentials = inviteCredentials(algorithm, "auth-int", password.c_str());
      credentials->setQop("auth-int", "c0ffee", 1);
      credentials->setEntityBody("v=0\r\n");
      const std::string line = authWritten(KvSipAuthorizationHeader(credentials));
      KvHandle<KvSipDigestCredentialsInfo> received = digestCredentialsOf(*authHeaderOf(line));
      received->setMethod("INVITE");
      received->setEntityBody("v=0\r\n");
      EXPECT_TRUE(received->validate("alice", password.c_str(), "atlanta.com")) << algorithm;
      EXPECT_EQ(line.find(password), std::string::npos);
    }
    messages = capture.messages();
  }
  // Failed EXPECT checks do not leave the function, so the levels are put back after them and
  // later tests are not left at TRACE.
  for (auto& [logger, level] : saved) logger.setLogLevel(level);
  // Proves that trace lines were captured at all; with an empty list the search for the password
  // below would pass without testing anything.
  EXPECT_NE(std::find(messages.begin(), messages.end(), "entering KvSipAuthorizationHeader::doSerialize"),
            messages.end());
  for (const std::string& message : messages) EXPECT_EQ(message.find(password), std::string::npos) << message;
}
