/*
 * Pins how the address-carrying SIP headers are read, changed, copied and written back. A header
 * is built from a received line, a bare value or ready-made parts, and its fields or serialized
 * text must match exactly. describe turns a header into one comparable line, so a single table can
 * hold rows for different classes. Later tests change a clone and then write the original, which
 * would show state the two still share.
 */
#include <cctype>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KvSipContactHeader.h"
#include "KvSipFromHeader.h"
#include "KvSipRecordRouteHeader.h"
#include "KvSipReferToHeader.h"
#include "KvSipReferredByHeader.h"
#include "KvSipReplacesHeader.h"
#include "KvSipRouteHeader.h"
#include "KvSipToHeader.h"
#include "KvTestSupport.h"

namespace {

std::string written(const KvSipHeader& header) {
  return kvWritten([&](KvOutputStream& out) { header.serialize(out); });
}

std::string urlText(const KvHandle<KvSipURL>& url) { return url.isNil() ? "<none>" : kvText(url->getString()); }

// What a header holds, in one line, by class.
std::string describe(const KvSipHeader& header) {
  std::string text = std::to_string(header.getHeaderID()) + " ";
  if (const auto* address = dynamic_cast<const KvSipAddressHeader*>(&header)) {
    // A wildcard Contact has to be caught before the shared address line below, which reads a URL:
    // "*" gives "18 * params=" with no name or url part.
    const auto* contact = dynamic_cast<const KvSipContactHeader*>(&header);
    if (contact != nullptr && contact->isWildCard()) return text + "* params=" + kvText(address->getParameters()->getString());
    return text + "name=" + kvText(address->getDisplayName()) +
           " url=" + urlText(address->getNameAddress()->getURL()) +
           " params=" + kvText(address->getParameters()->getString());
  }
  if (const auto* route = dynamic_cast<const KvSipRoutingHeader*>(&header)) return text + "url=" + urlText(route->getURL());
  if (const auto* referTo = dynamic_cast<const KvSipReferToHeader*>(&header)) {
    return text + "url=" + urlText(referTo->getURL()) + " headers=" +
           (referTo->getURL().isNil() ? "" : kvText(referTo->getURL()->getHeaders()->getString()));
  }
  if (const auto* replaces = dynamic_cast<const KvSipReplacesHeader*>(&header)) {
    return text + "call-id=" + kvText(replaces->getCallID()) + " from=" + kvText(replaces->getFromTag()) +
           " to=" + kvText(replaces->getToTag());
  }
  return text;
}

}  // namespace

// The fields text describes the first header of a line, while the written text covers the whole
// list: the Contact row with two values expects only a@h1 and q=0.5 as fields, but two separate
// Contact lines as output.
TEST(KvSipAddressHeaderTest, ValuesGiveTheirFieldsAndWrittenForms) {
  struct Case {
    std::string line;
    std::string fields;   // or "error: <text>"
    std::string written;  // every header of the line
  };
  // The rows hold several rules. Parameters come out last first: ttl=1;tag=x;m=1;maddrx=2 is
  // written maddrx=2;m=1;tag=x;ttl=1, while URL headers after "?" keep their order. From and To
  // drop transport, maddr and ttl from a bracketed URL, but the Contact row keeps its
  // transport=tcp. Without brackets, what follows the first ";" belongs to the header in To, yet
  // Refer-To keeps ;method=INVITE in the URL. The short names f, t and m are written back as they
  // came.
  const std::vector<Case> cases = {
      {"From: \"A B\" <sip:u@h>;tag=9\r\n", "2 name=\"A B\" url=sip:u@h params=tag=9", "From: \"A B\" <sip:u@h>;tag=9\r\n"},
      {"m: A B <sip:u@h;transport=tcp>;expires=60\r\n",
       "18 name=A B url=sip:u@h;transport=tcp params=expires=60", "m: A B <sip:u@h;transport=tcp>;expires=60\r\n"},
      {"To: sip:u@h;tag=9\r\n", "3 name= url=sip:u@h params=tag=9", "To: sip:u@h;tag=9\r\n"},
      {"f: <sip:u@h;maddr=x;transport=tcp;ttl=2;user=phone?a=b>\r\n", "2 name= url=sip:u@h;user=phone params=",
       "f: <sip:u@h;user=phone>\r\n"},
      // Their names in any letter case.
      {"t: <sip:u@h;TTL=2;lr;Maddr=x>;tag=1\r\n", "3 name= url=sip:u@h;lr params=tag=1", "t: <sip:u@h;lr>;tag=1\r\n"},
      // Names that only start like them stay; of two of one name, the later goes.
      {"t: <sip:u@h;ttl=1;Ttl=2;tag=x;m=1;maddrx=2;TRANSPORT=udp>;tag=1\r\n",
       "3 name= url=sip:u@h;maddrx=2;m=1;tag=x;ttl=1 params=tag=1", "t: <sip:u@h;maddrx=2;m=1;tag=x;ttl=1>;tag=1\r\n"},
      {"To: <sip:u@h?a=b>\r\n", "3 name= url=sip:u@h?a=b params=", "To: <sip:u@h?a=b>\r\n"},
      // URL headers keep their escapes, joined by "&".
      {"Contact: <sip:user@example.com?Route=%3Csip:sip.example.com%3E>\r\n",
       "18 name= url=sip:user@example.com?Route=%3Csip:sip.example.com%3E params=",
       "Contact: <sip:user@example.com?Route=%3Csip:sip.example.com%3E>\r\n"},
      {"m: <sip:u@h?Subject=a%20b&Priority=urgent>;q=1\r\n", "18 name= url=sip:u@h?Subject=a%20b&Priority=urgent params=q=1",
       "m: <sip:u@h?Subject=a%20b&Priority=urgent>;q=1\r\n"},
      {"Contact:  *\r\n", "18 * params=", "Contact: *\r\n"},
      {"Contact: <sip:a@h1>;q=0.5, <sip:b@h2>\r\n", "18 name= url=sip:a@h1 params=q=0.5",
       "Contact: <sip:a@h1>;q=0.5\r\nContact: <sip:b@h2>\r\n"},
      {"From: Desk\r\n", "error: URL not specified", ""},
      // A parameter without a name could not be written back as read.
      {"To: <sip:a@b>=2gta;\r\n", "error: Invalid To header", ""},
      {"Contact: <sip:a@h>;q=1;\r\n", "error: Invalid Contact header", ""},
      {"Route: <sip:p;lr>\r\n", "47 url=sip:p;lr", "Route: <sip:p;lr>\r\n"},
      {"Record-Route: sip:p\r\n", "40 url=sip:p", "Record-Route: sip:p\r\n"},
      {"Route: garbage<\r\n", "error: Invalid Name-Address in KvSipRouteHeader", ""},
      {"Record-Route: \"x\r\n", "error: Invalid Name-Address in KvSipRecordRouteHeader", ""},
      {"Refer-To: <sip:b@h?Replaces=abc%3Bto-tag%3D1%3Bfrom-tag%3D2>\r\n",
       "41 url=sip:b@h?Replaces=abc%3Bto-tag%3D1%3Bfrom-tag%3D2 headers=Replaces=abc%3Bto-tag%3D1%3Bfrom-tag%3D2",
       "Refer-To: sip:b@h?Replaces=abc%3Bto-tag%3D1%3Bfrom-tag%3D2\r\n"},
      {"Refer-To: sip:b@h;method=INVITE\r\n", "41 url=sip:b@h;method=INVITE headers=", "Refer-To: sip:b@h;method=INVITE\r\n"},
      {"Referred-By: <sip:r@h>;cid=1\r\n", "42 name= url=sip:r@h params=cid=1", "Referred-By: <sip:r@h>;cid=1\r\n"},
      {"CC-Diversion: <sip:d@h>;reason=busy\r\n", "17 name= url=sip:d@h params=reason=busy",
       "CC-Diversion: <sip:d@h>;reason=busy\r\n"},
      {"Replaces: abc;to-tag=1;from-tag=2;early-only\r\n", "43 call-id=abc from=2 to=1",
       "Replaces: abc;early-only;from-tag=2;to-tag=1\r\n"},
      {"Replaces: abc;from-tag=2\r\n", "error: SIP Replaces header must contain a to-tag", ""},
      {"Replaces: abc;to-tag=1\r\n", "error: SIP Replaces header must contain a from-tag", ""},
      {"Replaces:  ;to-tag=1\r\n", "error: SIP Replaces header must contain a callid", ""},
  };
  for (const Case& c : cases) {
    KvHandle<KvByteArrayInputStream> stream = kvStreamOf(c.line);
    // Both texts stay outside the lambda so that a throw leaves them empty, as the error rows
    // expect of the written form; the thrown message then takes the place of the fields.
    std::string fields;
    std::string text;
    const std::string error = kvThrown([&] {
      KvHandle<KvSipHeader> header = KvSipHeader::sConstructFrom(*stream);
      fields = describe(*header);
      text = written(*header);
    });
    if (error != "<nothing thrown>") fields = "error: " + error;
    EXPECT_EQ(fields, c.fields) << c.line;
    EXPECT_EQ(text, c.written) << c.line;
  }
}

// The text constructors take a value without a header name or line end. In From the unbracketed
// URL ends at the first ";", so transport=tcp becomes a header parameter beside the tag, listed
// last first.
TEST(KvSipAddressHeaderTest, TextConstructorsReadBareValues) {
  const KvSipFromHeader from("sip:u@h;transport=tcp;tag=9");
  EXPECT_EQ(describe(from), "2 name= url=sip:u@h params=tag=9;transport=tcp");
  EXPECT_EQ(kvThrown([] { KvSipFromHeader("Desk"); }), "INVALID URI");
  // Unbracketed, the URL ends at the first ";", as in a received Route.
  EXPECT_EQ(written(KvSipRouteHeader("sip:p;lr")), "Route: <sip:p>\r\n");
  EXPECT_EQ(written(KvSipRecordRouteHeader("sip:p")), "Record-Route: <sip:p>\r\n");
  EXPECT_EQ(written(KvSipReplacesHeader("c", "f", "t")), "Replaces: c;to-tag=t;from-tag=f\r\n");
  // A null tag is left out altogether rather than written as an empty from-tag.
  EXPECT_EQ(written(KvSipReplacesHeader("c", nullptr, "t")), "Replaces: c;to-tag=t\r\n");
}

// A header read without parameters must still hand out a list that is really its own: a value set
// through the returned handle has to show up in getTag and in the written text.
TEST(KvSipAddressHeaderTest, AHeaderWithoutParametersGivesAListThatReachesIt) {
  KvSipToHeader to("<sip:u@h>");
  EXPECT_FALSE(to.isTagPresent());
  EXPECT_EQ(kvText(to.getTag()), "");
  to.removeParameter("tag");
  // The clone is made before the list is first asked for, so the tag set later through the
  // original's handle must not reach it.
  KvHandle<KvSipToHeader> copy(static_cast<KvSipToHeader*>(to.clone()));
  const KvHandle<KvParameters> parameters = to.getParameters();
  EXPECT_EQ(parameters.get(), to.getParameters().get());
  parameters->setValue("tag", "5");
  EXPECT_EQ(kvText(to.getTag()), "5");
  EXPECT_EQ(written(to), "To: <sip:u@h>;tag=5\r\n");
  EXPECT_EQ(written(*copy), "To: <sip:u@h>\r\n");
  EXPECT_FALSE(copy->isTagPresent());
}

// Setting a tag puts the URL in brackets, so that ";tag=7" cannot be taken for a part of the URL;
// an empty or null tag changes nothing, brackets included.
TEST(KvSipAddressHeaderTest, TagsAndContactSettersForceBrackets) {
  KvSipToHeader to("sip:u@h");
  to.setTag("");
  to.setTag(nullptr);
  EXPECT_FALSE(to.isTagPresent());
  EXPECT_EQ(written(to), "To: sip:u@h\r\n");
  to.setTag("7");
  EXPECT_EQ(kvText(to.getTag()), "7");
  EXPECT_EQ(written(to), "To: <sip:u@h>;tag=7\r\n");
  EXPECT_EQ(kvText(to.getURL()), "sip:u@h");

  KvHandle<KvURI> url(new KvSipURL("sip:u@h"));
  KvSipContactHeader contact(KvHandle<KvSipNameAddress>(new KvSipNameAddress("", url)));
  // The general setter leaves the brackets as they are; setExpires below adds them.
  contact.setParameter("x", "1");
  EXPECT_EQ(written(contact), "Contact: sip:u@h;x=1\r\n");
  contact.removeParameter("x");
  contact.setExpires("3600");
  EXPECT_EQ(written(contact), "Contact: <sip:u@h>;expires=3600\r\n");
  contact.setQValue("0.5");
  contact.removeExpires();
  EXPECT_EQ(kvText(contact.getQValue()), "0.5");
  EXPECT_EQ(written(contact), "Contact: <sip:u@h>;q=0.5\r\n");
}

// Headers built from handles keep copies of what they are given, so a caller can go on changing
// its own URL, parameters and name-address.
TEST(KvSipAddressHeaderTest, BuiltFromPartsTheHeadersCheckAndCopy) {
  KvHandle<KvParameters> parameters(new KvParameters);
  parameters->setValue("tag", "1");
  KvHandle<KvSipURL> url(new KvSipURL("sip:u@h;maddr=m"));
  const KvSipFromHeader from(url, parameters);
  EXPECT_EQ(written(from), "From: sip:u@h;tag=1\r\n");
  // Changed after the header was built, which must still say 1. The caller's URL keeps its maddr
  // too, although the From was written without it.
  parameters->setValue("tag", "2");
  EXPECT_EQ(kvText(from.getTag()), "1");
  EXPECT_EQ(kvText(url->getString()), "sip:u@h;maddr=m");

  KvHandle<KvSipNameAddress> nameAddress(new KvSipNameAddress("sip:p"));
  const KvSipRouteHeader route(nameAddress);
  EXPECT_EQ(written(route), "Route: <sip:p>\r\n");
  EXPECT_FALSE(nameAddress->hasBrackets());
}

// Each clone is changed and then its original written: had the two shared a URL or a parameter
// list, the change would show in the original's text.
TEST(KvSipAddressHeaderTest, CopiesShareNothingButReferredBysNameAddress) {
  KvSipContactHeader contact("<sip:u@h;a=1>;q=1");
  KvHandle<KvSipContactHeader> contactCopy(static_cast<KvSipContactHeader*>(contact.clone()));
  contactCopy->getURL()->setParameter("a", "2");
  contactCopy->setQValue("0");
  EXPECT_EQ(written(contact), "Contact: <sip:u@h;a=1>;q=1\r\n");

  KvSipReferToHeader referTo("sip:b@h");
  KvHandle<KvSipReferToHeader> referToCopy(static_cast<KvSipReferToHeader*>(referTo.clone()));
  referToCopy->getURL()->setParameter("x", "1");
  EXPECT_EQ(written(referTo), "Refer-To: sip:b@h\r\n");

  KvSipReplacesHeader replaces("c", "f", "t");
  KvHandle<KvSipReplacesHeader> replacesCopy(static_cast<KvSipReplacesHeader*>(replaces.clone()));
  replacesCopy->setToTag("9");
  replacesCopy->setCallID("d");
  EXPECT_EQ(written(replaces), "Replaces: c;to-tag=t;from-tag=f\r\n");

  KvSipRouteHeader route("<sip:p>");
  KvHandle<KvSipRouteHeader> routeCopy(static_cast<KvSipRouteHeader*>(route.clone()));
  routeCopy->getURL()->setParameter("lr", "");
  EXPECT_EQ(written(route), "Route: <sip:p>\r\n");

  KvHandle<KvSipNameAddress> shared(new KvSipNameAddress("<sip:r@h>"));
  KvSipReferredByHeader referredBy(shared, KvHandle<KvParameters>());
  KvHandle<KvSipReferredByHeader> referredByCopy(static_cast<KvSipReferredByHeader*>(referredBy.clone()));
  // Referred-By is the exception: original, clone and caller hold one name-address, so a change
  // made to it through one shows in the others. The parameters are still separate, as the cid set
  // on the clone shows.
  EXPECT_EQ(referredByCopy->getNameAddress().get(), shared.get());
  referredByCopy->setParameter("cid", "1");
  EXPECT_EQ(written(referredBy), "Referred-By: <sip:r@h>\r\n");

  // Both handles may be null: getURL then gives a nil handle, and the header writes its name with
  // an empty value.
  const KvSipReferredByHeader none{KvHandle<KvSipNameAddress>(), KvHandle<KvParameters>()};
  EXPECT_TRUE(none.getURL().isNil());
  EXPECT_EQ(written(none), "Referred-By: \r\n");
}

TEST(KvSipAddressHeaderTest, RegisteredNamesInAnyCaseGiveTheirClasses) {
  struct Case {
    const char* name;
    int headerID;
  };
  const std::vector<Case> cases = {{"From", 2},        {"f", 2},           {"To", 3},        {"t", 3},
                                   {"Contact", 18},    {"m", 18},          {"CC-Diversion", 17},
                                   {"Record-Route", 40}, {"Refer-To", 41}, {"Referred-By", 42},
                                   {"Replaces", 43},   {"Route", 47},      {"Call-Info", 55}};
  for (const Case& c : cases) {
    for (bool upper : {false, true}) {
      std::string name = c.name;
      for (char& letter : name) letter = static_cast<char>(upper ? std::toupper(letter) : std::tolower(letter));
      // One value has to suit every class in the table: the address headers need a URL, and
      // Replaces needs a call-id and both tags, so there "<sip:a@h>" serves as the call-id.
      KvHandle<KvByteArrayInputStream> stream = kvStreamOf(name + ": <sip:a@h>;to-tag=1;from-tag=2\r\n");
      KvHandle<KvSipHeader> header = KvSipHeader::sConstructFrom(*stream);
      EXPECT_EQ(header->getHeaderID(), c.headerID) << name;
      // getToken keeps the spelling of the line, "FROM" or "from", not the registered one.
      EXPECT_EQ(std::string(header->getToken()), name);
    }
  }
}
