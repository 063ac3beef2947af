// The texts of the media vocabulary and the parsing of configuration texts.
#include <quorvel/MediaDefs>
#include <quorvel/MediaEndpoint>
#include <quorvel/MediaEndpointCallback>
#include <quorvel/ToneDetector>

#include <sstream>
#include <string>

#include <gtest/gtest.h>

using namespace Quorvel;

namespace {

template <class Enum>
Enum valueOf(int value) {
  return static_cast<Enum>(value);
}

}  // namespace

TEST(MediaTexts, EnumerationsNameTheirValuesAndQuestionMarksOffTheList) {
  const struct {
    const char* (*text)(int);
    int value;
    const char* expected;
  } cases[] = {
      {[](int v) { return MediaEndpoint::getDirectionString(valueOf<MediaEndpoint::Direction>(v)); }, 0, "RX_DIRECTION"},
      {[](int v) { return MediaEndpoint::getDirectionString(valueOf<MediaEndpoint::Direction>(v)); }, 1, "TX_DIRECTION"},
      {[](int v) { return MediaEndpoint::getDirectionString(valueOf<MediaEndpoint::Direction>(v)); }, 2, "RXTX_DIRECTION"},
      {[](int v) { return MediaEndpoint::getDirectionString(valueOf<MediaEndpoint::Direction>(v)); }, 3, "UNDEF_DIRECTION"},
      {[](int v) { return MediaEndpoint::getDirectionString(valueOf<MediaEndpoint::Direction>(v)); }, 4, "???"},
      {[](int v) { return MediaEndpoint::getDirectionString(valueOf<MediaEndpoint::Direction>(v)); }, -1, "???"},
      {[](int v) { return MediaEndpointCallback::getOpStatusString(valueOf<MediaEndpointCallback::EptOpStatus>(v)); }, 0,
       "EPT_OP_OK"},
      {[](int v) { return MediaEndpointCallback::getOpStatusString(valueOf<MediaEndpointCallback::EptOpStatus>(v)); }, 1,
       "EPT_OP_FAILED"},
      {[](int v) { return MediaEndpointCallback::getOpStatusString(valueOf<MediaEndpointCallback::EptOpStatus>(v)); }, 2,
       "???"},
      {[](int v) { return Media::getMediaModeString(valueOf<Media::StreamMode>(v)); }, 0, "sendonly"},
      {[](int v) { return Media::getMediaModeString(valueOf<Media::StreamMode>(v)); }, 1, "recvonly"},
      {[](int v) { return Media::getMediaModeString(valueOf<Media::StreamMode>(v)); }, 2, "sendrecv"},
      {[](int v) { return Media::getMediaModeString(valueOf<Media::StreamMode>(v)); }, 3, "inactive"},
      // An unknown mode prints as sendonly.
      {[](int v) { return Media::getMediaModeString(valueOf<Media::StreamMode>(v)); }, 4, "sendonly"},
      {[](int v) { return Media::getMediaModeString(valueOf<Media::StreamMode>(v)); }, 5, "???"},
      {[](int v) { return ToneDetector::getToneTypeString(valueOf<ToneDetector::ToneType>(v)); }, 0,
       "SPRINGWARE_CALL_PROGRESS_TONE"},
      {[](int v) { return ToneDetector::getToneTypeString(valueOf<ToneDetector::ToneType>(v)); }, 8,
       "HMP_PRE_CONNECT_REORDER_TONE"},
      {[](int v) { return ToneDetector::getToneTypeString(valueOf<ToneDetector::ToneType>(v)); }, 9, "UNDEF_TONE_TYPE"},
      {[](int v) { return ToneDetector::getToneTypeString(valueOf<ToneDetector::ToneType>(v)); }, 10, "???"},
  };
  for (const auto& c : cases) EXPECT_STREQ(c.text(c.value), c.expected) << c.value;
}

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
  EXPECT_EQ(Media::UNKNOWN_MODE, 4);
}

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
    std::ostringstream os;
    os << transport;
    EXPECT_EQ(os.str(), c.printed);
  }
  std::ostringstream offTheList;
  offTheList << static_cast<Media::Transport>(7);
  EXPECT_EQ(offTheList.str(), "???");
}
