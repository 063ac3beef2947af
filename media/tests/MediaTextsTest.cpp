// The texts of the media vocabulary and the parsing of configuration texts.
#include <quorvel/MediaDefs>
#include <quorvel/MediaEndpoint>
#include <quorvel/MediaEndpointCallback>
#include <quorvel/ToneDetector>

#include <initializer_list>
#include <sstream>
#include <string>
#include <utility>

#include <gtest/gtest.h>

using namespace Quorvel;

namespace {

// The cases carry plain integers rather than enumerators, so a table can also hold values outside
// the enumeration, such as -1, which the cast turns into an argument for the text function. Texts
// are compared by content, and a failing row prints its number while the remaining rows still run.
template <class Enum>
void expectTexts(const char* (*text)(Enum), std::initializer_list<std::pair<int, const char*>> cases) {
  for (const auto& [value, expected] : cases) EXPECT_STREQ(text(static_cast<Enum>(value)), expected) << value;
}

}  // namespace

TEST(MediaTexts, EnumerationsNameTheirValuesAndQuestionMarksOffTheList) {
  expectTexts(&MediaEndpoint::getDirectionString, {{0, "RX_DIRECTION"},
                                                   {1, "TX_DIRECTION"},
                                                   {2, "RXTX_DIRECTION"},
                                                   {3, "UNDEF_DIRECTION"},
                                                   {4, "???"},
                                                   {-1, "???"}});
  expectTexts(&MediaEndpointCallback::getOpStatusString, {{0, "EPT_OP_OK"}, {1, "EPT_OP_FAILED"}, {2, "???"}});
  // An unknown mode prints as sendonly.
  expectTexts(&Media::getMediaModeString,
              {{0, "sendonly"}, {1, "recvonly"}, {2, "sendrecv"}, {3, "inactive"}, {4, "sendonly"}, {5, "???"}});
  // Checks the first value, the last ones and the neighbours just outside the range: 9 still has a
  // name of its own, while 10 and -1 fall to the question marks. Values 1 to 7 are not covered
  // here.
  expectTexts(&ToneDetector::getToneTypeString, {{0, "SPRINGWARE_CALL_PROGRESS_TONE"},
                                                 {8, "HMP_PRE_CONNECT_REORDER_TONE"},
                                                 {9, "UNDEF_TONE_TYPE"},
                                                 {10, "???"},
                                                 {-1, "???"}});
}

// The row with a trailing blank pins that the whole text must match, with no trimming. Empty and
// null texts end in the same unknown mode as a wrong word.
TEST(MediaTexts, StreamModesParseInAnyCaseAndAnythingElseIsUnknown) {
  const struct {
    const char* text;
    Media::StreamMode expected;
  } cases[] = {
      {"sendonly", Media::SENDONLY_MODE}, {"RecvOnly", Media::RECVONLY_MODE}, {"SENDRECV", Media::SENDRECV_MODE},
      {"inactive", Media::INACTIVE_MODE}, {"bogus", Media::UNKNOWN_MODE},     {"", Media::UNKNOWN_MODE},
      {"sendrecv ", Media::UNKNOWN_MODE}, {nullptr, Media::UNKNOWN_MODE},
  };
  for (const auto& c : cases) EXPECT_EQ(Media::parseMediaMode(c.text), c.expected) << (c.text ? c.text : "null");
  // The table of mode texts above uses a bare 4 for this enumerator, so the number is pinned here.
  // Parsing and printing are therefore no round trip: "bogus" parses to 4, and 4 prints as
  // "sendonly".
  EXPECT_EQ(Media::UNKNOWN_MODE, 4);
}

// Each row goes through the parser and then the stream operator, so several spellings meet in one
// printed name: "HostBased" becomes IN_MEMORY_TRANSPORT and prints as "in-memory".
TEST(MediaTexts, TransportsParseInAnyCaseAndPrintTheirCanonicalNames) {
  const struct {
    const char* text;
    Media::Transport expected;
    const char* printed;
  } cases[] = {
      {"ctbus", Media::CTBUS_TRANSPORT, "ctbus"},          {"In-Memory", Media::IN_MEMORY_TRANSPORT, "in-memory"},
      {"inmemory", Media::IN_MEMORY_TRANSPORT, "in-memory"}, {"host-based", Media::IN_MEMORY_TRANSPORT, "in-memory"},
      {"HostBased", Media::IN_MEMORY_TRANSPORT, "in-memory"}, {"dummy", Media::DUMMY_TRANSPORT, "dummy"},
      {"dummy-rtp", Media::DUMMY_TRANSPORT, "dummy"},      {"", Media::UNDEF_TRANSPORT, "undef"},
      {"rtp", Media::UNDEF_TRANSPORT, "undef"},            {nullptr, Media::UNDEF_TRANSPORT, "undef"},
  };
  for (const auto& c : cases) {
    const Media::Transport transport = Media::parseMediaTransport(c.text);
    EXPECT_EQ(transport, c.expected) << (c.text ? c.text : "null");
    // A new stream for each row, as a shared one would still hold the texts of the earlier rows.
    std::ostringstream os;
    os << transport;
    EXPECT_EQ(os.str(), c.printed);
  }
  std::ostringstream offTheList;
  // Only a cast gets here: unknown text parses to UNDEF_TRANSPORT, which has the printed name
  // "undef".
  offTheList << static_cast<Media::Transport>(7);
  EXPECT_EQ(offTheList.str(), "???");
}
