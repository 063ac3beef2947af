/*
 * Checks how a buffered byte stream is cut into SIP messages, and how the stream beneath handles
 * marks, growth and skipping. The framing tests hand text to kvFrame, with a list of cut sizes or
 * an empty one, and compare the messages that come out and the refused flag. They go from fixed
 * edge cases through size limits to a long random stream. The stream tests drive
 * KvBufferedInputStream directly and look at its buffer length, the bytes read and the exceptions
 * thrown.
 */
#include <gtest/gtest.h>

#include <random>

#include "KvBufferedInputStream.h"
#include "KvByteArrayInputStream.h"
#include "KvFramingSupport.h"
#include "KvTestSupport.h"

namespace {

// Start line shared by the cases; it ends its own line but not the headers, so each case adds
// those and the blank line.
const std::string kInvite = "INVITE sip:a@b SIP/2.0\r\n";

// The messages are those expected whole and in order; bytes left over or still incomplete are not
// listed, so an empty list means that nothing is complete yet.
struct FramingCase {
  const char* name;
  std::string buffered;
  std::vector<std::string> messages;
};

TEST(KvFraming, EdgeCases) {
  const std::string full = kInvite + "Content-Length: 4\r\n\r\nbody";
  const std::string noLength = kInvite + "Via: x\r\n\r\n";
  // Has its own length and body, so it shows that framing starts afresh right after the message
  // before it.
  const std::string second = "ACK sip:a@b SIP/2.0\r\nl: 2\r\n\r\nok";
  const FramingCase cases[] = {
      {"length 4 with its body", full, {full}},
      {"one body byte missing", full.substr(0, full.size() - 1), {}},
      {"compact l", kInvite + "l: 4\r\n\r\nbodyNEXT", {kInvite + "l: 4\r\n\r\nbody"}},
      {"compact L", kInvite + "L: 4\r\n\r\nbodyNEXT", {kInvite + "L: 4\r\n\r\nbody"}},
      {"lower case, spaces before the colon",
       kInvite + "content-length  : 2\r\n\r\nhiX",
       {kInvite + "content-length  : 2\r\n\r\nhi"}},
      {"no length ends at the blank line", noLength + second, {noLength, second}},
      {"LF LF ends the headers", "OPTIONS sip:a SIP/2.0\nl: 1\n\nZ", {"OPTIONS sip:a SIP/2.0\nl: 1\n\nZ"}},
      {"two whole and one partial", full + second + full.substr(0, 30), {full, second}},
      {"no blank line", kInvite + "A: 1\r\nB: 2\r\nC: :3:\r\n", {}},
      {"length split at the buffer end", kInvite + "Content-Length: 1", {}},
      {"not a number counts as 0", kInvite + "Content-Length: x\r\n\r\n", {kInvite + "Content-Length: x\r\n\r\n"}},
      // The body is not a message of its own: nothing is smuggled in it.
      {"a tab before the colon", kInvite + "Content-Length\t: " + std::to_string(second.size()) + "\r\n\r\n" + second,
       {kInvite + "Content-Length\t: " + std::to_string(second.size()) + "\r\n\r\n" + second}},
      {"tabs and spaces before the colon", kInvite + "l \t \t: 2\r\n\r\nhiX", {kInvite + "l \t \t: 2\r\n\r\nhi"}},
      {"a long list of values", kInvite + "Supported: " + std::string(20000, ',') + "\r\nl: 2\r\n\r\nhiX",
       {kInvite + "Supported: " + std::string(20000, ',') + "\r\nl: 2\r\n\r\nhi"}},
  };
  for (const FramingCase& c : cases) {
    // Whole vectors are compared, so a surplus message fails as a missing one does.
    EXPECT_EQ(c.messages, kvFrame(c.buffered, {}).messages) << c.name;
  }
}

TEST(KvFraming, OversizedMessagesAreRefused) {
  // No body follows: the announced length alone must be enough for the refusal.
  const std::string hugeBody = kInvite + "Content-Length: 70000\r\n\r\n";
  EXPECT_TRUE(kvFrame(hugeBody, {}).refused);
  // 4294967297 is 2^32 + 1. Held in 32 bits it would wrap to 1, and the single x would then pass
  // as a complete body.
  const std::string wrapped = kInvite + "Content-Length: 4294967297\r\n\r\nx";
  EXPECT_TRUE(kvFrame(wrapped, {}).refused);
  // Header lines without a closing blank line, until the text is longer than MAX_MESSAGE; the
  // refusal cannot wait for an end that does not come.
  std::string endless = kInvite;
  while (endless.size() <= KvBufferedInputStream::MAX_MESSAGE) endless += "X-Filler: 0123456789\r\n";
  EXPECT_TRUE(kvFrame(endless, {}).refused);
  // The other side of the limit: a 60000-byte body plus its headers still comes out whole.
  const std::string justFits = kInvite + "Content-Length: 60000\r\n\r\n" + std::string(60000, 'b');
  EXPECT_EQ(std::vector<std::string>{justFits}, kvFrame(justFits, {}).messages);
}

// Builds one message with a varying line end, spelling of the length header and body. The index in
// the request line makes each message of a run different, so a lost or swapped one shows.
std::string randomMessage(std::mt19937& random, int index) {
  static const char* const kLengthNames[] = {"Content-Length: ", "content-length:", "CONTENT-LENGTH  :  ", "l: ", "L:"};
  const char* eol = random() % 4 == 0 ? "\n" : "\r\n";
  std::string message = "MESSAGE sip:u" + std::to_string(index) + "@h SIP/2.0" + eol;
  message += "Via: SIP/2.0/TCP h:5060;branch=z9hG4bK" + std::to_string(random()) + eol;
  // About a third of the messages have no body; the others have up to 1999 bytes.
  const size_t bodyLength = random() % 3 == 0 ? 0 : random() % 2000;
  message += std::string(kLengthNames[random() % 5]) + std::to_string(bodyLength) + eol + eol;
  // Any byte value may occur, line ends included, so only the length can tell where the body
  // stops.
  for (size_t i = 0; i < bodyLength; ++i) message += static_cast<char>(random() % 256);
  return message;
}

TEST(KvFraming, ThousandMessagesCutAnywhereComeOutAsSent) {
  // A fixed seed makes a failing run repeatable.
  std::mt19937 random(29);
  std::vector<std::string> sent;
  std::string stream;
  for (int i = 0; i < 1000; ++i) {
    sent.push_back(randomMessage(random, i));
    stream += sent.back();
  }
  std::vector<size_t> cuts;
  // Pieces of 1 to 3000 bytes until they cover the stream; the last may reach past its end. Cuts
  // thus fall inside header names, line ends and bodies alike.
  for (size_t at = 0; at < stream.size(); at += cuts.back()) cuts.push_back(1 + random() % 3000);
  const KvFramed framed = kvFrame(stream, cuts);
  EXPECT_FALSE(framed.refused);
  // Stops the test on a different count, as the loop below indexes both vectors by the same i.
  ASSERT_EQ(sent.size(), framed.messages.size());
  for (size_t i = 0; i < sent.size(); ++i) ASSERT_EQ(sent[i], framed.messages[i]) << "message " << i;
}

TEST(KvBufferedInputStream, ResetNeedsALiveMark) {
  std::string text(40000, 'a');
  KvHandle<KvBufferedInputStream> stream = new KvBufferedInputStream(kvStreamOf(text).get(), 0);
  stream->mark(10);
  unsigned char bytes[20];
  ASSERT_EQ(20u, stream->read(bytes, 20, 0));
  // Twenty bytes were read against a limit of 10, yet this reset works: passing the limit does not
  // by itself end the mark.
  stream->reset();
  EXPECT_EQ("mark limit exceeded", kvThrown([&] { stream->reset(); })) << "one reset per mark";

  // A refill drops a mark that was read past.
  for (int i = 0; i < 9000; ++i) stream->read();
  stream->mark(10);
  for (int i = 0; i < 20; ++i) stream->read();
  unsigned char more[9000];
  stream->read(more, sizeof more, 0);
  EXPECT_EQ("mark limit exceeded", kvThrown([&] { stream->reset(); }));
}

TEST(KvBufferedInputStream, FullBufferGrowsBySixteenthBetweenTheBounds) {
  struct Case {
    unsigned size;
    unsigned growth;
  };
  // A sixteenth of 100000 is 6250, raised to 8192; of 1000000 it is 62500, cut to 49152; of 320000
  // it is 20000, which lies between the bounds and stands.
  for (const Case& c : {Case{100000, 8192}, Case{1000000, 49152}, Case{320000, 20000}}) {
    // Filling a buffer exactly takes a last refill that has just its room.
    KvHandle<KvPieceSource> source = new KvPieceSource;
    source->add(std::string(c.size - KvBufferedInputStream::MIN_REFILL, 'x'));
    source->add(std::string(KvBufferedInputStream::MIN_REFILL, 'y'));
    source->add("z");
    KvHandle<KvBufferedInputStream> stream = new KvBufferedInputStream(source.get(), c.size);
    while (stream->available() < c.size) ASSERT_GT(stream->readIntoBuffer(0), 0);
    ASSERT_EQ(c.size, stream->getBufferLength());
    // The buffer is full and nothing has been consumed, so taking in the z needs a larger one.
    stream->readIntoBuffer(0);
    EXPECT_EQ(c.size + c.growth, stream->getBufferLength()) << c.size;
  }
}

TEST(KvBufferedInputStream, ReadsSkipsAndDefault) {
  // The size of 4 is smaller than the text, so reading it all takes more than the first four
  // bytes.
  KvHandle<KvBufferedInputStream> stream = new KvBufferedInputStream(kvStreamOf("0123456789").get(), 4);
  EXPECT_EQ('0', stream->read());
  EXPECT_EQ(3u, stream->skip(3));
  EXPECT_EQ("456789", kvRest(*stream));
  EXPECT_EQ(-1, stream->read());
  EXPECT_NE(nullptr, dynamic_cast<KvBufferedInputStream*>(&KvInputStream::sGetDefault()));
}

}  // namespace
