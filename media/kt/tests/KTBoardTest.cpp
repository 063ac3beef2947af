// The board's bring-up and take-down on the simulated KeyTrunk board, its
// log, and the tones loaded onto it.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KTTestSupport.h"
#include "quorvel-testing/CapturingAppender.h"
#include "simmedia/Journal.h"

using namespace KTTesting;
using Quorvel::Testing::LogCapture;

namespace {

// The board calls since the mark, initialisers left out.
std::vector<std::string> callsSince(std::uint64_t mark) {
  std::vector<std::string> out;
  // At most 10000 journal entries are read, so a longer stretch after the mark would not be
  // returned whole. The sequence test then drops what was recorded up to and including the mark.
  for (const qsim::JournalEntry& entry : qsim::kt::journal().latest(10000)) {
    if (entry.sequence <= mark) continue;
    const std::string& name = entry.function;
    // The length test keeps the subtraction from wrapping for short names. "KTApiBoardOpenDef" has
    // 17 characters, so the three from 14 on are compared and the entry is dropped; a name of
    // three characters or fewer is kept.
    if (name.size() > 3 && name.compare(name.size() - 3, 3, "Def") == 0) continue;
    out.push_back(name);
  }
  return out;
}

// The newest call of one function. When it was not called, a default entry comes back instead of a
// back() on an empty vector, so a missing call shows up as failed field comparisons rather than as
// undefined behaviour.
qsim::JournalEntry last(const std::string& function) {
  const auto entries = qsim::kt::journal().latest(1, function);
  return entries.empty() ? qsim::JournalEntry{} : entries.back();
}

// Adds to KTTest a way to get an engine whose board is still closed, so that openBoard() and
// closeBoard() can be called, and their journal read, step by step.
class KTBoardTest : public KTTest {
protected:
  // A configured engine, not started: the test drives the board itself.
  std::unique_ptr<KTMediaEngineImpl> engine(const Settings& more = {}) {
    auto out = std::make_unique<KTMediaEngineImpl>();
    // EXPECT rather than ASSERT: the fatal form returns without a value and does not compile in a
    // function that returns the engine.
    EXPECT_TRUE(out->configure(makeConfig(with(boardSettings(), more))));
    return out;
  }
  // Switches the bring-up from KTApiNetIpHostAdd with configured addresses to
  // KTApiNetDhcpIpHostAdd, which also needs the machine's host name.
  static Settings dhcpOn() { return {{"quorvel.media.kt.dhcp", true}}; }
};

// The take-down undoes the bring-up in reverse: the IP host goes first, then the open board, then
// its allocation. The tests compare the whole list, so an additional or reordered call fails them.
const std::vector<std::string> kTakeDown{"KTApiNetIpHostRemove", "KTApiBoardClose", "KTApiBoardRelease"};

}  // namespace

// Follows one board through a successful bring-up with a configured address, its take-down and a
// second close, comparing the calls, the records passed to the board and the log.
TEST_F(KTBoardTest, StaticAddressOnPortB) {
  auto kt = engine({{"quorvel.media.kt.port", std::string("B")}, {"quorvel.media.ethernet.8021pq.vlanId", 42}});
  // The capture has to be in place before openBoard(): the board's own log level is taken from the
  // logger at that moment and checked below.
  const LogCapture capture("quorvel.media.kt", DEBUG);
  // Taken after the engine is configured, so the expected list starts with the first call made by
  // openBoard().
  const std::uint64_t mark = qsim::kt::journal().lastSequence();
  ASSERT_TRUE(kt->openBoard());
  EXPECT_NE(kt->getBoardInstance(), 0u);
  EXPECT_EQ(callsSince(mark),
            (std::vector<std::string>{"KTApiSetup", "KTApiBoardAlloc", "KTApiBoardOpen", "KTApiVersionGet",
                                      "KTApiNetIpHostAdd", "KTApiBoardInfoGet", "KTApiMediaToneBufferLoad"}));
  const qsim::JournalEntry open = last("KTApiBoardOpen");
  EXPECT_EQ(open.field("vlan_b_tag"), "0x00010002");
  EXPECT_EQ(open.field("vlan_b_id"), "42");
  // Only the chosen port gets the VLAN: with port B selected, port A's tag stays zero although a
  // VLAN id is configured.
  EXPECT_EQ(open.field("vlan_a_tag"), "0x00000000");
  EXPECT_EQ(open.field("log_level"), "2");   // the level of quorvel.media.kt.api, DEBUG here
  EXPECT_EQ(open.field("log_function"), "set");
  EXPECT_EQ(open.field("fixed128"), "2");
  EXPECT_EQ(open.field("fixed212"), "0xFFFFFFFF");
  EXPECT_EQ(open.field("fixed304"), "1");
  EXPECT_EQ(open.field("image_size"), "64");
  const qsim::JournalEntry host = last("KTApiNetIpHostAdd");
  // The board counts its ports from 1: port B is 2 here, and port A is 1 in the lease test.
  EXPECT_EQ(host.field("port"), "2");
  EXPECT_EQ(host.field("address"), "192.0.2.50");
  EXPECT_EQ(host.field("netmask"), "255.255.255.0");
  EXPECT_EQ(host.field("gateway"), "192.0.2.1");
  for (const char* line : {"Setting port B vlan ID to 42", "Static Port A IP: 192.0.2.50",
                           "Static Port A Netmask: 255.255.255.0", "Static Port A Default IP Gateway: 192.0.2.1",
                           "KT Board  opened", "    Port A MAC : 2:0:0:0:0:1", "    Port B MAC : 2:0:0:0:0:2",
                           "KeyTrunk API version : ktsim 1.0"})
    EXPECT_TRUE(capture.contains(DEBUG, line)) << line;
  EXPECT_TRUE(capture.messages(ERROR).empty());

  // A second mark separates the take-down from the bring-up calls checked above.
  const std::uint64_t closing = qsim::kt::journal().lastSequence();
  EXPECT_TRUE(kt->closeBoard());
  EXPECT_EQ(callsSince(closing), kTakeDown);
  EXPECT_EQ(kt->getBoardInstance(), 0u);
  // No handle is left on the simulated board, so the allocation made by KTApiBoardAlloc was given
  // back too.
  EXPECT_EQ(qsim::kt::counters().handles, 0u);
  EXPECT_TRUE(capture.contains(DEBUG, "KT Board succesfully closed"));
  // A new capture, so that the lines checked from here on come from the second close alone.
  // Closing a closed board returns false but is no error: it logs at DEBUG only.
  const LogCapture quiet("quorvel.media.kt", DEBUG);
  EXPECT_FALSE(kt->closeBoard());
  EXPECT_TRUE(quiet.contains(DEBUG, "KT Board instance is null. Can't close it."));
  EXPECT_TRUE(quiet.messages(ERROR).empty());
}

// Runs the bring-up once per row with one step failing, and checks the exact error lines and that
// only the steps already done are undone.
TEST_F(KTBoardTest, EachFailureLogsItsLinesAndCleansUpWhatWasMade) {
  constexpr std::uint32_t kCode = 0x47FF0004;
  // One row is one failing step. With an operation named, that call returns kCode and the static
  // address is used; with null, the DHCP result decides the failure.
  const struct {
    const char* operation;       // failed with kCode; null: a DHCP outcome
    std::uint32_t dhcp;          // the DHCP result on port A
    std::vector<std::string> errors;
    std::vector<std::string> cleanUp;   // the calls after the failing one
  } cases[] = {
      {"KTApiBoardAlloc", 0, {"Can't allocate memory for Doduredov board, rc =0x47FF0004"}, {}},
      {"KTApiBoardOpen", 0, {"KTApiBoardOpen failed rc=0x47FF0004"}, {"KTApiBoardRelease"}},
      {"KTApiNetIpHostAdd", 0,
       {"KTApiNetIpHostAdd failed rc=0x47FF0004", "Port A IP: 192.0.2.50", "Port A Netmask: 255.255.255.0",
        "Port A Default IP Gateway: 192.0.2.1"},
       {"KTApiBoardClose", "KTApiBoardRelease"}},
      {nullptr, 0x471100BE,
       {"Error trying to get ip address via dhcp. Ensure that Doduredov board port A is properly connected to the "
        "network and that a dhcp server is available."},
       {"KTApiBoardClose", "KTApiBoardRelease"}},
      {nullptr, 0x471100BF,
       {"Timeout trying to get ip address via dhcp. Ensure that Doduredov board port A is properly connected to "
        "the network and that a dhcp server is available."},
       {"KTApiBoardClose", "KTApiBoardRelease"}},
      {nullptr, 0x471100C0,
       {"Ip address conflict while getting ip address via dhcp. Ip address provided: 192.0.2.99, netmask: "
        "255.255.255.0, local gateway: 192.0.2.1"},
       {"KTApiBoardClose", "KTApiBoardRelease"}},
      {nullptr, 0x12345678,
       {"Unexpected error while getting getting ip address via dhcp. Ensure that Doduredov board port Ais properly "
        "connected to the network and that a dhcp server is available. KTApiNetDhcpIpHostAdd failed rc=0x12345678"},
       {"KTApiBoardClose", "KTApiBoardRelease"}},
  };
  for (const auto& row : cases) {
    // A DHCP row is named by its result in decimal: 0x471100BE appears in a failure message as
    // 1192296638.
    SCOPED_TRACE(row.operation != nullptr ? row.operation : std::to_string(row.dhcp));
    // Resets the simulator before the row's failure is set up, so that neither the previous row's
    // outcome nor its handles count in this one.
    qsim::kt::reset();
    // The call after which the clean-up is counted. The DHCP rows have no operation name, but all
    // fail in the same call.
    std::string failing = row.operation != nullptr ? row.operation : "KTApiNetDhcpIpHostAdd";
    if (row.operation != nullptr) {
      // The second value is the number of failures: the call fails once.
      ASSERT_TRUE(qsim::kt::fail(row.operation, qsim::kt::Fault{kCode, 1}));
    } else {
      qsim::kt::DhcpOutcome outcome;
      outcome.result = row.dhcp;
      ASSERT_TRUE(qsim::kt::parseAddress("192.0.2.99", outcome.address));
      ASSERT_TRUE(qsim::kt::parseAddress("255.255.255.0", outcome.netmask));
      ASSERT_TRUE(qsim::kt::parseAddress("192.0.2.1", outcome.gateway));
      // Port 1 is the board's port A, the one used when the settings name no other.
      ASSERT_TRUE(qsim::kt::setDhcp(1, outcome));
    }
    // The address mode must match the row: the DHCP call is not reached with a static address, nor
    // KTApiNetIpHostAdd with DHCP.
    auto kt = engine(row.operation != nullptr ? Settings{} : dhcpOn());
    const LogCapture capture("quorvel.media.kt", DEBUG);
    EXPECT_FALSE(kt->openBoard());
    EXPECT_EQ(kt->getBoardInstance(), 0u);
    std::vector<std::string> expected = row.errors;
    // The step's own lines come first and this common line last. Comparing the whole list also
    // rules out further errors from the clean-up itself.
    expected.push_back("Error opening KT board. Cleaning-up");
    EXPECT_EQ(capture.messages(ERROR), expected);
    // The clean-up depends on how far the bring-up came. After a failed allocation there is
    // nothing to undo; after a failed open only the release; after a failed host the close and the
    // release, but no KTApiNetIpHostRemove, since no host was added.
    const std::vector<std::string> calls = callsSince(last(failing).sequence);
    EXPECT_EQ(calls, row.cleanUp);
    EXPECT_EQ(qsim::kt::counters().handles, 0u);
  }
}

// A rejected version and a failed host-name look-up leave the board open;
// the close takes it back.
TEST_F(KTBoardTest, FailuresThatLeaveTheBoardToTheClose) {
  {
    // The failure is used up by the first openBoard(), so the second block below, which does not
    // reset the simulator, gets past the version query.
    ASSERT_TRUE(qsim::kt::fail("KTApiVersionGet", qsim::kt::Fault{0x47FF0002, 1}));
    auto kt = engine();
    const LogCapture capture("quorvel.media.kt", DEBUG);
    EXPECT_FALSE(kt->openBoard());
    // This message prints the board's code in decimal: 0x47FF0002 is 1207894018.
    EXPECT_EQ(capture.messages(ERROR), (std::vector<std::string>{"KTApiVersionGet failed and returned 1207894018"}));
    EXPECT_NE(kt->getBoardInstance(), 0u);
    // Nothing follows the version query, so no clean-up ran inside openBoard(), unlike for the
    // failures of the test above.
    EXPECT_TRUE(callsSince(last("KTApiVersionGet").sequence).empty());
    const std::uint64_t closing = qsim::kt::journal().lastSequence();
    kt->closeBoard();
    // The whole take-down is expected, the host removal included, although the bring-up stopped
    // before an address was added.
    EXPECT_EQ(callsSince(closing), kTakeDown);
    EXPECT_EQ(qsim::kt::counters().handles, 0u);
  }
  {
    // Makes the host name look-up fail. Only the DHCP path is run with it, because that is where
    // the name is needed for the request.
    m_host.set(false, "");
    auto kt = engine(dhcpOn());
    const LogCapture capture("quorvel.media.kt", DEBUG);
    EXPECT_FALSE(kt->openBoard());
    EXPECT_EQ(capture.messages(ERROR), (std::vector<std::string>{"getHostname failed"}));
    // The look-up comes after the version query and before the DHCP call, so the journal ends at
    // the version query.
    EXPECT_TRUE(callsSince(last("KTApiVersionGet").sequence).empty());
    EXPECT_NE(kt->getBoardInstance(), 0u);
    kt->closeBoard();
    EXPECT_EQ(qsim::kt::counters().handles, 0u);
  }
}

// Checks the name sent with the DHCP request, the administrator's line about the lease, and that
// the leased address is the one kept and later removed.
TEST_F(KTBoardTest, ALeaseIsLoggedForTheAdministrator) {
  // The board's name is the host name plus "-kt", cut to 31 characters. "gw1" gives "gw1-kt"; 40
  // letters leave no room for the suffix; 29 letters plus the suffix make 32, so the last letter
  // of the suffix is lost.
  const struct {
    std::string host;
    std::string boardName;
  } cases[] = {{"gw1", "gw1-kt"},
               {std::string(40, 'h'), std::string(31, 'h')},
               {std::string(29, 'h'), std::string(29, 'h') + "-k"}};
  for (const auto& row : cases) {
    SCOPED_TRACE(row.host);
    qsim::kt::reset();
    m_host.set(true, row.host);
    auto kt = engine(dhcpOn());
    // A separate capture, because the lease line goes to the administrator's logger and not to the
    // engine's.
    const LogCapture admin("quorvel.admin", INFO);
    const LogCapture capture("quorvel.media.kt", DEBUG);
    ASSERT_TRUE(kt->openBoard());
    EXPECT_EQ(last("KTApiNetDhcpIpHostAdd").field("host_name"), row.boardName);
    EXPECT_EQ(last("KTApiNetDhcpIpHostAdd").field("port"), "1");
    EXPECT_TRUE(capture.contains(DEBUG, "DHCP host name used: " + row.boardName));
    // Equality with a list of one: a bring-up tells the administrator about its lease once.
    EXPECT_EQ(admin.messages(INFO), (std::vector<std::string>{"Doduredov port A IP address: 192.0.2.10, netmask: "
                                                              "255.255.255.0, local gateway: 192.0.2.1, lease time: "
                                                              "3600 sec."}));
    EXPECT_EQ(kt->getBoardIPAddress(), "192.0.2.10");
    EXPECT_TRUE(kt->closeBoard());
    // The removal has to name the leased address, not a configured one, for the board to find the
    // host.
    EXPECT_EQ(last("KTApiNetIpHostRemove").field("address"), "192.0.2.10");
  }
}

// Feeds board messages straight to the log function and checks the level at which each is written.
TEST_F(KTBoardTest, TheBoardLogDemotesTwoKnownMessagesAtLevelThreeOnly) {
  const std::string ethernet = "ETHERNET_RX.C(0840) Ethernet encapsulation analyze failed on frame 7";
  const std::string klass = "Class=0x4714 Code=0x47122001 more";
  // By itself level 3 maps to WARN, 4 and 5 to ERROR, 2 to DEBUG, 1 and 255 to TRACE. The two
  // known texts turn 3 into DEBUG but leave 4 at ERROR, and the beginning of the Ethernet text
  // alone does not count as a match.
  const struct {
    int level;
    std::string text;
    LogLevel expected;
  } cases[] = {{3, ethernet, DEBUG}, {4, ethernet, ERROR}, {3, klass, DEBUG}, {2, klass, DEBUG},
               {3, "ETHERNET_RX.C(0840) Ethernet", WARN}, {3, "other", WARN}, {5, "other", ERROR},
               {255, "other", TRACE}, {1, "other", TRACE}};
  for (const auto& row : cases) {
    // Captured down to TRACE, so that the lowest mapped level is seen too.
    const LogCapture capture("quorvel.media.kt.api", TRACE);
    KTMediaEngineImpl::logFunction(row.level, row.text.c_str());
    const auto events = capture.events();
    // Fatal, because the lines below read the first event.
    ASSERT_EQ(events.size(), 1u) << row.text;
    EXPECT_EQ(events[0].level, row.expected) << row.level << " " << row.text;
    EXPECT_EQ(events[0].message, "KT ( " + std::to_string(row.level) + "): " + row.text);
  }
}

TEST_F(KTBoardTest, TonesLoadInBlocksOfSixteenBytes) {
  // Written before openBoard(), which loads the tone files as its last step. 160 bytes are ten
  // blocks of sixteen.
  writeFile("tones/tone_2_alaw.raw", 160);
  auto kt = engine();
  const LogCapture capture("quorvel.media.kt", TRACE);
  ASSERT_TRUE(kt->openBoard());
  std::vector<std::string> sizes;
  for (const auto& entry : qsim::kt::journal().latest(2, "KTApiMediaToneBufferLoad"))
    sizes.push_back(entry.field("size") + "/" + entry.field("codec"));
  // Both sizes are whole blocks: 992 is 62 times 16 and 160 is 10 times 16. The number after the
  // slash is the board codec, 2 for the mu-law tone and 1 for the a-law one.
  EXPECT_EQ(sizes, (std::vector<std::string>{"992/2", "160/1"}));
  EXPECT_TRUE(capture.contains(DEBUG, "Succesfully loaded u-law tone 1 on kt board"));
  EXPECT_TRUE(capture.contains(DEBUG, "Succesfully loaded a-law tone 2 on kt board"));

  const KTToneBank& bank = kt->getToneBank();
  // getTone() returns a raw pointer to a tone that the caller owns, hence the unique_ptr.
  const std::unique_ptr<MediaTone> ulaw(bank.getTone(1, Media::Format::pcmu));
  ASSERT_NE(dynamic_cast<KTMediaTone*>(ulaw.get()), nullptr);
  EXPECT_EQ(KTAPI_HANDLE_KIND(dynamic_cast<KTMediaTone*>(ulaw.get())->getBufferIndex()), KTAPI_KIND_TONE_BUFFER);
  // Tone 1 exists in mu-law only. The bank does not offer another encoding in its place: it logs
  // the miss and returns null.
  EXPECT_EQ(bank.getTone(1, Media::Format::pcma), nullptr);
  EXPECT_TRUE(capture.contains(ERROR, "Can't find a-law tone 1"));
  EXPECT_EQ(bank.getTone(1, Media::Format::G729), nullptr);
  EXPECT_TRUE(capture.contains(ERROR, "Unknown tone encoding G729"));
  EXPECT_TRUE(kt->closeBoard());
}

// Fifteen bytes hold no whole block of sixteen, so there is nothing to load. The bank reports this
// as a failed assertion, and openBoard() returns false.
TEST_F(KTBoardTest, AToneOfFewerThanSixteenBytesStopsTheBringUp) {
  writeFile("tones/tone_1_ulaw.raw", 15);
  auto kt = engine();
  const LogCapture capture("quorvel.media.kt", DEBUG);
  EXPECT_FALSE(kt->openBoard());
  EXPECT_EQ(capture.failedAssertions().size(), 1u);
  EXPECT_TRUE(capture.contains(ERROR, "Error loading tones for tone generation based on RTP events"));
  EXPECT_NE(kt->getBoardInstance(), 0u);   // left to the close
  EXPECT_TRUE(kt->closeBoard());
}

TEST_F(KTBoardTest, LowToneMemoryWarns) {
  // The limit is 1048576 bytes (1024 times 1024), and only less than that warns; the two values
  // lie on either side of it.
  for (const std::uint32_t left : {1048575u, 1048576u}) {
    SCOPED_TRACE(left);
    qsim::kt::reset();
    qsim::kt::Setup setup = qsim::kt::setup();
    // Loading the tone takes 992 bytes, so the board reports exactly the wanted rest: 1049567 at
    // the start leaves 1048575.
    setup.toneMemory = left + 992;
    ASSERT_TRUE(qsim::kt::configure(setup));
    auto kt = engine();
    const LogCapture capture("quorvel.media.kt", DEBUG);
    ASSERT_TRUE(kt->openBoard());
    EXPECT_TRUE(capture.contains(DEBUG, "Tone buffer successfully loaded on board, buffer index = " +
                                            last("KTApiMediaToneBufferLoad").field("index") +
                                            ", memory left =  " + std::to_string(left) + " bytes."));
    // Compares the presence of the warning with the condition, so the same line proves the warning
    // in one round and its absence in the other.
    EXPECT_EQ(capture.contains(WARN, "Amount of memory left on Doduredov board is low: " + std::to_string(left) +
                                         " bytes"),
              left < 1048576u);
    EXPECT_TRUE(kt->closeBoard());
  }
}

// The three ways in which the media image can be unusable: no path configured, no such file, and a
// file without content.
TEST_F(KTBoardTest, MediaImageFaults) {
  const struct {
    const char* name;
    Settings settings;
    std::vector<std::string> errors;
  } cases[] = {
      {"no file named", {{"quorvel.registry.ktMediaFile", {}}},
       {"Cannot find path for the Doduredov Media file in the registry (ktMediaFile key)", "Can't open media file"}},
      {"no such file", {{"quorvel.registry.ktMediaFile", std::string("/nonexistent/kt.bin")}},
       {"Can't open file /nonexistent/kt.bin", "Can't open media file"}},
      {"empty file", {{"quorvel.registry.ktMediaFile", (m_dir / "empty.bin").string()}},
       {"Can't read media file " + (m_dir / "empty.bin").string(), "Can't open media file"}},
  };
  // The table holds only the path, so creating the file after it is early enough: openBoard() is
  // what reads it.
  writeFile("empty.bin", 0);
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    auto kt = engine(row.settings);
    const LogCapture capture("quorvel.media.kt", DEBUG);
    const std::uint64_t mark = qsim::kt::journal().lastSequence();
    EXPECT_FALSE(kt->openBoard());
    // Two lines per fault, the precise cause first and then the general one, and nothing else at
    // ERROR.
    EXPECT_EQ(capture.messages(ERROR), row.errors);
    // The image is read before the board is allocated, so KTApiSetup is the only call made and
    // there is nothing to take back.
    EXPECT_EQ(callsSince(mark), (std::vector<std::string>{"KTApiSetup"}));
  }
}
