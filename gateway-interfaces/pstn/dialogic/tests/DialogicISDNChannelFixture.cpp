/*
 * Builds ISDN channels on simulated boards and brings them to the state a test starts from:
 * configured, open, offered a call or connected. The steps build on each other: makeIsdn() must
 * come before openIsdn(), and offerInbound() needs an open channel. State changes come from
 * events, so the helpers run them one at a time until the wanted state appears or none is left to
 * run. Other helpers read the messages on the line, build leg parameters and have tshark decode a
 * capture.
 */
#include "DialogicISDNChannelFixture.h"

#include <unistd.h>

#include <filesystem>
#include <sstream>

#include <quorvel-testing/ChildProcess.h>

namespace Quorvel::Testing {

// The tests open the first Springware span as board 4, because three DM3 span lines come before
// it. Adding or moving a span line shifts those numbers.
const char* DialogicISDNChannelTest::inventory() const {
  return "board dm3 DM3 SIM\n"
         "span isdn e1 slot=0\n"
         "voice boards=1 slot=100\n"
         "span isdn e1 slot=4090\n"
         "span isdn e1\n"
         "analog slot=500\n"
         "board springware SPR SIM\n"
         "span isdn e1 slot=300\n"
         "span isdn e1\n";
}

void DialogicISDNChannelTest::TearDown() {
  if (m_isdn != nullptr && m_isdn->isLineOpen()) EXPECT_TRUE(m_isdn->close());
  m_isdn.reset();
  // m_line pointed at the ISDN channel just destroyed; it goes back to the base fixture's own
  // channel before the base TearDown runs.
  m_line = m_channel.get();
  DialogicChannelLineTest::TearDown();
}

bool DialogicISDNChannelTest::makeIsdn(int board, int timeSlot, Dialogic::BoardFamily family, const Keys& keys,
                                       bool rlt) {
  if (m_isdn != nullptr && m_isdn->isLineOpen()) EXPECT_TRUE(m_isdn->close());
  // Destroys the old channel before the new one is constructed; assignment alone would build the
  // new one while the old still existed.
  m_isdn.reset();
  m_isdn = std::make_unique<Dialogic::ISDNChannel>(*m_netIf, DynLibObjPtr<MediaEngine>(), m_manager);
  m_isdn->setDirection(PSTNChannel::BIDIR);
  m_line = m_isdn.get();
  const bool configured = m_isdn->configure(board, timeSlot, rlt, Dialogic::SSCTChannelImpl::OFF,
                                            channelKeys(false, 0, keys), family);
  m_loop.addIsdnChannel(m_isdn->getName());
  return configured;
}

bool DialogicISDNChannelTest::openIsdn() {
  if (!m_isdn->initialize()) return false;
  // Opening completes through events. Ending in a state other than IDLE, or running out of events
  // while OPENING, counts as failure.
  while (state() == "OPENING" && runOne()) {
  }
  return state() == "IDLE";
}

long DialogicISDNChannelTest::offerInbound(const qsim::dlg::Offer& offer) {
  // Returns 0 unless the channel really waits, so an offer already queued, which would move it
  // straight on, is not mistaken for this one.
  if (!m_isdn->waitForCall() || state() != "WAITING_FOR_CALL") return 0;
  std::string why;
  const long crn = qsim::dlg::Line::at(m_isdn->getDisplayName()).offer(offer, &why);
  EXPECT_NE(crn, 0) << why;
  while (state() != "CALL_OFFERED" && runOne()) {
  }
  return state() == "CALL_OFFERED" ? crn : 0;
}

long DialogicISDNChannelTest::offerOnNewLine() {
  if (!makeIsdn(1, 1) || !openIsdn()) return 0;
  return offerInbound(qsim::dlg::Offer{.ani = "5551000", .dnis = "100", .detected = false});
}

long DialogicISDNChannelTest::connectOnNewLine() {
  const long crn = offerOnNewLine();
  EXPECT_NE(crn, 0);
  EXPECT_TRUE(m_isdn->answerCall());
  while (state() != "CONNECTED" && runOne()) {
  }
  EXPECT_EQ(state(), "CONNECTED");
  // Clears the reports and log of the setup, so a test sees just what follows the connection.
  takeReports();
  m_log->clear();
  return crn;
}

std::size_t DialogicISDNChannelTest::wireSize() const {
  return qsim::dlg::Line::at(m_isdn->getDisplayName()).messages().size();
}

// Pass an earlier wireSize() as first to get the messages the line itself sent since then; those
// from the far end are skipped.
std::vector<qsim::dlg::WireMessage> DialogicISDNChannelTest::sentSince(std::size_t first) const {
  const std::vector<qsim::dlg::WireMessage> all = qsim::dlg::Line::at(m_isdn->getDisplayName()).messages();
  std::vector<qsim::dlg::WireMessage> sent;
  for (std::size_t i = first; i < all.size(); ++i)
    if (all[i].fromLine) sent.push_back(all[i]);
  return sent;
}

ParameterTrie DialogicISDNChannelTest::leg(const Keys& parameters) {
  ParameterTrie trie;
  trie.setStringParameter("pstn.out.phoneNumber", "5551234");
  for (const auto& [key, value] : parameters) trie.setStringParameter(key.c_str(), value.c_str());
  return trie;
}

// "1e 02 82 88" gives four bytes, and an empty string none. Reading stops at the first token that
// is not hex.
std::vector<uint8_t> octets(const std::string& hex) {
  std::istringstream in(hex);
  std::vector<uint8_t> out;
  unsigned value = 0;
  while (in >> std::hex >> value) out.push_back(static_cast<uint8_t>(value));
  return out;
}

constexpr const char* kTshark = "/usr/bin/tshark";

bool tsharkInstalled() { return ::access(kTshark, X_OK) == 0; }

std::optional<std::string> tsharkReadsCapture(const std::string& displayFilter) {
  // The process id keeps test processes running side by side from sharing a file.
  const std::filesystem::path capture =
      std::filesystem::temp_directory_path() / ("quorvel-q931-" + std::to_string(getpid()) + ".pcap");
  if (!qsim::dlg::exportQ931Pcap(capture.string())) return std::nullopt;
  // The capture's link type is a user one: tshark is told it carries Q.931.
  std::vector<std::string> arguments = {"-o", "uat:user_dlts:\"User 0 (DLT=147)\",\"q931\",\"0\",\"\",\"0\",\"\"",
                                        "-r", capture.string(), "-V"};
  if (!displayFilter.empty()) arguments.insert(arguments.end(), {"-Y", displayFilter});
  const ChildResult decoded = runProgram(kTshark, arguments);
  // Removed before the result is checked, so a failed decode leaves no file behind.
  std::filesystem::remove(capture);
  if (!(decoded.exited && decoded.exitCode == 0)) {
    ADD_FAILURE() << "tshark failed: " << decoded.output;
    return std::nullopt;
  }
  return decoded.output;
}

}  // namespace Quorvel::Testing
