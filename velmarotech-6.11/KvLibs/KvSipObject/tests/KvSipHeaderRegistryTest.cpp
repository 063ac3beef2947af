/*
 * Checks that the header factory picks the right class for each field name in a table, whatever
 * the case of the name. Each row becomes one test: madeBy builds a header line from a name and the
 * row's value, parses it and reports the resulting kind and class as one text, which is compared
 * with the same text made from the row. Full names are tried as listed and in upper case, and so
 * are compact names where a row has one. An exception is turned into text as well, so a rejected
 * value shows up as a failed comparison.
 */
#include <string>

#include <gtest/gtest.h>

#include "KvSipHeader.h"
#include "KvTestSupport.h"

namespace {

// Every registered name, its compact form, its kind and class, and a value
// that the class reads.
struct RegistryRow {
  const char* name;
  // Null when the header has no compact form; the test then skips the compact checks.
  const char* compact;
  HeaderID id;
  const char* className;
  // Just the text after the colon, without CRLF, which madeBy adds. It has to be valid for the
  // class, because parsing happens while the header is made.
  const char* value;
};

// Some names begin with another row's whole name, such as Accept and Accept-Encoding or Session
// and Session-Expires, so a lookup that matched prefixes would fail here. Names must also stay
// distinct once their hyphens are removed, as they become test names.
const RegistryRow kRegistry[] = {
    {"Via", "v", VIA_HEADER, "KvSipViaHeader", "SIP/2.0/UDP h.example.com;branch=z9hG4bK1"},
    {"From", "f", FROM_HEADER, "KvSipFromHeader", "<sip:a@b>;tag=1"},
    {"To", "t", TO_HEADER, "KvSipToHeader", "<sip:a@b>"},
    {"CSeq", nullptr, CSEQ_HEADER, "KvSipCSeqHeader", "1 INVITE"},
    {"Call-ID", "i", CALL_ID_HEADER, "KvSipCallIdHeader", "x@y"},
    {"Content-Length", "l", CONTENT_LENGTH_HEADER, "KvSipContentLengthHeader", "0"},
    {"Accept-Encoding", nullptr, ACCEPT_ENCODING_HEADER, "KvSipAcceptEncodingHeader", "gzip"},
    {"Accept", nullptr, ACCEPT_HEADER, "KvSipAcceptHeader", "application/sdp"},
    {"Accept-Language", nullptr, ACCEPT_LANGUAGE_HEADER, "KvSipAcceptLanguageHeader", "en"},
    {"Alert-Info", nullptr, ALERT_INFO_HEADER, "KvSipAlertInfoHeader", "<http://x.example.com/ring>"},
    {"Allow", nullptr, ALLOW_HEADER, "KvSipAllowHeader", "INVITE"},
    {"Allow-Events", nullptr, ALLOW_EVENTS_HEADER, "KvSipAllowEventsHeader", "refer"},
    {"Authentication-Info", nullptr, AUTHENTICATION_INFO_HEADER, "KvSipAuthenticationInfoHeader", "nextnonce=\"abc\""},
    {"Authorization", nullptr, AUTHORIZATION_HEADER, "KvSipAuthorizationHeader",
     "Digest username=\"a\", realm=\"b\", nonce=\"c\", uri=\"sip:b\", response=\"d\""},
    {"CC-Diversion", nullptr, CC_DIVERSION_HEADER, "KvSipCCDiversionHeader", "<sip:a@b>"},
    {"Contact", "m", CONTACT_HEADER, "KvSipContactHeader", "<sip:a@b>"},
    {"Content-Disposition", nullptr, CONTENT_DISPOSITION_HEADER, "KvSipContentDispositionHeader", "session"},
    {"Content-Encoding", "e", CONTENT_ENCODING_HEADER, "KvSipContentEncodingHeader", "gzip"},
    {"Content-Type", "c", CONTENT_TYPE_HEADER, "KvSipContentTypeHeader", "application/sdp"},
    {"Date", nullptr, DATE_HEADER, "KvSipDateHeader", "Sat, 13 Nov 2010 23:29:00 GMT"},
    {"Error-Info", nullptr, ERROR_INFO_HEADER, "KvSipErrorInfoHeader", "<sip:e@x>"},
    {"Event", nullptr, EVENT_HEADER, "KvSipEventHeader", "refer"},
    {"Expires", nullptr, EXPIRES_HEADER, "KvSipExpiresHeader", "60"},
    {"In-Reply-To", nullptr, IN_REPLY_TO_HEADER, "KvSipInReplyToHeader", "70710@saturn.example.com"},
    {"Max-Forwards", nullptr, MAX_FORWARDS_HEADER, "KvSipMaxForwardsHeader", "70"},
    {"MIME-Version", nullptr, MIME_VERSION_HEADER, "KvSipMIMEVersionHeader", "1.0"},
    {"Min-Expires", nullptr, MIN_EXPIRES_HEADER, "KvSipMinExpiresHeader", "60"},
    {"Min-SE", nullptr, MIN_SE_HEADER, "KvSipMinSEHeader", "90"},
    {"Organization", nullptr, ORGANIZATION_HEADER, "KvSipOrganizationHeader", "Example"},
    {"Priority", nullptr, PRIORITY_HEADER, "KvSipPriorityHeader", "urgent"},
    {"Proxy-Authenticate", nullptr, PROXY_AUTHENTICATE_HEADER, "KvSipProxyAuthenticateHeader",
     "Digest realm=\"b\", nonce=\"c\""},
    {"Proxy-Authorization", nullptr, PROXY_AUTHORIZATION_HEADER, "KvSipProxyAuthorizationHeader",
     "Digest username=\"a\", realm=\"b\", nonce=\"c\", uri=\"sip:b\", response=\"d\""},
    {"Proxy-Require", nullptr, PROXY_REQUIRE_HEADER, "KvSipProxyRequireHeader", "foo"},
    {"RAck", nullptr, RACK_HEADER, "KvSipRAckHeader", "1 1 INVITE"},
    {"RSeq", nullptr, RSEQ_HEADER, "KvSipRSeqHeader", "1"},
    {"Record-Route", nullptr, RECORD_ROUTE_HEADER, "KvSipRecordRouteHeader", "<sip:p@x;lr>"},
    {"Refer-To", nullptr, REFER_TO_HEADER, "KvSipReferToHeader", "<sip:c@d>"},
    {"Referred-By", nullptr, REFERRED_BY_HEADER, "KvSipReferredByHeader", "<sip:a@b>"},
    {"Replaces", nullptr, REPLACES_HEADER, "KvSipReplacesHeader", "abc;to-tag=1;from-tag=2"},
    {"Require", nullptr, REQUIRE_HEADER, "KvSipRequireHeader", "100rel"},
    {"Response-Key", nullptr, RESPONSE_KEY_HEADER, "KvSipResponseKeyHeader", "Digest"},
    {"Retry-After", nullptr, RETRY_AFTER_HEADER, "KvSipRetryAfterHeader", "60"},
    {"Route", nullptr, ROUTE_HEADER, "KvSipRouteHeader", "<sip:p@x;lr>"},
    {"Server", nullptr, SERVER_HEADER, "KvSipServerHeader", "test"},
    {"Session-Expires", "x", SESSION_EXPIRES_HEADER, "KvSipSessionExpiresHeader", "1800"},
    {"Session", nullptr, SESSION_HEADER, "KvSipSessionHeader", "media"},
    {"Subject", "s", SUBJECT_HEADER, "KvSipSubjectHeader", "hi"},
    {"Supported", "k", SUPPORTED_HEADER, "KvSipSupportedHeader", "timer"},
    {"Timestamp", nullptr, TIMESTAMP_HEADER, "KvSipTimestampHeader", "54"},
    {"Unsupported", nullptr, UNSUPPORTED_HEADER, "KvSipUnsupportedHeader", "foo"},
    {"User-Agent", nullptr, USER_AGENT_HEADER, "KvSipUserAgentHeader", "test"},
    {"WWW-Authenticate", nullptr, WWW_AUTHENTICATE_HEADER, "KvSipWWWAuthenticateHeader",
     "Digest realm=\"b\", nonce=\"c\""},
    {"Warning", nullptr, WARNING_HEADER, "KvSipWarningHeader", "370 h.example.com \"text\""},
    // Has a class, but is not registered.
    {"Call-Info", nullptr, UNKNOWN_HEADER, "KvSipUnknownHeader", "<http://x.example.com/i>"},
};

// "<id> <class>" of the header that the line makes.
std::string madeBy(const std::string& name, const char* value) {
  // For example, the name CSeq and the value 1 INVITE give the line "CSeq: 1 INVITE" followed by
  // CRLF.
  KvHandle<KvByteArrayInputStream> stream = kvStreamOf(name + ": " + value + "\r\n");
  try {
    KvHandle<KvSipHeader> header = KvSipHeader::sConstructFrom(*stream);
    // The id is compared as a number in text form, so a failure shows both the kind and the class
    // that were made.
    return std::to_string(header->getHeaderID()) + " " + header->getClassName();
  } catch (KvHandle<KvException>& exception) {
    // The library throws its exceptions as handles, hence the catch by handle. The message takes
    // the place of the id and class, so the failed comparison tells why the value was refused.
    return std::string("thrown: ") + exception->getExceptionMessage();
  }
}

std::string upper(std::string text) {
  // The cast to unsigned char is needed because std::toupper is undefined for negative values,
  // which a plain char may hold. The text is a copy, so the table is not changed.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Needs no state of its own; it only ties the tests to the row type that GetParam returns.
class KvSipHeaderRegistryTest : public testing::TestWithParam<RegistryRow> {};

TEST_P(KvSipHeaderRegistryTest, NamesInAnyCaseMakeTheirClass) {
  const RegistryRow& row = GetParam();
  // Built in the same form as madeBy's result, id, space and class name, so the two can be
  // compared directly.
  const std::string expected = std::to_string(row.id) + " " + row.className;
  EXPECT_EQ(madeBy(row.name, row.value), expected);
  // Names such as Call-ID and CSeq mix cases, so CALL-ID and CSEQ must find the same entry.
  EXPECT_EQ(madeBy(upper(row.name), row.value), expected);
  // The check must come before the calls, as making a std::string from a null pointer is
  // undefined.
  if (row.compact != nullptr) {
    EXPECT_EQ(madeBy(row.compact, row.value), expected);
    EXPECT_EQ(madeBy(upper(row.compact), row.value), expected);
  }
}

// Makes one test per row, so a failure names the header concerned and does not hide the other
// rows.
INSTANTIATE_TEST_SUITE_P(Table, KvSipHeaderRegistryTest, testing::ValuesIn(kRegistry),
                         [](const testing::TestParamInfo<RegistryRow>& info) {
                           std::string name = info.param.name;
                           // GoogleTest does not accept hyphens in parameter names, so
                           // Content-Length becomes ContentLength. The names must be unique within
                           // the suite, too.
                           std::erase(name, '-');
                           return name;
                         });

}  // namespace
