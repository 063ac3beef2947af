/*
 * Checks the byte streams over arrays, files, pipes and standard library streams, and the output
 * side with its buffering, formatting and debug routing. Two small streams defined here serve as
 * probes: one records the size of each write that reaches it, the other fails after a chosen
 * number of bytes. Handles keep the streams alive, and several tests rely on a scope ending to let
 * one go. The default output and error streams are shared by the process, so a test that replaces
 * one sets the former one back before it ends.
 */
#include <fcntl.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include <quorvel-testing/TempDir.h>

#include "KvBufferedOutputStream.h"
#include "KvByteArrayInputStream.h"
#include "KvByteArrayOutputStream.h"
#include "KvCppInputStream.h"
#include "KvErrorStream.h"
#include "KvFileInputStream.h"
#include "KvFileOutputStream.h"
#include "KvOutputSink.h"
#include "KvTestSupport.h"

namespace {

// Records each write it is given, as the sizes of the writes.
class KvCountingOutputStream : public KvOutputStream {
public:
  using KvOutputStream::write;
  // The sizes are all that is kept, so a test can tell one write of 10 bytes from ten writes of 1.
  // A single byte is recorded as a write of size 1.
  void write(const void*, unsigned count, unsigned) override { m_Writes.push_back(count); }
  void write(int) override { m_Writes.push_back(1); }

  std::vector<unsigned> m_Writes;
};

// A stream whose read() fails after a number of bytes.
class KvFailingInputStream : public KvInputStream {
public:
  // Takes the number of reads that succeed; from then on each read throws. Only the single-byte
  // read is overridden, so array reads and skips on this stream run the base class's own code.
  explicit KvFailingInputStream(int good) : m_Good(good) {}
  using KvInputStream::read;
  int read() override {
    if (m_Good-- <= 0) KvException::sThrow("broken");
    return 'x';
  }

private:
  int m_Good;
};

}  // namespace

// A length of 0 means up to the end, so offset 4 of 10 bytes leaves 6. Offset 2 with length 3
// covers "234": after skipping 2, only '4' is left, and a read of 4 bytes returns 1 and stores it
// at buffer offset 1. At the end skip() gives 0, and a null array behaves as an empty one.
TEST(KvByteArrayInputStreamTest, ReadsFromOffsetToEnd) {
  KvHandle<KvByteArray> bytes = KvByteArray::sCreate("0123456789");
  KvHandle<KvByteArrayInputStream> stream(new KvByteArrayInputStream(bytes.get(), 4, 0));
  EXPECT_EQ(stream->available(), 6u);
  EXPECT_EQ(kvRest(*stream), "456789");
  EXPECT_EQ(stream->read(), -1);
  char buffer[4];
  EXPECT_EQ(stream->read(buffer, 4, 0), KvInputStream::END);
  KvHandle<KvByteArrayInputStream> part(new KvByteArrayInputStream(bytes.get(), 2, 3));
  EXPECT_EQ(part->skip(2), 2u);
  EXPECT_EQ(part->read(buffer, 4, 1), 1u);
  EXPECT_EQ(buffer[1], '4');
  EXPECT_EQ(part->skip(5), 0u);
  KvHandle<KvByteArrayInputStream> none(new KvByteArrayInputStream(nullptr, 0, 0));
  EXPECT_EQ(none->read(), -1);
}

// The mark is set in front of 'b' with a limit of 1, yet two bytes are read before the reset and
// it still works. A reset does not use up the mark, so the second one goes back to the same place.
TEST(KvByteArrayInputStreamTest, ResetReturnsToTheMarkAgainAndAgain) {
  KvHandle<KvByteArrayInputStream> stream = kvStreamOf("abcdef");
  stream->read();
  stream->mark(1);
  stream->read();
  stream->read();
  stream->reset();
  EXPECT_EQ(stream->read(), 'b');
  stream->reset();
  EXPECT_EQ(kvRest(*stream), "bcdef");
}

// The base class's array read calls read() for each byte. If that throws after some bytes have
// come, the count so far is returned, here 3, so that those bytes are not lost. If the very first
// one throws, there is nothing to keep and the exception goes on to the caller.
TEST(KvInputStreamTest, BaseReadReportsALateFailureAndKeepsTheBytes) {
  KvHandle<KvFailingInputStream> late(new KvFailingInputStream(3));
  char buffer[8];
  EXPECT_EQ(late->read(buffer, 8, 0), 3u);
  KvHandle<KvFailingInputStream> early(new KvFailingInputStream(0));
  EXPECT_EQ(kvThrown([&] { early->read(buffer, 8, 0); }), "broken");
  EXPECT_EQ(kvThrown([&] { early->reset(); }), "KvInputStream::reset()");
  KvHandle<KvFailingInputStream> skipping(new KvFailingInputStream(100));
  // A count of 70 needs the base class to go on until all are skipped, with 100 bytes to draw on.
  EXPECT_EQ(skipping->skip(70), 70u);
}

// The expected sizes follow from adding the next multiple of 256 above the count to the old
// capacity. Writing 300 bytes into an empty stream adds 512. The next 256 bytes do not fit in the
// 212 left, and as the multiple lies above the count, another 512 are added, which gives 1024.
TEST(KvByteArrayOutputStreamTest, GrowsInStepsAboveTheCount) {
  KvHandle<KvByteArrayOutputStream> out(new KvByteArrayOutputStream(0));
  EXPECT_EQ(out->getCapacity(), 0u);
  const std::string first(300, 'a');
  out->write(first.data(), 300, 0);
  EXPECT_EQ(out->getCapacity(), 512u);
  const std::string second(256, 'b');
  out->write(second.data(), 256, 0);
  EXPECT_EQ(out->getCapacity(), 1024u);
  KvHandle<KvByteArray> bytes = out->toByteArray();
  ASSERT_EQ(bytes->length(), 556u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes->getBytes()), 556), first + second);
  EXPECT_EQ(out->size(), 556u);
  KvHandle<KvCountingOutputStream> target(new KvCountingOutputStream);
  // The whole content goes out in one write, whatever the number of writes that built it up.
  out->writeTo(target.get());
  EXPECT_EQ(target->m_Writes, std::vector<unsigned>{556});
  // Only the count of bytes goes back to zero; the memory is kept for the next use.
  out->reset();
  EXPECT_EQ(out->size(), 0u);
  EXPECT_EQ(out->getCapacity(), 1024u);
}

TEST(KvByteArrayOutputStreamTest, PiecesOfEveryShortLengthKeepTheirBytesAcrossGrowth) {
  // Each length up to past the longest inline copy, from an offset, with
  // single bytes between them; the stream grows several times meanwhile.
  KvHandle<KvByteArrayOutputStream> out(new KvByteArrayOutputStream(0));
  std::string source;
  // The letters repeat only after 50, and the furthest byte used is at 45, from offset 6 and
  // length 40. Each byte in reach is therefore different, and a copy from a wrong offset would
  // show.
  for (int i = 0; i < 64; ++i) source += static_cast<char>('A' + i % 50);
  std::string expected;
  for (unsigned round = 0; round < 12; ++round) {
    for (unsigned length = 0; length <= 40; ++length) {
      // The offset runs from 0 to 6 and shifts by one each round, so within the 12 rounds each
      // length is tried with each offset.
      const unsigned offset = (round + length) % 7;
      out->write(source.data(), length, offset);
      expected.append(source, offset, length);
      out->write(static_cast<int>('0' + length % 10));
      expected += static_cast<char>('0' + length % 10);
    }
  }
  KvHandle<KvByteArray> bytes = out->toByteArray();
  ASSERT_EQ(bytes->length(), expected.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes->getBytes()), bytes->length()), expected);
  // Grown by 256 bytes whenever a piece did not fit.
  EXPECT_EQ(out->getCapacity(), (expected.size() + 255) / 256 * 256);
}

// The capacity of 100 is room, not content. writeTo() makes no call at all for an empty stream, so
// a target never sees a write of size 0 from it.
TEST(KvByteArrayOutputStreamTest, NothingWrittenGivesAnEmptyArray) {
  KvHandle<KvByteArrayOutputStream> out(new KvByteArrayOutputStream(100));
  EXPECT_EQ(out->toByteArray()->length(), 0u);
  KvHandle<KvCountingOutputStream> target(new KvCountingOutputStream);
  out->writeTo(target.get());
  EXPECT_TRUE(target->m_Writes.empty());
}

// The 10 bytes wait in the buffer of 512. The 1000 bytes cannot fit, so the waiting ones go out
// first to keep the order, and the large piece then passes in a single write without being copied
// in parts.
TEST(KvBufferedOutputStreamTest, LargeWritesGoStraightToTheTarget) {
  KvHandle<KvCountingOutputStream> target(new KvCountingOutputStream);
  KvHandle<KvBufferedOutputStream> out(new KvBufferedOutputStream(target.get(), 512));
  const std::string bytes(1000, 'z');
  out->write(bytes.data(), 10, 0);
  EXPECT_TRUE(target->m_Writes.empty());
  out->write(bytes.data(), 1000, 0);
  EXPECT_EQ(target->m_Writes, (std::vector<unsigned>{10, 1000}));
  // The first 512 single bytes fill the buffer and the 513th pushes them out as one write. That
  // last byte stays behind until flush().
  for (int i = 0; i < 513; ++i) out->write('q');
  EXPECT_EQ(target->m_Writes, (std::vector<unsigned>{10, 1000, 512}));
  out->flush();
  EXPECT_EQ(target->m_Writes.back(), 1u);
  // A buffer of size 0 could never hold a byte, so the constructor refuses it.
  EXPECT_EQ(kvThrown([&] { KvHandle<KvBufferedOutputStream> none(new KvBufferedOutputStream(target.get(), 0)); }),
            "No buffer in KvBufferedOutputStream");
}

TEST(KvOutputStreamTest, FormattedInsertion) {
  // A pointer is written as hexadecimal padded to 8 digits, a null text as nothing, and
  // floating-point values with six decimals. Nothing is put between insertions, so -3 followed by
  // 65535 reads "-365535".
  const struct {
    std::function<void(KvOutputStream&)> insert;
    const char* expected;
  } cases[] = {
      {[](KvOutputStream& out) { out << -5; }, "-5"},
      {[](KvOutputStream& out) { out << reinterpret_cast<const void*>(0x1234); }, "00001234"},
      {[](KvOutputStream& out) { out << static_cast<const char*>(nullptr); }, ""},
      {[](KvOutputStream& out) { out << "text"; }, "text"},
      {[](KvOutputStream& out) { out << reinterpret_cast<const unsigned char*>("u"); }, "u"},
      {[](KvOutputStream& out) { out << 'c' << static_cast<unsigned char>(0xff); }, "c\xff"},
      {[](KvOutputStream& out) { out << static_cast<short>(-3) << static_cast<unsigned short>(65535); }, "-365535"},
      {[](KvOutputStream& out) { out << 4294967295u << ' ' << -7L << ' ' << 8UL; }, "4294967295 -7 8"},
      {[](KvOutputStream& out) { out << 2.5 << ' ' << 0.25f; }, "2.500000 0.250000"},
      {[](KvOutputStream& out) { out << "a" << endl << "b" << flush; }, "a\nb"},
  };
  for (const auto& c : cases) EXPECT_EQ(kvWritten(c.insert), c.expected);
}

// For an array the order is offset, then count, the reverse of the form that takes plain memory. A
// count of 0 means up to the end, and a count of 99 is cut to the 4 bytes that follow offset 2.
TEST(KvOutputStreamTest, ArrayWritesClipAtTheEnd) {
  KvHandle<KvByteArray> bytes = KvByteArray::sCreate("abcdef");
  EXPECT_EQ(kvWritten([&](KvOutputStream& out) { out.write(bytes.get(), 2, 0); }), "cdef");
  EXPECT_EQ(kvWritten([&](KvOutputStream& out) { out.write(bytes.get(), 2, 99); }), "cdef");
  EXPECT_EQ(kvWritten([&](KvOutputStream& out) { out.write(bytes.get(), 1, 2); }), "bc");
  // Plain memory with a null pointer writes nothing, even though the count says 3.
  EXPECT_EQ(kvWritten([&](KvOutputStream& out) { out.write(static_cast<const void*>(nullptr), 3, 0); }), "");
}

// A debug stream is either the place where the text shall go or the sink, which the caller can
// write to without asking first. A category must be switched on and its level must not lie above
// the stream's debug level, which is 2 here: level 3 goes to the sink in both forms.
TEST(KvErrorStreamTest, DebugStreamsFollowLevelAndCategory) {
  KvErrorStream& fresh = KvErrorStream::sGetDefault();
  EXPECT_EQ(&fresh.getDebugStream("KvException", 0), &KvOutputSink::sGetInstance());
  EXPECT_EQ(&fresh.getDebugStream(3), &KvOutputSink::sGetInstance());
  EXPECT_EQ(&fresh.getDebugStream(2), &fresh);
  fresh.setDebugMode("KvException");
  EXPECT_EQ(&fresh.getDebugStream("KvException", 0), &fresh);  // no target: itself, onto standard error
  EXPECT_EQ(&fresh.getDebugStream("KvException", 3), &KvOutputSink::sGetInstance());
  fresh.clearDebugMode("KvException");

  KvHandle<KvByteArrayOutputStream> target(new KvByteArrayOutputStream(0));
  KvHandle<KvErrorStream> errors(new KvErrorStream(target.get()));
  // The former default comes back as a handle, which keeps it alive while it is replaced and lets
  // the last line of the test restore it.
  KvHandle<KvErrorStream> previous = KvErrorStream::sSetDefault(*errors);
  EXPECT_EQ(previous.get(), &fresh);
  EXPECT_EQ(&KvErrorStream::sGetDefault(), errors.get());
  errors->setDebugMode("KvException");
  EXPECT_TRUE(errors->checkDebugMode("KvException", 2));
  EXPECT_FALSE(errors->checkDebugMode("KvSocket", 2));
  // With a target given, callers get the target itself and not the error stream around it.
  EXPECT_EQ(&errors->getDebugStream("KvException", 0), target.get());

  // A reader's late failure is reported on the category.
  KvHandle<KvFailingInputStream> late(new KvFailingInputStream(1));
  char buffer[4];
  // The second byte fails, and the base class keeps the first and reports the failure to the
  // default error stream under the category "KvException". The report comes first in the target,
  // followed by the two direct writes.
  late->read(buffer, 4, 0);
  *errors << "!";
  errors->write("?");
  KvHandle<KvByteArray> written = target->toByteArray();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(written->getBytes()), written->length()),
            "catch exception in KvInputStream::read(): broken\n!?");

  errors->clearDebugMode("KvException");
  // Level 0 switches debug output off altogether: even a request at level 0 gets the sink.
  errors->setDebugLevel(0);
  EXPECT_EQ(errors->getDebugLevel(), 0u);
  EXPECT_EQ(&errors->getDebugStream(0), &KvOutputSink::sGetInstance());
  KvErrorStream::sSetDefault(*previous);
}

TEST(KvOutputStreamTest, TheDefaultCanBeReplaced) {
  KvHandle<KvByteArrayOutputStream> captured(new KvByteArrayOutputStream(0));
  KvHandle<KvOutputStream> standard = KvOutputStream::sSetDefault(*captured);
  KvOutputStream::sGetDefault() << "to the default";
  EXPECT_EQ(captured->size(), 14u);
  // Setting the standard stream back returns the one it replaces, which proves that the capture
  // was still in place.
  EXPECT_EQ(KvOutputStream::sSetDefault(*standard).get(), captured.get());
  EXPECT_NE(dynamic_cast<KvBufferedOutputStream*>(&KvOutputStream::sGetDefault()), nullptr);
}

TEST(KvFileStreamTest, WritesAndReadsATemporaryFile) {
  Quorvel::Testing::TempDir dir;
  const std::string path = dir.file("bytes");
  {
    // The inner scope lets go of the stream at its end, before the file is opened again below.
    KvHandle<KvFileOutputStream> out(new KvFileOutputStream(path.c_str()));
    *out << "hello world";
    out->write('!');
  }
  {
    KvHandle<KvFileOutputStream> again(new KvFileOutputStream(path.c_str()));
    *again << "J";  // not truncated: the start is overwritten
  }
  EXPECT_EQ(Quorvel::Testing::readFile(path), "Jello world!");
  KvHandle<KvFileInputStream> in(new KvFileInputStream(path.c_str()));
  EXPECT_TRUE(in->markSupported());
  char first[2] = {};
  EXPECT_EQ(in->read(first, 1, 0), 1u);
  EXPECT_EQ(first[0], 'J');
  // The mark stands after the 'J'. Skipping 5 passes "ello " and the next byte is 'w'; the reset
  // goes back to the 'e' although the limit given was 0.
  in->mark(0);
  EXPECT_EQ(in->skip(5), 5u);
  EXPECT_EQ(in->read(), 'w');
  in->reset();
  EXPECT_EQ(kvRest(*in), "ello world!");
  // At the end of the file skip() gives 0 and an array read gives END, while block() still answers
  // true.
  EXPECT_EQ(in->skip(3), 0u);
  char buffer[4];
  EXPECT_EQ(in->read(buffer, 4, 0), KvInputStream::END);
  EXPECT_TRUE(in->block());

  KvHandle<KvFileOutputStream> emptied(new KvFileOutputStream(path.c_str()));
  // Opening alone keeps the old content, so without this step the file would hold "newlo world!".
  // The result is read while the stream is still open, so the text must have reached the file
  // without a flush.
  emptied->empty(path.c_str());
  *emptied << "new";
  EXPECT_EQ(Quorvel::Testing::readFile(path), "new");
}

// The directory in the path does not exist, so neither reading nor creating can succeed. The
// message is then the path itself. A null name is turned down with a message of its own, in the
// constructor as well as in empty().
TEST(KvFileStreamTest, OpenFailuresAndMissingNames) {
  Quorvel::Testing::TempDir dir;
  const std::string missing = dir.file("missing/none");
  EXPECT_EQ(kvThrown([&] { KvHandle<KvFileInputStream> in(new KvFileInputStream(missing.c_str())); }), missing);
  EXPECT_EQ(kvThrown([&] { KvHandle<KvFileOutputStream> out(new KvFileOutputStream(missing.c_str())); }), missing);
  EXPECT_EQ(kvThrown([] { KvHandle<KvFileInputStream> in(new KvFileInputStream(static_cast<const char*>(nullptr))); }),
            "filename expected");
  KvHandle<KvFileOutputStream> out(new KvFileOutputStream(dir.file("x").c_str()));
  EXPECT_EQ(kvThrown([&] { out->empty(nullptr); }), "filename expected");
  EXPECT_EQ(kvThrown([&] { out->empty(missing.c_str()); }), missing);
}

TEST(KvFileStreamTest, APipeCannotMark) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  ASSERT_EQ(write(ends[1], "ab", 2), 2);
  // The write end is closed once the two bytes are in the pipe; otherwise the last read would wait
  // for more and never return -1.
  close(ends[1]);
  {
    KvHandle<KvFileInputStream> in(new KvFileInputStream(ends[0]));
    EXPECT_FALSE(in->markSupported());
    EXPECT_EQ(kvThrown([&] { in->block(); }), "KvFileInputStream::block implementation pending");
    // On a pipe mark() and reset() do nothing and do not throw. The byte skipped in between stays
    // skipped, so the next read gives 'b', not 'a'.
    in->mark(1);
    EXPECT_EQ(in->skip(1), 1u);
    in->reset();
    EXPECT_EQ(in->read(), 'b');
    EXPECT_EQ(in->read(), -1);
  }
  // Not owned: the stream left the descriptor open.
  EXPECT_NE(fcntl(ends[0], F_GETFD), -1);
  close(ends[0]);
}

// A descriptor passed in by the caller is registered as well, and sShutdown() closes it although
// the stream object still exists. Asking for its flags then fails with -1, and only the write end
// is left to close.
TEST(KvFileStreamTest, ShutdownClosesTheRegisteredDescriptors) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  KvHandle<KvFileInputStream> in(new KvFileInputStream(ends[0]));
  KvFileInputStream::sShutdown();
  EXPECT_EQ(fcntl(ends[0], F_GETFD), -1);
  close(ends[1]);
}

TEST(KvCppInputStreamTest, ReadsAStandardStream) {
  std::istringstream text("abcdef");
  KvHandle<KvCppInputStream> in(new KvCppInputStream(text));
  EXPECT_EQ(in->read(), 'a');
  EXPECT_GT(in->available(), 0u);
  char buffer[8] = {};
  EXPECT_EQ(in->read(buffer, 3, 0), 3u);
  EXPECT_EQ(std::string(buffer, 3), "bcd");
  EXPECT_TRUE(in->block());
  // Only "ef" is left, so a request for 8 returns 2, and END comes with the next request that
  // finds nothing. A request for 0 bytes answers 0 even at the end, so it cannot serve as a test
  // for the end. Unlike the file stream, block() is false here once the text is used up.
  EXPECT_EQ(in->read(buffer, 8, 0), 2u);
  EXPECT_EQ(in->read(buffer, 0, 0), 0u);
  EXPECT_FALSE(in->block());
  EXPECT_EQ(in->read(buffer, 8, 0), KvInputStream::END);
  EXPECT_FALSE(in->markSupported());
}
