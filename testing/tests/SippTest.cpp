/*
 * Checks the helpers that let a test use sipp as its peer, without starting sipp: the argument
 * list a SippRun builds, the reading of the counters sipp prints and of its message log, and
 * loopback sockets talking to each other. The argument tests fill a SippRun, take arguments() and
 * look options up by name through valueOf, so apart from the last argument they do not depend on
 * the order of options. The log test writes its own files into a TempDir.
 */
#include "quorvel-testing/Sipp.h"

#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include "quorvel-testing/LoopbackSocket.h"
#include "quorvel-testing/TempDir.h"

using Quorvel::Testing::sippCount;
using Quorvel::Testing::sippLastFailure;
using Quorvel::Testing::SippRun;

namespace {

// The value after an option; empty when the option is absent.
std::string valueOf(const std::vector<std::string>& arguments, const std::string& option) {
  const auto at = std::find(arguments.begin(), arguments.end(), option);
  // An option in the last place has no value after it; the second check keeps *(at + 1) from
  // reading the end iterator.
  return at == arguments.end() || at + 1 == arguments.end() ? std::string() : *(at + 1);
}

}  // namespace

TEST(SippRun, CallerOptionsComeBeforeTheTargetAndNoneRepeats) {
  // sipp reads its remote host from the last argument; a repeated option
  // would leave which value holds to sipp's parser.
  const SippRun caller{.scenario = "/s/uac.xml",
                       .port = 5070,
                       .target = "127.0.0.1:5060",
                       .tcp = true,
                       .calls = 3,
                       .timeoutSec = 8,
                       .messageLog = "/tmp/m.log",
                       .options = {"-s", "1000"}};
  const std::vector<std::string> arguments = caller.arguments();
  EXPECT_EQ("127.0.0.1:5060", arguments.back());
  EXPECT_EQ("1000", valueOf(arguments, "-s"));
  EXPECT_EQ("t1", valueOf(arguments, "-t"));
  EXPECT_EQ("3", valueOf(arguments, "-m"));
  EXPECT_EQ("8", valueOf(arguments, "-timeout"));
  EXPECT_EQ("/tmp/m.log", valueOf(arguments, "-message_file"));
  EXPECT_EQ("/s/uac.xml", valueOf(arguments, "-sf"));
  // The run above sets neither -mp nor -cp, yet each must be there exactly once: arguments()
  // supplies them itself.
  for (const char* option : {"-t", "-m", "-p", "-mp", "-cp", "-i"})
    EXPECT_EQ(1, std::count(arguments.begin(), arguments.end(), option)) << option;
}

TEST(SippRun, CalleeHasNoTargetAndItsPortsAreItsOwn) {
  const SippRun callee{.scenario = "/s/uas.xml", .port = 5072};
  const std::vector<std::string> arguments = callee.arguments();
  // With no target and no options of the caller's own, the common options end the line, and
  // -nostdin is the last of them.
  EXPECT_EQ("-nostdin", arguments.back());
  EXPECT_EQ("u1", valueOf(arguments, "-t"));
  EXPECT_EQ("1", valueOf(arguments, "-m"));
  EXPECT_EQ(0, std::count(arguments.begin(), arguments.end(), "-message_file"));
  EXPECT_NE("5072", valueOf(arguments, "-mp"));
  // Left to sipp, the control socket of every sipp of a parallel run would
  // take 8888 and up, a port another test may have been given.
  const std::string control = valueOf(arguments, "-cp");
  EXPECT_NE("8888", control);
  EXPECT_NE("5072", control);
  EXPECT_NE(valueOf(arguments, "-mp"), control);
}

TEST(SippRun, BuiltInScenarioIsNamedNotRead) {
  const SippRun callee{.scenario = "uas", .builtIn = true, .port = 5072};
  const std::vector<std::string> arguments = callee.arguments();
  // builtIn replaces -sf and a path by -sn and a name; with both, sipp would be given two
  // scenarios.
  EXPECT_EQ("uas", valueOf(arguments, "-sn"));
  EXPECT_EQ(0, std::count(arguments.begin(), arguments.end(), "-sf"));
}

TEST(SippStatistics, CountsAreTheLastScreensCumulativeValues) {
  // An earlier screen's values, then the final one's, as a run prints them.
  const std::string output =
      "  Successful call        |        3                  |        3                 \n"
      "  Failed call            |        0                  |        0                 \n"
      "------------------------------ Test Terminated --------------------------------\n"
      "  Successful call        |        0                  |      198                 \n"
      "  Failed call            |        1                  |        2                 \n";
  // The label occurs twice: the last line wins, and its second column counts, so 198 and not the
  // earlier 3 or the 0 beside it.
  EXPECT_EQ(198, sippCount(output, "Successful call"));
  EXPECT_EQ(2, sippCount(output, "Failed call"));
  EXPECT_EQ(-1, sippCount(output, "Retransmissions"));
  // The label is there but its columns are empty, which must read as no value rather than as 0.
  EXPECT_EQ(-1, sippCount("  Failed call            |\n", "Failed call"));
}

TEST(SippMessageLog, TheLastFailureIsTheLastStatusLineOf400OrMore) {
  Quorvel::Testing::TempDir dir;
  const std::string log = dir.file("messages.log");
  std::ofstream(log) << "----- UDP message sent\nINVITE sip:a@127.0.0.1 SIP/2.0\n\n"
                        "----- UDP message received\nSIP/2.0 100 Trying\n\nSIP/2.0 486 Busy Here\n\n"
                        "SIP/2.0 503 Service Unavailable\nCSeq: 1 INVITE\n\nSIP/2.0 200 OK\n";
  // Of 100, 486, 503 and 200, two are 400 or more and 503 is the later; the 200 after it does not
  // clear it.
  EXPECT_EQ("SIP/2.0 503 Service Unavailable", sippLastFailure(log));
  std::ofstream(log) << "SIP/2.0 180 Ringing\nSIP/2.0 200 OK\n";
  EXPECT_EQ("", sippLastFailure(log));
  EXPECT_EQ("", sippLastFailure(dir.file("none.log")));
}

TEST(LoopbackSocket, DatagramsGoBetweenLoopbackPorts) {
  Quorvel::Testing::LoopbackSocket peer;
  ASSERT_TRUE(peer.bound());
  EXPECT_TRUE(Quorvel::Testing::sendDatagram(peer.port(), "OPTIONS"));
  EXPECT_EQ("OPTIONS", peer.receive());
  Quorvel::Testing::LoopbackSocket other;
  EXPECT_TRUE(other.sendTo(peer.port(), "again"));
  EXPECT_EQ("again", peer.receive());
  // Both datagrams have been taken, so this call runs into its bound of 50 and gives an empty
  // string.
  EXPECT_EQ("", peer.receive(50));
}
