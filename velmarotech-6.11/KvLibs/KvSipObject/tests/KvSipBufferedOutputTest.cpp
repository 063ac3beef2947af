#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KvByteArrayOutputStream.h"
#include "KvSipBufferedOutput.h"
#include "KvSipMessageSamples.h"
#include "KvSipURL.h"
#include "KvTestSupport.h"

namespace {

std::string heldBy(const KvByteArrayOutputStream& stream) {
  const KvHandle<KvByteArray> bytes = stream.toByteArray();
  return std::string(reinterpret_cast<const char*>(bytes->getBytes()), bytes->length());
}

}  // namespace

// Pieces of every size reach the stream whole and in order: those that fit
// when flushed, the others as the room runs out or at once.
TEST(KvSipBufferedOutputTest, PiecesReachTheStreamInOrder) {
  struct Case {
    const char* name;
    std::vector<unsigned> pieces;  // 0: one byte by write(int)
  };
  const std::vector<Case> cases = {
      {"short pieces", {3, 5, 1, 17, 33}},
      {"pieces past the room", {1000, 30, 20}},
      {"a piece the size of the room", {1024}},
      {"a large piece between short ones", {10, 2000, 10}},
      {"single bytes past the room", std::vector<unsigned>(1030, 0)},
  };
  for (const Case& c : cases) {
    KvHandle<KvByteArrayOutputStream> stream(new KvByteArrayOutputStream(0));
    std::string expected;
    {
      KvSipBufferedOutput out(*stream);
      char letter = 'a';
      for (const unsigned size : c.pieces) {
        letter = letter == 'z' ? 'a' : static_cast<char>(letter + 1);
        if (size == 0) {
          out.write(letter);
          expected += letter;
          continue;
        }
        const std::string piece(size, letter);
        out.write(piece.data(), size, 0);
        expected += piece;
      }
      const std::string before = heldBy(*stream);
      EXPECT_EQ(before, expected.substr(0, before.size())) << c.name;
      out.flush();
    }
    EXPECT_EQ(heldBy(*stream), expected) << c.name;
  }
}

// A body larger than the room is written after the headers, whole.
TEST(KvSipBufferedOutputTest, MessageWithLargeBodyIsWrittenWhole) {
  KvHandle<KvSipUnknownRequest> request(new KvSipUnknownRequest("FOO"));
  request->setURI(KvHandle<KvURI>(new KvSipURL("sip:a@b")));
  const std::string body(3000, 'x');
  request->setBody(body.c_str(), "text/plain");
  const std::string text = KvSipSamples::wireText(*request);
  ASSERT_GE(text.size(), body.size());
  EXPECT_EQ(text.substr(0, 21), "FOO sip:a@b SIP/2.0\r\n");
  EXPECT_EQ(text.substr(text.size() - body.size() - 4), "\r\n\r\n" + body);
}
