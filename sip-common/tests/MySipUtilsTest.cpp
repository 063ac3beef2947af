// The checks of SIP texts: which texts each check takes, and which refusals
// leave an ERROR line.
#include <sstream>

#include <gtest/gtest.h>

#include <quorvel-testing/CapturingAppender.h>

#include "MySipUtils.h"

using Quorvel::MySipUtils;
using Quorvel::Testing::LogCapture;

namespace {

using Check = bool (*)(const char*);

// One row of the table. The text is a borrowed pointer, so what it points to must outlive the row:
// literals do, and a built string has to be static, as overlongTel is. A null text is a legal row.
struct SyntaxCase {
  const char* name;
  Check check;
  const char* text;
  bool accepted;
  // The ERROR lines the check leaves, each matched by its beginning.
  std::vector<std::string> errors;
};

// Used twice: as the beginning an ERROR line must have, and as the mark of the rows whose line
// must go on with the exception's own text.
const std::string kKvException = "Kv Exception occured: ";

std::vector<SyntaxCase> syntaxCases() {
  // The Tel URL parser refuses only a number longer than its work space.
  static const std::string overlongTel = "tel:+" + std::string(1100, '1');
  // A Tel URL that sIsValidUrl accepts still leaves one ERROR line, because the SIP parse is tried
  // first and fails; the From and Contact rows show the same. "+15551234" leaves one line, not
  // two: the Tel check turns down a missing scheme without parsing.
  return {
      {"server URI with host and port", MySipUtils::sIsValidServerURI, "sip:10.0.0.5:5070", true, {}},
      {"server URI with lr", MySipUtils::sIsValidServerURI, "sip:10.0.0.5:5070;lr", false, {}},
      {"server URI with a user", MySipUtils::sIsValidServerURI, "sip:proxy@10.0.0.5:5070", false, {}},
      {"server URI with a password", MySipUtils::sIsValidServerURI, "sip:proxy:secret@10.0.0.5", false, {}},
      {"server URI with a header", MySipUtils::sIsValidServerURI, "sip:10.0.0.5:5070?Subject=x", false, {}},
      {"server URI unreadable", MySipUtils::sIsValidServerURI, "sip:", false, {kKvException}},
      {"SIP URL", MySipUtils::sIsValidSipUrl, "sip:bob@example.com;transport=tcp", true, {}},
      {"SIP URL unreadable", MySipUtils::sIsValidSipUrl, "bob at example", false, {kKvException}},
      {"Tel URL", MySipUtils::sIsValidTelUrl, "tel:+15551234", true, {}},
      {"Tel URL without the scheme is not parsed", MySipUtils::sIsValidTelUrl, "+15551234", false, {}},
      {"Tel URL unreadable", MySipUtils::sIsValidTelUrl, overlongTel.c_str(), false, {kKvException}},
      {"URL falls back to Tel", MySipUtils::sIsValidUrl, "tel:+15551234", true, {kKvException}},
      {"URL neither SIP nor Tel", MySipUtils::sIsValidUrl, "+15551234", false, {kKvException}},
      {"request URI", MySipUtils::sIsValidRequestURI, "sip:bob@10.0.0.5", true, {}},
      {"request URI with a header",
       MySipUtils::sIsValidRequestURI,
       "sip:bob@10.0.0.5?Subject=x",
       false,
       {"--> sip:bob@10.0.0.5?Subject=x <-- is NOT a valid request uri  because it has headers"}},
      {"To with a display name", MySipUtils::sIsValidToHeader, "\"Bob\" <sip:bob@10.0.0.5>", true, {}},
      {"From with a Tel URL", MySipUtils::sIsValidFromHeader, "<tel:+15551234>", true, {kKvException}},
      {"Contact with a Tel URL", MySipUtils::sIsValidContact, "<tel:+15551234>", true, {kKvException}},
      {"Contact unreadable", MySipUtils::sIsValidContact, "<sip:>", false, {kKvException}},
      {"To of another scheme", MySipUtils::sIsValidToHeader, "<mailto:bob@example.com>", false, {kKvException}},
      {"null text", MySipUtils::sIsValidSipUrl, nullptr, false, {}},
  };
}

TEST(MySipUtils, ChecksTakeTheTextsOfTheirKindAndLogParseErrors) {
  for (const SyntaxCase& c : syntaxCases()) {
    // A fresh capture per row keeps one row's lines out of the next row's count.
    LogCapture log("quorvel.voip.MySipUtils", Quorvel::ERROR);
    EXPECT_EQ(c.accepted, c.check(c.text)) << c.name;
    const std::vector<std::string> errors = log.messages(Quorvel::ERROR);
    // The sizes must agree before the loop indexes c.errors by i. A mismatch ends the whole test,
    // so the rows after it are not tried.
    ASSERT_EQ(c.errors.size(), errors.size()) << c.name << (errors.empty() ? "" : ": " + errors.front());
    for (std::size_t i = 0; i < errors.size(); ++i) {
      // With position 0, rfind can match at the start and nowhere else: 0 means the line begins
      // with the expected text.
      EXPECT_EQ(0u, errors[i].rfind(c.errors[i], 0)) << c.name << ": " << errors[i];
      // The exception's own text follows the fixed words.
      if (c.errors[i] == kKvException) EXPECT_GT(errors[i].size(), kKvException.size()) << c.name;
    }
  }
}

TEST(MySipUtils, ChecksAreTracedUnderTheirOwnNames) {
  LogCapture log("quorvel.voip.MySipUtils", Quorvel::TRACE);
  // One accepted SIP address has to pass through the four nested checks named below, so a single
  // call is enough to look for their lines.
  MySipUtils::sIsValidContact("<sip:bob@10.0.0.5>");
  const std::vector<std::string> lines = log.messages(Quorvel::TRACE);
  for (const char* scope : {"MySipUtils::sIsValidContact", "MySipUtils::sIsValidNameAddress",
                            "MySipUtils::sIsValidUrl", "MySipUtils::sIsValidSipUrl"}) {
    EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), std::string("entering ") + scope)) << scope;
    EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), std::string("exiting ") + scope)) << scope;
  }
}

TEST(MySipUtils, BodiesAreWrittenByteForByte) {
  // The explicit length keeps the zero byte in the middle; without it the string would end after
  // the 5 bytes "v=0\r\n". The 11 bytes are the 10 written ones and the literal's closing zero.
  const std::string body("v=0\r\n\0o=x\n", 11);
  std::ostringstream out;
  MySipUtils::serializeSipMsgBody(out, body.data(), static_cast<unsigned>(body.size()));
  EXPECT_EQ(body, out.str());
}

}  // namespace
