/*
 * Checks the SIP headers whose value is a token, a media type or a single number, in three ways:
 * parsed from a line, built directly and cloned. Parsing is table driven: kvSipParseLine gets a
 * header line and describeTokenHeader, and returns the parsed values as one string and their
 * rewritten lines as another, or an error text in place of the values. describeTokenHeader finds
 * the concrete class by dynamic_cast, and typeAndParameters serves the two media type classes. The
 * tests share no state, so their order does not matter.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KvSipAcceptEncodingHeader.h"
#include "KvSipAcceptHeader.h"
#include "KvSipAcceptLanguageHeader.h"
#include "KvSipAllowEventsHeader.h"
#include "KvSipAllowHeader.h"
#include "KvSipContentDispositionHeader.h"
#include "KvSipContentEncodingHeader.h"
#include "KvSipContentLengthHeader.h"
#include "KvSipContentTypeHeader.h"
#include "KvSipEventHeader.h"
#include "KvSipHeaderTestSupport.h"
#include "KvSipMIMEVersionHeader.h"
#include "KvSipProxyRequireHeader.h"
#include "KvSipRequireHeader.h"
#include "KvSipSupportedHeader.h"
#include "KvSipUnsupportedHeader.h"

namespace {

// Joins type and subtype with "|" instead of "/", so a slash left in either part by a wrong split
// would show up. The parameter list is dereferenced unchecked, so both callers rely on it being
// there even when the value has no parameters: "text/plain" gives "text|plain params=".
std::string typeAndParameters(const KvSipMediaTypeHeader& media) {
  return kvText(media.getType()) + "|" + kvText(media.getSubType()) +
         " params=" + kvText(media.getParameters()->getString());
}

// Tries one class after another and takes the first that matches, so a class derived from another
// one tested here must come before it. A new header needs a branch of its own, or its rows get
// "?".
std::string describeTokenHeader(const KvSipHeader& header) {
  if (const auto* allow = dynamic_cast<const KvSipAllowHeader*>(&header)) return kvSipOrNull(allow->getMethod());
  if (const auto* events = dynamic_cast<const KvSipAllowEventsHeader*>(&header)) return kvSipOrNull(events->getEvent());
  // One branch for the option tag headers: the Supported, Require, Proxy-Require and Unsupported
  // rows expect the brackets it adds. They make an empty tag visible, as in "53 []" for a
  // Supported line without a value.
  if (const auto* tag = dynamic_cast<const KvSipOptionTagHeader*>(&header))
    return "[" + kvSipOrNull(tag->getOptionTag()) + "]";
  if (const auto* coding = dynamic_cast<const KvSipContentEncodingHeader*>(&header)) {
    return kvSipOrNull(coding->getContentEncoding());
  }
  if (const auto* accepted = dynamic_cast<const KvSipAcceptEncodingHeader*>(&header)) {
    return kvSipOrNull(accepted->getContentCoding()) + (accepted->isWildCard() ? " wildcard" : "");
  }
  if (const auto* language = dynamic_cast<const KvSipAcceptLanguageHeader*>(&header)) {
    // A missing q value is reported as such and not as an empty text: "en" gives "en q=<null>".
    return kvSipOrNull(language->getLanguageRange()) + " q=" + kvSipOrNull(language->getQValue());
  }
  if (const auto* accept = dynamic_cast<const KvSipAcceptHeader*>(&header)) {
    return typeAndParameters(*accept) + (accept->isWildCardType() ? " */" : "") +
           (accept->isWildCardTypeSubType() ? " /*" : "");
  }
  if (const auto* type = dynamic_cast<const KvSipContentTypeHeader*>(&header)) return typeAndParameters(*type);
  if (const auto* disposition = dynamic_cast<const KvSipContentDispositionHeader*>(&header)) {
    return kvText(disposition->getContentDisposition()) +
           " params=" + kvText(disposition->getParameters()->getString());
  }
  if (const auto* event = dynamic_cast<const KvSipEventHeader*>(&header)) {
    return kvText(event->getEvent()) + " params=" + kvText(event->getParameters()->getString());
  }
  if (const auto* length = dynamic_cast<const KvSipContentLengthHeader*>(&header)) {
    return std::to_string(length->getContentLength());
  }
  if (const auto* version = dynamic_cast<const KvSipMIMEVersionHeader*>(&header))
    return kvSipOrNull(version->getVersion());
  return "?";
}

}  // namespace

TEST(KvSipTokenHeaderTest, ValuesGiveTheirFieldsAndWrittenForms) {
  struct Case {
    // Bytes above ASCII are given as \x escapes, which swallow all hex digits that follow, so the
    // next character in a new row must not be a hex digit.
    std::string line;
    // Values of a list are joined with " | ". The number before each one is put there by
    // kvSipParseLine, not by describeTokenHeader. A rejected line has "error: " and the error text
    // here.
    std::string fields;
    // One line for each value, so a list is split up when written: "Allow: INVITE, ACK ,BYE"
    // becomes three Allow lines. Empty when the line is rejected.
    std::string written;
  };
  // A short name stays on the first value of a list: "k: timer, 100rel" is written as "k: timer"
  // and "Supported: 100rel". Parameters are dropped by Allow-Events and Accept-Encoding but kept
  // by Accept and Event, and Proxy-Require takes "foo;bar" as one tag. Content-Length stops at the
  // first non-digit, so "12abc" gives 12, and accepts 4294967295 but not one more. A comma is an
  // error in Content-Type even inside quotes, yet allowed in a quoted Content-Disposition
  // parameter.
  const std::vector<Case> cases = {
      {"Allow: INVITE, ACK ,BYE\r\n", "11 INVITE | 11 ACK | 11 BYE", "Allow: INVITE\r\nAllow: ACK\r\nAllow: BYE\r\n"},
      {"Allow: \r\n", "error: Empty method in Allow header", ""},
      {"Allow: AN-EXTENSION-METHOD-OF-MANY-LETTERS,INFO\r\n", "11 AN-EXTENSION-METHOD-OF-MANY-LETTERS | 11 INFO",
       "Allow: AN-EXTENSION-METHOD-OF-MANY-LETTERS\r\nAllow: INFO\r\n"},
      {"Allow-Events: refer;x=1, presence\r\n", "12 refer | 12 presence",
       "Allow-Events: refer\r\nAllow-Events: presence\r\n"},
      {"Allow-Events: ;\r\n", "error: Empty event-type in Allow-Events header", ""},
      {"k: timer, 100rel\r\n", "53 [timer] | 53 [100rel]", "k: timer\r\nSupported: 100rel\r\n"},
      {"Supported: \r\n", "53 []", "Supported: \r\n"},
      {"Require: 100rel\r\n", "44 [100rel]", "Require: 100rel\r\n"},
      {"Require: a b\r\n", "44 [a]", "Require: a\r\n"},
      {"Supported: t\xc3\xa9st ,x\r\n", "53 [t\xc3\xa9st] | 53 [x]", "Supported: t\xc3\xa9st\r\nSupported: x\r\n"},
      {"Proxy-Require: foo;bar\r\n", "37 [foo;bar]", "Proxy-Require: foo;bar\r\n"},
      {"Unsupported: x, y\r\n", "56 [x] | 56 [y]", "Unsupported: x\r\nUnsupported: y\r\n"},
      {"e: gzip\r\n", "20 gzip", "e: gzip\r\n"},
      {"Content-Encoding: ,\r\n", "error: Invalid Content-Encoding header", ""},
      {"Accept-Encoding: gzip;q=1.0, *\r\n", "7 gzip | 7 * wildcard",
       "Accept-Encoding: gzip\r\nAccept-Encoding: *\r\n"},
      {"Accept-Encoding: \r\n", "7 ", "Accept-Encoding: \r\n"},
      {"Accept-Language: da;q=0.8, en\r\n", "9 da q=0.8 | 9 en q=<null>",
       "Accept-Language: da; q=0.8\r\nAccept-Language: en\r\n"},
      {"Accept-Language: ;q=1\r\n", "error: Invalid AcceptLanguage header", ""},
      {"Accept: application/sdp;level=1, text/plain\r\n", "8 application|sdp params=level=1 | 8 text|plain params=",
       "Accept: application/sdp;level=1\r\nAccept: text/plain\r\n"},
      {"Accept: */*\r\n", "8 *|* params= */ /*", "Accept: */*\r\n"},
      {"Accept: text/*;q=0.5\r\n", "8 text|* params=q=0.5 /*", "Accept: text/*;q=0.5\r\n"},
      {"Accept: text\r\n", "error: Invalid Accept header", ""},
      {"c: application/sdp\r\n", "21 application|sdp params=", "c: application/sdp\r\n"},
      {"Content-Type: application / sdp ;x=1\r\n", "21 application|sdp params=x=1",
       "Content-Type: application/sdp;x=1\r\n"},
      {"Content-Type: appl\xc3\xa9/sdp\r\n", "21 appl\xc3\xa9|sdp params=", "Content-Type: appl\xc3\xa9/sdp\r\n"},
      {"Content-Type: multipart/mixed;boundary=\"a,text/html\"\r\n",
       "error: Comma in a header that is not a list", ""},
      {"Content-Type: /plain\r\n", "error: Invalid Content-Type header", ""},
      {"Content-Disposition: session;handling=optional\r\n", "19 session params=handling=optional",
       "Content-Disposition: session;handling=optional\r\n"},
      {"Content-Disposition: attachment;filename=\"a,b\"\r\n", "19 attachment params=filename=\"a,b\"",
       "Content-Disposition: attachment;filename=\"a,b\"\r\n"},
      {"Content-Disposition: \r\n", "error: Invalid Content-Disposition header", ""},
      {"Event: presence;id=7\r\n", "25 presence params=id=7", "Event: presence;id=7\r\n"},
      {"Event: ;id=7\r\n", "error: Empty value in Event header", ""},
      {"l: 12abc\r\n", "6 12", "l: 12\r\n"},
      {"l: 4294967295\r\n", "6 4294967295", "l: 4294967295\r\n"},
      {"l: 4294967296\r\n", "error: unsigned number expected", ""},
      {"Content-Length: 12, 13\r\n", "error: Comma in a header that is not a list", ""},
      {"Content-Length: -1\r\n", "error: unsigned number expected", ""},
      {"Content-Length: abc\r\n", "error: unsigned number expected", ""},
      {"MIME-Version: 1.0\r\n", "30 1.0", "MIME-Version: 1.0\r\n"},
      {"MIME-Version: \r\n", "error: Invalid MIMEVersion header", ""},
  };
  for (const Case& c : cases) {
    const KvSipParsedLine parsed = kvSipParseLine(c.line, describeTokenHeader);
    // The input line goes into the message because EXPECT_EQ lets the loop run on after a failure,
    // and the row at fault has to be found.
    EXPECT_EQ(parsed.fields, c.fields) << c.line;
    EXPECT_EQ(parsed.written, c.written) << c.line;
  }
}

// Constructors take their text as it is. Unlike the parser, the Allow constructor does not split
// at commas, so eight method names stay one header and are written on one line.
TEST(KvSipTokenHeaderTest, BuiltHeadersKeepTheirTextsWhole) {
  EXPECT_EQ(kvSipWritten(KvSipAllowHeader("INVITE, ACK, BYE, CANCEL, NOTIFY, INFO, OPTIONS, REFER")),
            "Allow: INVITE, ACK, BYE, CANCEL, NOTIFY, INFO, OPTIONS, REFER\r\n");
  EXPECT_EQ(kvSipWritten(KvSipSupportedHeader("replaces")), "Supported: replaces\r\n");
  // A null q value leaves out the "; q=" part altogether rather than writing an empty one.
  EXPECT_EQ(kvSipWritten(KvSipAcceptLanguageHeader("en", nullptr)), "Accept-Language: en\r\n");
  EXPECT_TRUE(KvSipAcceptEncodingHeader("*").isWildCard());
  EXPECT_FALSE(KvSipAcceptEncodingHeader("identity").isWildCard());
  EXPECT_EQ(kvSipWritten(KvSipEventHeader("refer")), "Event: refer\r\n");
  EXPECT_EQ(kvSipWritten(KvSipContentLengthHeader(120)), "Content-Length: 120\r\n");
  EXPECT_EQ(kvSipWritten(KvSipContentTypeHeader("application", "sdp")), "Content-Type: application/sdp\r\n");
}

TEST(KvSipTokenHeaderTest, MediaTextsAreSplitAtTheFirstSlashOnly) {
  struct Case {
    const char* text;
    std::string type;
    std::string subType;
  };
  // Case is spelled out because a range for cannot deduce the element type from bare braces.
  for (const Case& c : {Case{nullptr, "*", "*"}, Case{"text", "text", "*"}, Case{"text/plain", "text", "plain"},
                        Case{"message/sipfrag;version=2.0", "message", "sipfrag;version=2.0"}}) {
    const KvSipContentTypeHeader type(c.text);
    const KvSipAcceptHeader accept(c.text);
    EXPECT_EQ(kvText(type.getType()) + "/" + kvText(type.getSubType()), c.type + "/" + c.subType);
    EXPECT_EQ(kvText(accept.getMediaRange()), c.type + "/" + c.subType);
    EXPECT_EQ(kvText(type.getMediaType()), c.type + "/" + c.subType);
    // Holds for "message/sipfrag;version=2.0" as well: the version is part of the subtype
    // "sipfrag;version=2.0" and does not become a parameter.
    EXPECT_TRUE(type.getParameters()->empty());
  }
  // The written line is the same as with a real parameter, since the subtype carries the semicolon
  // and the version along.
  EXPECT_EQ(kvSipWritten(KvSipContentTypeHeader("message/sipfrag;version=2.0")),
            "Content-Type: message/sipfrag;version=2.0\r\n");
}

// Pins down the two kinds of clone. The first three classes copy their parameter list, while a
// cloned Event header goes on using the list of its source, so a change on either side shows on
// both.
TEST(KvSipTokenHeaderTest, CopiesOwnTheirParametersButEventsShareThem) {
  KvSipContentDispositionHeader disposition("session");
  disposition.setParameter("handling", "optional");
  // The result of clone is cast back to the concrete class to reach its parameter methods. The
  // copy is held by a handle, while the source lives on the stack.
  KvHandle<KvSipContentDispositionHeader> dispositionCopy(
      static_cast<KvSipContentDispositionHeader*>(disposition.clone()));
  EXPECT_EQ(kvText(dispositionCopy->getParameter("handling")), "optional");
  // The copy must first have the parameter and then lose it without the source noticing. Checking
  // just one of the two would let an empty or a shared list pass.
  dispositionCopy->removeParameter("handling");
  EXPECT_EQ(kvText(disposition.getParameter("handling")), "optional");

  KvSipAcceptHeader accept("application/sdp");
  KvHandle<KvSipAcceptHeader> acceptCopy(static_cast<KvSipAcceptHeader*>(accept.clone()));
  acceptCopy->setParameter("q", "0.1");
  EXPECT_FALSE(accept.isParameterPresent("q"));

  KvSipContentTypeHeader type("text/plain");
  KvHandle<KvSipContentTypeHeader> typeCopy(static_cast<KvSipContentTypeHeader*>(type.clone()));
  typeCopy->setParameter("charset", "utf-8");
  // The written form serves as the check: a shared list would add the charset parameter to it.
  EXPECT_EQ(kvSipWritten(type), "Content-Type: text/plain\r\n");

  KvSipEventHeader event("dialog");
  KvHandle<KvSipEventHeader> eventCopy(static_cast<KvSipEventHeader*>(event.clone()));
  // Sharing works in both directions: the id set through the copy is read from the source, and its
  // removal from the source is seen by the copy. Code that needs a separate parameter list for an
  // Event header cannot rely on clone alone.
  eventCopy->setParameter("id", "3");
  EXPECT_EQ(kvText(event.getParameter("id")), "3");
  event.removeParameter("id");
  EXPECT_FALSE(eventCopy->isParameterPresent("id"));
}
