/*
 * Checks how a SIP name-address, made of a display name, optional brackets and a URI, is read,
 * written and copied. One test reads many texts through two kinds of stream and demands equal
 * results, so the faster path can't drift from the byte loop. The others compare results with
 * fixed texts, or a read into an empty handle with a parse by a default object. Errors are
 * compared as text next to the results, so a changed message fails a test as well.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KvByteByByteStream.h"
#include "KvSipNameAddress.h"
#include "KvTestSupport.h"

namespace {

std::string written(const KvHandle<KvSipNameAddress>& nameAddress) {
  return kvWritten([&](KvOutputStream& out) { out << nameAddress; });
}

// What a read into an empty handle gives (or throws), then the rest of the
// stream and the rest from its mark.
std::string readFrom(KvInputStream& stream) {
  std::string outcome;
  // The outcome is assigned in the last step, so a read that throws leaves it empty until the
  // error text takes its place.
  const std::string error = kvThrown([&] {
    KvHandle<KvSipNameAddress> nameAddress;
    stream >> nameAddress;
    outcome = kvText(nameAddress->getDisplayName()) + "|" + (nameAddress->hasBrackets() ? "1" : "0") + "|" +
              kvText(nameAddress->getURLString()) + "|" + written(nameAddress);
  });
  if (error != "<nothing thrown>") outcome = "error: " + error;
  // Order matters: the first kvRest uses up the stream, and reset() then goes back to the mark.
  // The result thus shows both where the read stopped and where it left the mark.
  outcome += " rest=" + kvRest(stream);
  stream.reset();
  return outcome + " from mark=" + kvRest(stream);
}

}  // namespace

TEST(KvSipNameAddressTest, ANameAddressReadWhereItsBytesLieGivesWhatTheByteLoopGives) {
  // Covers escaped quotes, a bracket inside quotes, a missing closing quote, URIs without
  // brackets, a line break before the bracket and names of over 1000 characters. The explicit
  // length of 11 keeps the text behind the zero byte.
  const std::vector<std::string> inputs = {
      "\"Alice\" <sip:+15551230001@192.0.2.10;user=phone>;tag=1928301774\r\n",
      " \t A  B \t <sip:u@h>",
      "\"a \\\" <b>\" <sip:h>",
      "\"\\\\\" x <sip:h>",
      "\"\" <sip:h>",
      "sip:u@h;tag=1",
      "\"T\" <tel:+1;x=2>;tag=1",
      " <SIP:u@h>",
      "sips:h",
      std::string("N\0m <sip:h>", 11),
      "Desk\r\n<sip:h>",
      "\"open <sip:h>",
      std::string(1030, 'n') + " <sip:h>",
      "\"" + std::string(1030, 'q') + "\" <sip:h>",
  };
  for (const std::string& input : inputs) {
    // The long ones as they are: their changes would test nothing more.
    const std::size_t positions = input.size() < 100 ? 24 : 0;
    for (const std::string& variant : KvByteByByteStream::sChangedTexts(input, "\"\\<>: \t\n\r0", positions)) {
      // Both streams lie over the same array, which is made with an explicit size so that zero
      // bytes survive.
      KvHandle<KvByteArray> bytes = KvByteArray::sCreate(static_cast<unsigned>(variant.size()), variant.data());
      KvHandle<KvInputStream> inPlace(new KvByteArrayInputStream(bytes.get(), 0, 0));
      KvHandle<KvInputStream> byteByByte(new KvByteByByteStream(bytes.get(), 0, 0));
      // An assertion that ends the test, so one difference is not followed by a failure for each
      // later variant.
      ASSERT_EQ(readFrom(*inPlace), readFrom(*byteByByte)) << variant;
    }
  }
}

TEST(KvSipNameAddressTest, TextsGiveDisplayNameBracketsAndURI) {
  struct Case {
    const char* text;
    std::string outcome;  // display name | brackets | URI text | written, or the error
  };
  // Quotes stay part of the display name, while blanks before a plain name are dropped. An escaped
  // quote does not end the name, so the "<b>" behind it is text and not the start of the URI.
  // "Desk" alone is taken for a URI and refused as one; with a line end after it, the URI counts
  // as missing.
  const std::vector<Case> cases = {
      {"\"A B\" <sip:u@h>", "\"A B\"|1|sip:u@h|\"A B\" <sip:u@h>"},
      {"  A B <sip:u@h;transport=tcp>", "A B|1|sip:u@h;transport=tcp|A B <sip:u@h;transport=tcp>"},
      {"<sip:h>", "|1|sip:h|<sip:h>"},
      {"sip:u@h;x=1", "|0|sip:u@h;x=1|sip:u@h;x=1"},
      {"\"a \\\" <b>\" <sip:h>", "\"a \\\" <b>\"|1|sip:h|\"a \\\" <b>\" <sip:h>"},
      {"<tel:+1>", "|1|tel:+1|<tel:+1>"},
      {"\"open", "error: Invalid quote in KvSipNameAddress"},
      {"Desk\r\n", "error: URL not specified"},
      {"Desk", "error: INVALID URI"},
  };
  for (const Case& c : cases) {
    std::string outcome;
    const std::string error = kvThrown([&] {
      KvHandle<KvSipNameAddress> nameAddress(new KvSipNameAddress(c.text));
      outcome = kvText(nameAddress->getDisplayName()) + "|" + (nameAddress->hasBrackets() ? "1" : "0") + "|" +
                kvText(nameAddress->getURLString()) + "|" + written(nameAddress);
    });
    if (error != "<nothing thrown>") outcome = "error: " + error;
    EXPECT_EQ(outcome, c.outcome) << c.text;
  }
  // A text of 1100 characters gets an error of its own, not the "INVALID URI" of the short "Desk".
  EXPECT_EQ(kvThrown([] { KvSipNameAddress(std::string(1100, 'x').c_str()); }), "Invalid SIP Name Address");
}

TEST(KvSipNameAddressTest, BuiltFromPartsWritesBracketsOnlyWithADisplayName) {
  KvHandle<KvURI> url(new KvSipURL("sip:u@h"));
  EXPECT_EQ(written(new KvSipNameAddress("", url)), "sip:u@h");
  EXPECT_EQ(written(new KvSipNameAddress("Desk", url)), "Desk <sip:u@h>");
  // An empty handle can be written too and gives no text.
  EXPECT_EQ(written(KvHandle<KvSipNameAddress>()), "");
}

TEST(KvSipNameAddressTest, AParseClearsTheBracketsAndGetURLGivesOnlySipURLs) {
  KvHandle<KvSipNameAddress> nameAddress(new KvSipNameAddress("<sip:u@h>"));
  KvHandle<KvSipURL> url = nameAddress->getURL();
  ASSERT_FALSE(url.isNil());
  EXPECT_EQ(url.get(), nameAddress->getURI().get());
  // The object is used again on purpose: the brackets of the first text must not survive into one
  // that has none.
  nameAddress->parse("sip:v@h");
  EXPECT_FALSE(nameAddress->hasBrackets());
  nameAddress->parse("<tel:1>");
  // A tel URI is held but is no SIP URL, so getURL() gives an empty handle that callers have to
  // check for.
  EXPECT_TRUE(nameAddress->getURL().isNil());

  KvHandle<KvSipNameAddress> empty;
  KvHandle<KvInputStream> stream = kvStreamOf("<sip:x@h>");
  *stream >> empty;
  ASSERT_FALSE(empty.isNil());
  EXPECT_EQ(written(empty), "<sip:x@h>");
}

// After the copy's parameter and brackets change, the original must still write its old text. The
// copy also shows that cleared brackets stay off even when there is a display name.
TEST(KvSipNameAddressTest, AClonesURIIsItsOwn) {
  KvHandle<KvSipNameAddress> original(new KvSipNameAddress("A <sip:u@h;a=1>"));
  KvHandle<KvSipNameAddress> copy(static_cast<KvSipNameAddress*>(original->clone()));
  copy->getURL()->setParameter("a", "2");
  copy->setBrackets(false);
  EXPECT_EQ(written(original), "A <sip:u@h;a=1>");
  EXPECT_EQ(written(copy), "A sip:u@h;a=2");
}

// Read into an empty handle, a text ends as it does in a default name-address,
// refused or not: a refused one still leaves an empty URI to write.
TEST(KvSipNameAddressTest, ReadIntoAnEmptyHandleEndsAsInADefaultOne) {
  for (const char* text : {"A <sip:u@h;a=1>", "\"open", "Desk\r\n", "Desk", "<sip:u@h", "<sip:@h>"}) {
    KvHandle<KvSipNameAddress> made(new KvSipNameAddress());
    // The default object parses the same text first and sets the standard. The read into the empty
    // handle must then match its error, URI, name and written form.
    const std::string madeError = kvThrown([&] { made->parse(*kvStreamOf(text)); });
    KvHandle<KvSipNameAddress> read;
    const std::string readError = kvThrown([&] { *kvStreamOf(text) >> read; });
    EXPECT_EQ(readError, madeError) << text;
    // These two checks end the test, because the lines after them go through the handles.
    ASSERT_FALSE(read.isNil()) << text;
    ASSERT_FALSE(read->getURI().isNil()) << text;
    EXPECT_EQ(kvText(read->getURLString()), kvText(made->getURLString())) << text;
    EXPECT_EQ(kvText(read->getDisplayName()), kvText(made->getDisplayName())) << text;
    EXPECT_EQ(written(read), written(made)) << text;
  }
}
