// The audio codings: their names, their parsing and the formats made from
// a configured list.
#include <quorvel/MediaFormat>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quorvel-testing/CapturingAppender.h"

using namespace Quorvel;
using Quorvel::Testing::LogCapture;
using Type = Media::Format::Type;

// Checks how coding names become types and formats, and how types become names again. Single names
// are parsed without regard to case, and lists are parsed by two overloads that differ on a bad
// name: the vector of types keeps what was appended before it, while the vector of formats is left
// as it was. The initFrom test covers the rule behind the second overload, that a type change may
// leave rate and channels alone. Log captures are created just before the calls whose messages
// they check.
TEST(MediaFormat, NamesParseInAnyCaseAndOnlyTheAcceptedOnes) {
  const struct {
    const char* text;
    bool valid;
    Type type;
  } cases[] = {
      {"PCMU", true, Media::Format::pcmu}, {"ulaw", true, Media::Format::pcmu}, {"pcma", true, Media::Format::pcma},
      {"ALAW", true, Media::Format::pcma}, {"g721", true, Media::Format::G721}, {"G722", true, Media::Format::G722},
      {"G723", true, Media::Format::G723}, {"G729", true, Media::Format::G729}, {"GSM", true, Media::Format::gsm},
      // G.726 has a name that is not accepted.
      {"G726", false, {}}, {"g711", false, {}}, {"pcm", false, {}}, {"pcmu ", false, {}}, {"law", false, {}},
      {"", false, {}}, {nullptr, false, {}},
  };
  for (const auto& c : cases) {
    const Fallible<Type> parsed = Media::Format::parseTypeString(c.text);
    ASSERT_EQ(parsed.valid(), c.valid) << (c.text ? c.text : "null");
    // Rejected rows hold {} as their type, which is value 0 and thus the same as pcmu, so it must
    // not be compared.
    if (c.valid) {
      EXPECT_EQ(parsed.getValue(), c.type) << c.text;
    }
  }
}

TEST(MediaFormat, TypeNames) {
  const struct {
    // An int, so that the table can hold 8 and -1, which have no type. Value 5 does have a name,
    // although the parser refuses "G726".
    int type;
    const char* text;
  } cases[] = {{0, "pcmu"}, {1, "pcma"}, {5, "G726"}, {7, "gsm"}, {8, "MediaFormat_???"}, {-1, "MediaFormat_???"}};
  for (const auto& c : cases) EXPECT_STREQ(Media::Format::getTypeString(static_cast<Type>(c.type)), c.text);
}

TEST(MediaFormat, ListsAppendTheirNamesAndNeedAtLeastOne) {
  // Commas and white space both separate, and empty items are skipped: "\tgsm,,ulaw\n" gives gsm
  // and pcmu. A list of separators alone names nothing and fails.
  const struct {
    const char* text;
    bool result;
    // What the call adds even when it fails. Parsing stops at the first bad name, so "pcmu,foo"
    // leaves pcmu behind and "foo,pcmu" adds nothing.
    std::vector<Type> appended;
  } cases[] = {
      {"pcmu, pcma G729 ", true, {Media::Format::pcmu, Media::Format::pcma, Media::Format::G729}},
      {"\tgsm,,ulaw\n", true, {Media::Format::gsm, Media::Format::pcmu}},
      {", ,", false, {}},
      {"", false, {}},
      {"pcmu,foo", false, {Media::Format::pcmu}},
      {"foo,pcmu", false, {}},
  };
  for (const auto& c : cases) {
    std::vector<Type> types = {Media::Format::G723};   // never cleared
    EXPECT_EQ(Media::Format::parseTypeListString(c.text, types), c.result) << c.text;
    std::vector<Type> expected = {Media::Format::G723};
    expected.insert(expected.end(), c.appended.begin(), c.appended.end());
    EXPECT_EQ(types, expected) << c.text;
  }
  const LogCapture capture;
  std::vector<Type> types;
  EXPECT_FALSE(Media::Format::parseTypeListString(nullptr, types));
  // A null list logs a failed assertion and returns false; the process goes on.
  EXPECT_EQ(capture.failedAssertions(),
            std::vector<std::string>{"Assertion failed (in_szTypeList != 0) file=MediaFormat.cpp"});
}

TEST(MediaFormat, InitFromSetsTheG711RateAndKeepsTheOthers) {
  Media::Format format;
  format.initFrom(Media::Format::G729);
  EXPECT_EQ(format.getType(), Media::Format::G729);
  EXPECT_EQ(format.getSamplingRate(), 8000u);
  EXPECT_EQ(format.getNumChannels(), 1u);

  const LogCapture capture("quorvel.media.format");
  format.initFrom(static_cast<Type>(9));
  // The unknown type is stored all the same; the error message is the only sign of it.
  EXPECT_EQ(format.getType(), 9);
  EXPECT_EQ(capture.messages(ERROR), std::vector<std::string>{"invalid media format type : 9"});
  format.initFrom(static_cast<Type>(-2));
  EXPECT_EQ(capture.messages(ERROR).back(), "invalid media format type : -2");
}

TEST(MediaFormat, ListsIntoFormatsResizeAndKeepTheRateOfExistingNonG711Entries) {
  // Rate 16000 and two channels differ from the defaults, so kept values can be told from reset
  // ones.
  std::vector<Media::Format> formats(3, Media::Format(Media::Format::G722, 16000, 2));
  EXPECT_FALSE(Media::Format::parseTypeListString("pcma bogus", formats));
  ASSERT_EQ(formats.size(), 3u);
  // "pcma" was valid and came first, yet entry 0 is untouched.
  EXPECT_EQ(formats[0].getType(), Media::Format::G722);

  ASSERT_TRUE(Media::Format::parseTypeListString("pcma G729", formats));
  ASSERT_EQ(formats.size(), 2u);
  // Entry 0 becomes G.711 and is set to 8000 and one channel; entry 1 takes the type G729 but
  // keeps 16000 and two. The third entry is dropped.
  const struct {
    Type type;
    unsigned rate;
    unsigned channels;
  } expected[] = {{Media::Format::pcma, 8000, 1}, {Media::Format::G729, 16000, 2}};
  for (std::size_t i = 0; i < formats.size(); ++i) {
    EXPECT_EQ(formats[i].getType(), expected[i].type) << i;
    EXPECT_EQ(formats[i].getSamplingRate(), expected[i].rate) << i;
    EXPECT_EQ(formats[i].getNumChannels(), expected[i].channels) << i;
  }

  ASSERT_TRUE(Media::Format::parseTypeListString("gsm alaw gsm", formats));
  ASSERT_EQ(formats.size(), 3u);
  // The new entry is a default format: G.711's rate.
  EXPECT_EQ(formats[2].getType(), Media::Format::gsm);
  EXPECT_EQ(formats[2].getSamplingRate(), 8000u);
}
