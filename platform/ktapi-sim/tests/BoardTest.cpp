/*
 * Drives the simulated board through its KTApi calls and checks the result codes along with what
 * the calls leave behind: journal entries, counters, log lines and bus routes. Calls mostly follow
 * one pattern: zero a parameter record, let the matching Def call fill it, set the fields that
 * matter, then pass it with the board handle. A board is allocated, opened, closed and released in
 * that order, though release also takes an open board. Hosts, media objects, connections, tone
 * buffers and binds end with the close. Log lines wait until runDue delivers them.
 */
#include <cstring>
#include <set>
#include <thread>

#include "MediaTestSupport.h"
#include "simmedia/Simulation.h"

using namespace qsim::kt;
using namespace qsim::kt::testing;

namespace {

// Builds an address record of kind 4 from its four bytes in written order, so ip(10, 1, 2, 3)
// shows up in the journal as 10.1.2.3. The other bytes of the record stay zero.
_KDEF_IP_ADDR_ ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  _KDEF_IP_ADDR_ out{};
  out.kind = 4;
  out.address[0] = a;
  out.address[1] = b;
  out.address[2] = c;
  out.address[3] = d;
  return out;
}

KTAPI_RESULT closeBoard(KTAPI_HANDLE instance) {
  KTAPI_BOARD_CLOSE_PARAMS close{};
  KTApiBoardCloseDef(&close);
  // Set after the Def call, so nothing that call writes to the record can undo it.
  close.fixed0 = 1;
  return KTApiBoardClose(instance, &close);
}

KTAPI_RESULT releaseBoard(KTAPI_HANDLE instance) {
  KTAPI_BOARD_RELEASE_PARAMS release{};
  KTApiBoardReleaseDef(&release);
  release.fixed0 = 1;
  return KTApiBoardRelease(instance, &release);
}

// Opens a media object and checks the result against what the caller expects. A mismatch is
// recorded without ending the test, and the handle starts at zero, so a caller that goes on after
// a failed open does not hold a random value.
KTAPI_HANDLE openMedia(KTAPI_HANDLE instance, KTAPI_RESULT expected = 0) {
  KTAPI_HANDLE media = 0;
  KTAPI_MEDIA_OPEN_PARAMS open{};
  KTApiMediaOpenDef(&open);
  open.pMediaHandle = &media;
  EXPECT_EQ(KTApiMediaOpen(instance, &open), expected);
  return media;
}

// A connection on the test process's board address, which it adds as a
// host when the board has none there yet.
KTAPI_HANDLE openRtp(KTAPI_HANDLE instance) {
  KTAPI_NET_IP_HOST_ADD_PARAMS host{};
  KTApiNetIpHostAddDef(&host);
  host.address = ipRecord(boardAddress());
  // The result is ignored on purpose: an address the board already has is refused with
  // KTAPI_RESULT_WRONG_STATE, and the connection can use the existing host just as well.
  KTApiNetIpHostAdd(instance, &host);
  KTAPI_HANDLE rtp = 0;
  KTAPI_RTP_CNCT_OPEN_PARAMS open{};
  KTApiRtpCnctOpenDef(&open);
  open.pRtpHandle = &rtp;
  open.options = 3;
  // The local address must be one the board has as a host, so it reuses the record just added.
  open.localAddress = host.address;
  open.localRtpPort = open.localRtpPort2 = 5000;
  open.remoteAddress = ipRecord("127.0.0.1");
  open.remoteRtpPort = 9;
  EXPECT_EQ(KTApiRtpCnctOpen(instance, &open), 0u);
  return rtp;
}

// Asks for a one-way path from source to destination and hands back the raw result, since callers
// test refusals as well as successes. Audio in both directions takes separate binds.
KTAPI_RESULT bind(KTAPI_HANDLE instance, KTAPI_HANDLE source, KTAPI_HANDLE destination) {
  KTAPI_TDM_BIND_PARAMS params{};
  KTApiTdmBindDef(&params);
  params.source = source;
  params.destination = destination;
  return KTApiTdmBind(instance, &params);
}

// Compares only the fields named in expected; other fields of the entry may hold anything. The
// function and key are printed on a mismatch, because several fields are checked from one call.
void expectFields(const qsim::JournalEntry& entry, const qsim::Fields& expected) {
  for (const auto& [key, value] : expected) EXPECT_EQ(entry.field(key), value) << entry.function << " " << key;
}

// What one tone load gave back. The memory left is worth reading only when result is 0.
struct ToneLoad {
  KTAPI_RESULT result = 0;
  KTAPI_HANDLE index = 0;
  uint32_t left = 0;
};

ToneLoad loadTone(KTAPI_HANDLE instance, uint32_t size) {
  // One block of 1 MiB serves every load, built on first use. A caller must not pass a size above
  // 1 << 20, as the record would then promise more bytes than the block holds.
  static const std::vector<uint8_t> audio(1 << 20, 0xFF);
  ToneLoad out;
  KTAPI_MEDIA_TONE_BUFFER_LOAD_PARAMS params{};
  KTApiMediaToneBufferLoadDef(&params);
  params.ulBufferSize = size;
  params.pBuffer = audio.data();
  params.ulCodec = KTAPI_CODEC_ULAW;
  params.pulBufferIndex = &out.index;
  out.result = KTApiMediaToneBufferLoad(instance, &params);
  // The call reports the remaining tone memory in the same record it took its input from, so this
  // is read after the call.
  out.left = params.ulMemoryLeft;
  return out;
}

class BoardTest : public KtSimTest {};

// Walks one board through its whole life and checks at each step that values given to one call
// turn up where they should later, such as the VLAN fields of the open record in the entry of a
// host added on port B.
TEST_F(BoardTest, BringsABoardUpAsTheRecordsSay) {
  // The commands came with the library, before any board call.
  EXPECT_TRUE(qsim::Simulation::instance().commands().execute("kt show").ok);

  KTAPI_VERSION_PARAMS version{};
  ASSERT_EQ(KTApiVersionGetDef(&version), 0u);
  ASSERT_EQ(KTApiVersionGet(&version), 0u);
  EXPECT_STREQ(version.versionText, "ktsim 1.0");
  KTAPI_SETUP_PARAMS setupCall{};
  ASSERT_EQ(KTApiSetupDef(&setupCall), 0u);
  ASSERT_EQ(KTApiSetup(&setupCall), 0u);

  KTAPI_BOARD_OPEN_PARAMS open = openRecord();
  EXPECT_EQ(open.version, KTAPI_OPEN_VERSION);
  open.logLevel = 2;
  open.fixed128 = 2;
  open.portBVlanTag = 0x10002;
  open.portBVlanId = 42;
  // Any size above zero will do here; RefusesABadOpenRecord shows that zero is refused.
  open.mediaImageSize = 1;
  KTAPI_BOARD_ALLOC_PARAMS alloc{};
  ASSERT_EQ(KTApiBoardAllocDef(&alloc), 0u);
  // The open record can already be given at allocation. This is optional: the other tests that
  // allocate directly leave it out.
  alloc.boardOpenParams = &open;
  KTAPI_HANDLE instance = 0;
  ASSERT_EQ(KTApiBoardAlloc(&instance, &alloc), 0u);
  EXPECT_EQ(KTAPI_HANDLE_KIND(instance), KTAPI_KIND_BOARD);
  char text[16];
  // The journal writes handles as 0x and eight upper-case hex digits, so the expected text is
  // built in the same form.
  std::snprintf(text, sizeof text, "0x%08X", instance);
  EXPECT_EQ(last("KTApiBoardAlloc").field("instance"), text);
  ASSERT_EQ(KTApiBoardOpen(instance, &open), 0u);
  // The open call writes back into the caller's record: the two port addresses and the media
  // object limit are results, not input.
  const uint8_t macA[6] = {2, 0, 0, 0, 0, 1};
  const uint8_t macB[6] = {2, 0, 0, 0, 0, 2};
  EXPECT_EQ(std::memcmp(open.portAMac, macA, 6), 0);
  EXPECT_EQ(std::memcmp(open.portBMac, macB, 6), 0);
  EXPECT_EQ(open.maxMediaObjects, 128u);
  expectFields(last("KTApiBoardOpen"), {{"version", "0x00040100"},
                                        {"log_level", "2"},
                                        {"fixed128", "2"},
                                        {"fixed212", "0xFFFFFFFF"},
                                        {"vlan_b_tag", "0x00010002"},
                                        {"vlan_b_id", "42"},
                                        {"image_size", "1"},
                                        {"mac_b", "02:00:00:00:00:02"},
                                        {"result", "0x00000000"}});

  // The board's "opened" line comes within advance, with no board lock
  // held (the callback takes it).
  EXPECT_TRUE(BoardLog::instance().lines().empty());
  // Delivers the waiting line. The check just above would fail if the open call ran the callback
  // itself.
  runDue();
  ASSERT_EQ(BoardLog::instance().lines().size(), 1u);
  EXPECT_EQ(BoardLog::instance().lines()[0].level, 2);
  EXPECT_EQ(BoardLog::instance().lines()[0].text, "board opened");

  KTAPI_BOARD_INFO_PARAMS info{};
  ASSERT_EQ(KTApiBoardInfoGetDef(&info), 0u);
  ASSERT_EQ(KTApiBoardInfoGet(instance, &info), 0u);
  EXPECT_STREQ(info.serialNumber, "KTSIM-0001");

  // A static host on port B carries port B's VLAN fields.
  KTAPI_NET_IP_HOST_ADD_PARAMS host{};
  ASSERT_EQ(KTApiNetIpHostAddDef(&host), 0u);
  host.address = ip(10, 1, 2, 3);
  host.port = KTAPI_NET_PORT_B;
  host.netmask = ip(255, 255, 0, 0);
  host.gateway = ip(10, 1, 0, 1);
  ASSERT_EQ(KTApiNetIpHostAdd(instance, &host), 0u);
  expectFields(last("KTApiNetIpHostAdd"), {{"address", "10.1.2.3"},
                                           {"port", "2"},
                                           {"netmask", "255.255.0.0"},
                                           {"gateway", "10.1.0.1"},
                                           {"vlan_tag", "0x00010002"},
                                           {"vlan_id", "42"}});
  // The same address a second time is refused, and the host count checked below stays at 1.
  EXPECT_EQ(KTApiNetIpHostAdd(instance, &host), KTAPI_RESULT_WRONG_STATE);

  KTAPI_BOARD_POLL_PARAMS poll{};
  ASSERT_EQ(KTApiBoardPollDef(&poll), 0u);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(KTApiBoardPoll(instance, &poll), 0u);
  EXPECT_EQ(counters().polls, 3u);
  EXPECT_EQ(counters().setups, 1u);
  EXPECT_EQ(counters().hosts, 1u);

  KTAPI_NET_IP_HOST_REMOVE_PARAMS remove{};
  ASSERT_EQ(KTApiNetIpHostRemoveDef(&remove), 0u);
  remove.address = ip(10, 1, 2, 3);
  ASSERT_EQ(KTApiNetIpHostRemove(instance, &remove), 0u);
  // Once removed, the address is unknown to the board, which is a bad argument and not a wrong
  // state.
  EXPECT_EQ(KTApiNetIpHostRemove(instance, &remove), KTAPI_RESULT_BAD_ARGUMENT);
  EXPECT_EQ(closeBoard(instance), 0u);
  EXPECT_EQ(releaseBoard(instance), 0u);
}

// Each record is wrong in one way only: an older version number, an image of size zero, or no
// image at all. A refusal can therefore be traced to that one field.
TEST_F(BoardTest, RefusesABadOpenRecord) {
  KTAPI_BOARD_ALLOC_PARAMS alloc{};
  KTApiBoardAllocDef(&alloc);
  KTAPI_HANDLE instance = 0;
  ASSERT_EQ(KTApiBoardAlloc(&instance, &alloc), 0u);
  const std::string image = "image";
  struct Case {
    uint32_t version;
    const void* image;
    uint32_t size;
  };
  for (const Case& c : {Case{0x00040000, image.data(), 5}, Case{KTAPI_OPEN_VERSION, image.data(), 0},
                        Case{KTAPI_OPEN_VERSION, nullptr, 5}}) {
    KTAPI_BOARD_OPEN_PARAMS open{};
    open.version = c.version;
    KTApiBoardOpenDef(&open);
    open.mediaImage = c.image;
    open.mediaImageSize = c.size;
    EXPECT_EQ(KTApiBoardOpen(instance, &open), KTAPI_RESULT_BAD_ARGUMENT) << c.version << " " << c.size;
  }
  // The failed opens leave the board allocated but not open. Calls on it answer
  // KTAPI_RESULT_BOARD_NOT_OPEN, where a released handle would give KTAPI_RESULT_BAD_HANDLE.
  KTAPI_BOARD_INFO_PARAMS info{};
  EXPECT_EQ(KTApiBoardInfoGet(instance, &info), KTAPI_RESULT_BOARD_NOT_OPEN);
  EXPECT_EQ(closeBoard(instance), KTAPI_RESULT_BOARD_NOT_OPEN);
  EXPECT_EQ(KTApiBoardOpen(instance, nullptr), KTAPI_RESULT_BAD_ARGUMENT);
  EXPECT_EQ(KTApiBoardOpenDef(nullptr), KTAPI_RESULT_BAD_ARGUMENT);
}

// A handle must be live and of the kind the call wants. The test swaps a media handle and a
// connection handle, then tries numbers that name no board, and finally uses handles after the
// release.
TEST_F(BoardTest, RefusesHandlesOfAnotherKindUnknownOrReleased) {
  const KTAPI_HANDLE instance = openBoard();
  const KTAPI_HANDLE media = openMedia(instance);
  const KTAPI_HANDLE rtp = openRtp(instance);
  KTAPI_BOARD_POLL_PARAMS poll{};
  KTAPI_RTP_CNCT_CLOSE_PARAMS rtpClose{};
  KTApiRtpCnctCloseDef(&rtpClose);
  rtpClose.rtpHandle = media;  // a media object is no connection
  EXPECT_EQ(KTApiRtpCnctClose(instance, &rtpClose), KTAPI_RESULT_BAD_HANDLE);
  KTAPI_MEDIA_CLOSE_PARAMS mediaClose{};
  KTApiMediaCloseDef(&mediaClose);
  mediaClose.mediaHandle = rtp;
  EXPECT_EQ(KTApiMediaClose(instance, &mediaClose), KTAPI_RESULT_BAD_HANDLE);
  for (const KTAPI_HANDLE wrong : {media, rtp, instance + 1, KTAPI_HANDLE{0}})
    EXPECT_EQ(KTApiBoardPoll(wrong, &poll), KTAPI_RESULT_BAD_HANDLE) << std::hex << wrong;
  // This getter returns a handle instead of a result code, so zero is its only way to refuse, here
  // for a handle that is no media object and for a port number that does not exist.
  EXPECT_EQ(KTApiMediaPortHandleGet(rtp, KTAPI_MEDIA_PORT_RIN), 0u);
  EXPECT_EQ(KTApiMediaPortHandleGet(media, 5), 0u);
  // Asking twice gives the same port handle, so callers need not store it.
  EXPECT_EQ(KTApiMediaPortHandleGet(media, KTAPI_MEDIA_PORT_ROUT),
            KTApiMediaPortHandleGet(media, KTAPI_MEDIA_PORT_ROUT));
  // The board is released while still open, with a media object and a connection on it. They go
  // with it, which is why the media handle yields no port below.
  ASSERT_EQ(releaseBoard(instance), 0u);
  EXPECT_EQ(releaseBoard(instance), KTAPI_RESULT_BAD_HANDLE);
  EXPECT_EQ(KTApiBoardPoll(instance, &poll), KTAPI_RESULT_BAD_HANDLE);
  EXPECT_EQ(KTApiMediaPortHandleGet(media, KTAPI_MEDIA_PORT_RIN), 0u);
}

TEST_F(BoardTest, NoHandleComesTwiceOverTenThousandCycles) {
  // Every kind of handle draws from one count.
  std::set<KTAPI_HANDLE> seen;
  KTAPI_BOARD_ALLOC_PARAMS alloc{};
  KTApiBoardAllocDef(&alloc);
  KTAPI_BOARD_RELEASE_PARAMS release{};
  KTApiBoardReleaseDef(&release);
  for (int cycle = 0; cycle < 10000; ++cycle) {
    KTAPI_HANDLE instance = 0;
    ASSERT_EQ(KTApiBoardAlloc(&instance, &alloc), 0u);
    // insert reports false in second when the value was there already, so a reused handle stops
    // the test at the cycle that produced it.
    ASSERT_TRUE(seen.insert(instance).second) << cycle;
    ASSERT_EQ(KTApiBoardRelease(instance, &release), 0u);
  }
  // Opens one more board and a media object on it, to show that these also get handles outside the
  // 10000 already seen.
  const KTAPI_HANDLE instance = openBoard();
  EXPECT_TRUE(seen.insert(instance).second);
  EXPECT_TRUE(seen.insert(openMedia(instance)).second);
}

TEST_F(BoardTest, ScriptedDhcpOutcomesPerPort) {
  struct Case {
    const char* command;
    uint32_t port;
    KTAPI_RESULT result;
    const char* address;  // filled in, or empty
    uint32_t lease;
  };
  // Covers a lease, the two error codes with names, a code with no name that must pass through
  // unchanged, and a conflict. The conflict is the odd one: it fails, yet the address is still
  // filled in, with a lease of 0.
  const Case cases[] = {
      {"kt dhcp port=A ip=10.9.8.7 mask=255.255.255.0 gw=10.9.8.1 lease=600", 1, 0, "10.9.8.7", 600},
      {"kt dhcp port=B error=0x471100BE", 2, KTAPI_RESULT_DHCP_ERROR, "", 0},
      {"kt dhcp port=B error=0x471100BF", 2, KTAPI_RESULT_DHCP_TIMEOUT, "", 0},
      {"kt dhcp port=A error=0x12345678", 1, 0x12345678, "", 0},
      {"kt dhcp port=A error=0x471100C0 ip=10.0.0.9 mask=255.0.0.0 gw=10.0.0.1", 1, KTAPI_RESULT_DHCP_CONFLICT,
       "10.0.0.9", 0},
  };
  auto& commands = qsim::Simulation::instance().commands();
  for (const Case& c : cases) {
    // A fresh board for each case keeps the host count below down to what this case added.
    const KTAPI_HANDLE instance = openBoard();
    const auto reply = commands.execute(c.command);
    ASSERT_TRUE(reply.ok) << c.command << ": " << reply.text;
    KTAPI_NET_DHCP_IP_HOST_ADD_PARAMS dhcp{};
    ASSERT_EQ(KTApiNetDhcpIpHostAddDef(&dhcp), 0u);
    dhcp.port = c.port;
    std::snprintf(dhcp.hostName, sizeof dhcp.hostName, "gw1-kt");
    EXPECT_EQ(KTApiNetDhcpIpHostAdd(instance, &dhcp), c.result) << c.command;
    const auto entry = last("KTApiNetDhcpIpHostAdd");
    EXPECT_EQ(entry.field("host_name"), "gw1-kt");
    EXPECT_EQ(entry.field("address"), c.address) << c.command;
    if (*c.address != '\0') {
      qsim::kt::Address filled{};
      // addressText takes the four bytes as an Address, so they are copied out of the record
      // first.
      std::copy(dhcp.leasedAddress.address, dhcp.leasedAddress.address + 4, filled.begin());
      EXPECT_EQ(dhcp.leasedAddress.kind, 4u);
      EXPECT_EQ(addressText(filled), c.address);
    } else {
      EXPECT_EQ(dhcp.leasedAddress.kind, 0u) << c.command;
    }
    EXPECT_EQ(dhcp.leaseSeconds, c.lease);
    // Only a lease adds a host. The conflict case returns an address but leaves the count at 0.
    EXPECT_EQ(counters().hosts, c.result == 0 ? 1u : 0u) << c.command;
    ASSERT_EQ(releaseBoard(instance), 0u);
  }
  // In order: an unknown port, a code without 0x, an address with neither lease nor error, an
  // address beside an error that is not the conflict, and a byte above 255.
  for (const char* bad : {"kt dhcp port=C error=0x471100BE", "kt dhcp port=A error=471100BE",
                          "kt dhcp port=A ip=10.0.0.1 mask=255.0.0.0 gw=10.0.0.1",
                          "kt dhcp port=A error=0x471100BF ip=10.0.0.1 mask=255.0.0.0 gw=10.0.0.1",
                          "kt dhcp port=A ip=10.0.0.256 mask=255.0.0.0 gw=10.0.0.1 lease=5"})
    EXPECT_FALSE(commands.execute(bad).ok) << bad;
}

// A count of 2 fails two calls and lets the third through, while a count of 0 fails every call.
// The journal marks an injected failure with fault set to 1 and leaves the field empty otherwise.
TEST_F(BoardTest, FailsAnOperationOnceNTimesOrAlways) {
  const KTAPI_HANDLE instance = openBoard();
  KTAPI_BOARD_POLL_PARAMS poll{};
  ASSERT_TRUE(fail("KTApiBoardPoll", Fault{.code = 0x47FF0002, .times = 2}));
  EXPECT_EQ(KTApiBoardPoll(instance, &poll), 0x47FF0002u);
  EXPECT_EQ(KTApiBoardPoll(instance, &poll), 0x47FF0002u);
  EXPECT_EQ(KTApiBoardPoll(instance, &poll), 0u);
  EXPECT_EQ(last("KTApiBoardPoll").field("fault"), "");
  ASSERT_TRUE(fail("KTApiVersionGetDef", Fault{.code = 0x1234, .times = 0}));
  KTAPI_VERSION_PARAMS version{};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(KTApiVersionGetDef(&version), 0x1234u);
  EXPECT_EQ(last("KTApiVersionGetDef").field("fault"), "1");
  EXPECT_FALSE(fail("KTApiNoSuchThing", Fault{.code = 1}));
  // Through the control commands, as a script or the socket gives them.
  auto& commands = qsim::Simulation::instance().commands();
  // Without a times word the command fails one call. The board is open, so the
  // KTAPI_RESULT_BOARD_NOT_OPEN seen below can only be the injected code, and the second call
  // works again.
  EXPECT_TRUE(commands.execute("kt fail KTApiBoardInfoGet code=0x47FF0005").ok);
  EXPECT_FALSE(commands.execute("kt fail KTApiBoardInfoGet code=5").ok);
  EXPECT_FALSE(commands.execute("kt fail KTApiNoSuchThing code=0x5").ok);
  KTAPI_BOARD_INFO_PARAMS info{};
  EXPECT_EQ(KTApiBoardInfoGet(instance, &info), KTAPI_RESULT_BOARD_NOT_OPEN);
  EXPECT_EQ(KTApiBoardInfoGet(instance, &info), 0u);

  // An injected line reaches the callback as the board's own lines do.
  runDue();
  // The board's own "board opened" line has just been delivered; clearing it leaves only the
  // injected lines to count.
  BoardLog::instance().clear();
  EXPECT_TRUE(commands.execute("kt log level=4 text=ETHERNET_RX.C(0840)").ok == false);  // not a word
  EXPECT_TRUE(commands.execute("kt log level=4 text=overheated").ok);
  // injectLog takes the text directly, so it may hold spaces, unlike the text of the command.
  EXPECT_TRUE(injectLog(3, "Class=0x4714 Code=0x47122001 more"));
  EXPECT_TRUE(BoardLog::instance().lines().empty());
  runDue();
  const auto lines = BoardLog::instance().lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].level, 4);
  EXPECT_EQ(lines[0].text, "overheated");
  EXPECT_EQ(lines[1].text, "Class=0x4714 Code=0x47122001 more");
  ASSERT_EQ(closeBoard(instance), 0u);
  // The board is still allocated, but once closed it has nobody to give the line to, and injectLog
  // says so.
  EXPECT_FALSE(injectLog(2, "nobody"));
}

TEST_F(BoardTest, LoadsToneBuffersInTheBoardsToneMemory) {
  const KTAPI_HANDLE instance = openBoard();
  // 1000 is no multiple of 16, whereas the sizes accepted in this test all are; 992 is 62 times
  // 16. Zero is refused too.
  EXPECT_EQ(loadTone(instance, 1000).result, KTAPI_RESULT_BAD_ARGUMENT);
  EXPECT_EQ(loadTone(instance, 0).result, KTAPI_RESULT_BAD_ARGUMENT);
  const ToneLoad first = loadTone(instance, 992);
  ASSERT_EQ(first.result, 0u);
  EXPECT_EQ(KTAPI_HANDLE_KIND(first.index), KTAPI_KIND_TONE_BUFFER);
  // The board has 4 MiB of tone memory, 4194304 bytes, so 4193312 are left after the first load.
  EXPECT_EQ(first.left, (4u << 20) - 992);
  EXPECT_EQ(last("KTApiMediaToneBufferLoad").field("memory_left"), std::to_string((4u << 20) - 992));
  // Fill the memory to 16 bytes short of the end; the next 32 do not fit.
  for (uint32_t left = first.left; left > (1u << 20);) {
    // Runs three times: 4193312 goes down to 3144736, 2096160 and then 1047584, which is below 1
    // MiB and ends the loop. The next load takes 1047568 of that and leaves 16.
    const ToneLoad load = loadTone(instance, 1u << 20);
    ASSERT_EQ(load.result, 0u);
    left = load.left;
  }
  const ToneLoad rest = loadTone(instance, ((4u << 20) - 992 - 3 * (1u << 20)) - 16);
  ASSERT_EQ(rest.result, 0u);
  EXPECT_EQ(rest.left, 16u);
  EXPECT_EQ(loadTone(instance, 32).result, KTAPI_RESULT_NO_RESOURCES);
  // The refused load took nothing, so the last 16 bytes still fit exactly.
  EXPECT_EQ(loadTone(instance, 16).left, 0u);
  // The buffers go with the board.
  ASSERT_EQ(closeBoard(instance), 0u);
  EXPECT_EQ(counters().toneBuffers, 0u);
  KTAPI_BOARD_OPEN_PARAMS open = openRecord();
  ASSERT_EQ(KTApiBoardOpen(instance, &open), 0u);
  // The reopened board starts with its full tone memory again.
  EXPECT_EQ(loadTone(instance, 992).left, (4u << 20) - 992);
}

// Fills a board with one of everything, closes it and checks that only the board handle survives.
// The second round repeats this on the same handle, so anything the first close left behind would
// make an add or a bind fail.
TEST_F(BoardTest, CloseAndReleaseUndoAllTheBoardHolds) {
  auto& bus = qsim::Simulation::instance().bus();
  const KTAPI_HANDLE instance = openBoard();
  KTAPI_BOARD_OPEN_PARAMS reopen = openRecord();
  for (int round = 0; round < 2; ++round) {
    KTAPI_NET_IP_HOST_ADD_PARAMS host{};
    KTApiNetIpHostAddDef(&host);
    host.address = ipRecord(boardAddress());
    ASSERT_EQ(KTApiNetIpHostAdd(instance, &host), 0u);
    const KTAPI_HANDLE media = openMedia(instance);
    const KTAPI_HANDLE rout = KTApiMediaPortHandleGet(media, KTAPI_MEDIA_PORT_ROUT);
    const KTAPI_HANDLE rin = KTApiMediaPortHandleGet(media, KTAPI_MEDIA_PORT_RIN);
    ASSERT_NE(rout, 0u);
    const KTAPI_HANDLE rtp = openRtp(instance);
    // A stream has 128 timeslots, so stream 2 and timeslot 44 give 2 * 128 + 44 = 300 on the bus,
    // and timeslot 45 gives 301.
    const KTAPI_HANDLE out = KTApiTdmTsstHandleGet(2, 44, KTAPI_CODEC_ULAW);  // slot 300
    const KTAPI_HANDLE in = KTApiTdmTsstHandleGet(2, 45, KTAPI_CODEC_ULAW);
    ASSERT_EQ(KTAPI_HANDLE_KIND(out), KTAPI_KIND_TSST);
    EXPECT_EQ(KTApiTdmTsstHandleGet(32, 0, KTAPI_CODEC_ULAW), 0u);
    EXPECT_EQ(KTApiTdmTsstHandleGet(0, 128, KTAPI_CODEC_ULAW), 0u);
    EXPECT_EQ(KTApiTdmTsstHandleGet(0, 1, 0xFFFFFFFF), 0u);
    // Only binds with a timeslot touch the bus: this one transmits on slot 300 and the next
    // listens on 301. The third joins the connection to the media port directly, hence three binds
    // but one claim and one listen below.
    ASSERT_EQ(bind(instance, rout, out), 0u);
    ASSERT_EQ(bind(instance, in, rtp), 0u);
    ASSERT_EQ(bind(instance, rtp, rin), 0u);
    // Three refusals, each with its own code: a bind that exists already, two timeslots joined to
    // each other, and a media object given where one of its ports is needed.
    EXPECT_EQ(bind(instance, rout, out), KTAPI_RESULT_WRONG_STATE);
    EXPECT_EQ(bind(instance, out, in), KTAPI_RESULT_BAD_ARGUMENT);
    EXPECT_EQ(bind(instance, media, out), KTAPI_RESULT_BAD_HANDLE);
    EXPECT_GE(bus.transmitter(300).device, 0xE0000000u);  // the board's own bus device
    ASSERT_EQ(loadTone(instance, 992).result, 0u);
    const Counters held = counters();
    EXPECT_EQ(held.hosts, 1u);
    EXPECT_EQ(held.mediaObjects, 1u);
    EXPECT_EQ(held.connections, 1u);
    EXPECT_EQ(held.binds, 3u);
    EXPECT_EQ(held.busClaims, 1u);
    EXPECT_EQ(held.busListens, 1u);
    // Timeslot handles are not counted, as they only name a place on the bus.
    EXPECT_EQ(held.handles, 6u);  // board, media, two ports, connection, tone buffer
    ASSERT_EQ(closeBoard(instance), 0u);
    const Counters left = counters();
    EXPECT_EQ(left.handles, 1u);
    // The counts are unsigned and small, so a sum of zero means that each one is zero.
    EXPECT_EQ(left.hosts + left.mediaObjects + left.connections + left.toneBuffers + left.binds, 0u);
    EXPECT_TRUE(bus.routes().empty());
    EXPECT_EQ(KTApiMediaPortHandleGet(media, KTAPI_MEDIA_PORT_ROUT), 0u);
    // Opens the board for the next round; after the last round it means the release below meets an
    // open board.
    ASSERT_EQ(KTApiBoardOpen(instance, &reopen), 0u);
  }
  ASSERT_EQ(releaseBoard(instance), 0u);
  EXPECT_EQ(releaseBoard(instance), KTAPI_RESULT_BAD_HANDLE);
}

TEST_F(BoardTest, BindsRefuseASlotAnotherDeviceTransmitsOn) {
  auto& bus = qsim::Simulation::instance().bus();
  // Device 7 plays another user of the bus and holds slot 301 before the board asks for it.
  ASSERT_EQ(bus.claim(301, 7), qsim::Claim::Granted);
  const KTAPI_HANDLE instance = openBoard();
  const KTAPI_HANDLE media = openMedia(instance);
  const KTAPI_HANDLE rout = KTApiMediaPortHandleGet(media, KTAPI_MEDIA_PORT_ROUT);
  EXPECT_EQ(bind(instance, rout, KTApiTdmTsstHandleGet(2, 45, KTAPI_CODEC_ALAW)), KTAPI_RESULT_SLOT_IN_USE);
  EXPECT_EQ(bus.transmitter(301).device, 7u);
  ASSERT_TRUE(bus.release(301, 7));
  // The same bind now succeeds, which also shows that the refused attempt did not leave the port
  // bound.
  ASSERT_EQ(bind(instance, rout, KTApiTdmTsstHandleGet(2, 45, KTAPI_CODEC_ALAW)), 0u);
  // A media object with a bound port closes only by force, and takes its binds along.
  KTAPI_MEDIA_CLOSE_PARAMS close{};
  KTApiMediaCloseDef(&close);
  close.mediaHandle = media;
  EXPECT_EQ(KTApiMediaClose(instance, &close), KTAPI_RESULT_WRONG_STATE);
  close.force = 1;
  ASSERT_EQ(KTApiMediaClose(instance, &close), 0u);
  EXPECT_EQ(counters().binds, 0u);
  EXPECT_TRUE(bus.routes().empty());
}

TEST_F(BoardTest, MediaObjectsStopAtTheBoardsMaximum) {
  qsim::kt::Setup small = setup();
  small.maxMediaObjects = 2;
  // Must come before openBoard, because the setup cannot change while a board is allocated.
  ASSERT_TRUE(configure(small));
  const KTAPI_HANDLE instance = openBoard();
  openMedia(instance);
  openMedia(instance);
  openMedia(instance, KTAPI_RESULT_NO_RESOURCES);
  EXPECT_FALSE(configure(small));  // not while a board is allocated
}

}  // namespace
