// The gateway on the simulated boards beside the programs an operator runs
// with it: the time-slot recorder on the same CT bus, recording what a
// call's far end says, and the OAM tools reading the gateway during a call.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "GatewaySetup.h"
#include "SippPeer.h"
#include "TrafficViewModel.h"
#include "quorvel-testing/ChildProcess.h"
#include "quorvel-testing/LoopbackPort.h"
#include "quorvel-testing/SharedBusSegment.h"
#include "simmedia/Bus.h"

namespace Quorvel::Testing {
namespace {

// The one line of the boards that holds a call, as "dlg show calls" lists
// it; empty unless exactly one does.
std::string lineInCall(const GatewaySetup& setup) {
  const std::string calls = simctl(setup, {"dlg", "show", "calls"});
  if (calls.rfind("ok lines=1\n", 0) != 0) return "";
  const std::size_t at = calls.find('\n') + 1;
  return calls.substr(at, calls.find(' ', at) - at);
}

// The recorder of the shipped configuration, its SOAP service on a port of
// the test's own and its recordings in a folder of the test's own, on the
// bus the segment names; started and waited for until it runs.
class Recorder {
public:
  explicit Recorder(const std::string& bus) : m_iPort(static_cast<int>(freeLoopbackPort())) {
    std::filesystem::create_directory(recordings());
    std::ofstream(m_folder.file("override.properties")) << "quorvel.oam.webServicePort=" << m_iPort << "\n"
                                                        << "quorvel.tsrecorder.recordDirectory=" << recordings() << "\n"
                                                        // The end of each recording is a DEBUG line.
                                                        << "log4cplus.logger.quorvel.tsrecorder=DEBUG\n";
    const std::string config = std::string(QUORVEL_SOURCE_DIR) + "/tsrecorder/config/";
    m_process = std::make_unique<GatewayProcess>(
        QUORVEL_TSRECORDER,
        std::vector<std::string>{"--global-config", config + "tsrecorder.properties", "--global-config",
                                 m_folder.file("override.properties")},
        std::map<std::string, std::string>{{"QUORVEL_HOME", QUORVEL_SOURCE_DIR},
                                           {"QUORVEL_DLGSIM_INVENTORY", config + "sim-inventory.txt"},
                                           {"QUORVEL_CTBUS", bus}});
  }
  bool waitRunning() { return m_process->waitForOutput("quorvel.admin - TS Recorder Running"); }
  GatewayProcess& process() { return *m_process; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(m_iPort) + "/"; }
  std::string recordings() const { return m_folder.file("recordings"); }
  // The slot of the recording into the file, as the recorder logged its
  // start; -1 without one.
  long slotRecordedTo(const std::string& path) const {
    const std::vector<std::string> lines = m_process->linesWith(" to file " + path);
    if (lines.size() != 1) return -1;
    const std::string prefix = "Started recording timeslot ";
    const std::size_t at = lines.front().find(prefix);
    return at == std::string::npos ? -1 : std::stol(lines.front().substr(at + prefix.size()));
  }

private:
  TempDir m_folder;
  int m_iPort;
  std::unique_ptr<GatewayProcess> m_process;
};

// What the far end says, in frames none of which is silence (a tick of the
// recorder's that finds no new frame on the slot records silence), then as
// many frames of silence, which the recorder takes in while the last
// frames of the pattern reach it.
constexpr std::size_t kPatternFrames = 50;
std::vector<uint8_t> farEndPattern(uint32_t seed) {
  std::vector<uint8_t> bytes = patternBytes(kPatternFrames * qsim::kFrameBytes, seed);
  for (auto& b : bytes) b &= 0x7F;
  return bytes;
}
void writeMediaFile(const std::string& path, const std::vector<uint8_t>& pattern) {
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(pattern.data()), static_cast<std::streamsize>(pattern.size()));
  const std::string silence(kPatternFrames * qsim::kFrameBytes, '\xFF');
  file << silence;
}

// The frames of the recording that are not silence, in order.
std::vector<uint8_t> spokenFrames(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  std::vector<uint8_t> kept;
  for (std::size_t at = 0; at + qsim::kFrameBytes <= text.size(); at += qsim::kFrameBytes) {
    const std::string frame = text.substr(at, qsim::kFrameBytes);
    if (frame.find_first_not_of('\xFF') != std::string::npos) kept.insert(kept.end(), frame.begin(), frame.end());
  }
  return kept;
}

// The files of the folder whose names end so.
std::vector<std::string> filesEndingWith(const std::string& folder, const std::string& end) {
  std::vector<std::string> found;
  if (!std::filesystem::is_directory(folder)) return found;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.size() > end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0)
      found.push_back(name);
  }
  return found;
}

// Ends the program with 'q': it ends well.
void quitProgram(GatewayProcess& program) {
  program.writeInput("q");
  int status = -1000;
  EXPECT_TRUE(program.waitExit(status)) << program.output();
  EXPECT_EQ(0, status) << program.output();
}

// The gateway records what the far end of each PSTN call says through the
// recorder: a sipp call to the PSTN is recorded into "<call id>-pstn-in.vox"
// of the client's output folder, and holds what the far end played. An
// operator's "stop-record" and "start-record" on the call's slot end that
// recording and record the rest of the call elsewhere.
TEST(GatewayRecorder, WhatTheFarEndOfACallSaysIsRecordedOnTheSharedBus) {
  if (!sippInstalled()) GTEST_SKIP() << "sipp is not installed";
  const SharedBusSegment segment("gwrecorder");
  // This process watches the slot's writes on the bus the two programs share.
  qsim::Clock clock(qsim::Clock::Mode::Real);
  const auto bus = qsim::Bus::attachShared(clock, segment.name(), qsim::BusOptions{});
  Recorder recorder(segment.name());
  ASSERT_TRUE(recorder.waitRunning()) << recorder.process().output();

  GatewaySetup setup(PstnSide::shipped);
  const std::string calls = recorder.recordings() + "/calls";
  setup.add("quorvel.tsrecorder.client.webServiceURL=" + recorder.url());
  setup.add("quorvel.tsrecorder.client.outputDirectory=" + calls);
  setup.add("quorvel.tsrecorder.client.outputDirectory.dateTime=false");
  setup.add("quorvel.tsrecorder.client.record.pstn.in=true");
  const std::string media = setup.folder().file("media");
  std::filesystem::create_directory(media);
  writeMediaFile(media + "/first.ul", farEndPattern(130));
  writeMediaFile(media + "/second.ul", farEndPattern(132));
  std::map<std::string, std::string> environment = setup.environment();
  environment["QUORVEL_CTBUS"] = segment.name();
  environment["QUORVEL_SIM_MEDIA_DIR"] = media;
  GatewayProcess gateway(setup.arguments(), environment);
  ASSERT_TRUE(gateway.waitForOutput("quorvel.admin - Gateway Running")) << gateway.output();
  ASSERT_EQ("", linesNotIdle(setup));

  // The far end answers and waits; the call is recorded from its start.
  SippPeer sipp("caller_hung_up.xml", freeLoopbackPort(), "127.0.0.1:" + std::to_string(setup.sipPort()),
                {"-s", "5551234"});
  ASSERT_TRUE(gateway.waitForOutput("Call Connected")) << gateway.output();
  const std::string line = lineInCall(setup);
  ASSERT_FALSE(line.empty()) << simctl(setup, {"dlg", "show", "calls"});
  ASSERT_TRUE(recorder.process().waitForOutput(" to file " + calls + "/")) << recorder.process().output();
  const std::vector<std::string> named = filesEndingWith(calls, "-pstn-in.vox");
  ASSERT_EQ(1u, named.size()) << recorder.process().output();
  const std::string callId = named.front().substr(0, named.front().size() - std::string("-pstn-in.vox").size());
  EXPECT_FALSE(gateway.linesWith(callId).empty()) << callId << gateway.output();
  const std::string automatic = calls + "/" + named.front();
  const long slot = recorder.slotRecordedTo(automatic);
  ASSERT_GE(slot, 0) << recorder.process().output();

  // What the far end plays, waited for on the slot until its last frame of
  // silence was written.
  const auto play = [&](const std::string& file) {
    const uint64_t before = bus->writeCount(static_cast<uint32_t>(slot));
    EXPECT_EQ("ok line=" + line, simctl(setup, {"dlg", "play", "line=" + line, "file=" + file}));
    return bus->waitForWrites(static_cast<uint32_t>(slot), before + 2 * kPatternFrames, std::chrono::seconds(30));
  };
  ASSERT_TRUE(play("first.ul"));
  // The operator takes the slot over: the call's recording ends, another
  // starts on the same slot.
  const std::string byHand = recorder.recordings() + "/operator/rest-of-call.vox";
  EXPECT_NE(std::string::npos,
            sendCommand(recorder.url(), "stop-record", {std::to_string(slot)}).find("Successfully stopped"));
  ASSERT_TRUE(recorder.process().waitForOutput("Received event: NOTIFY_RECORDING_STOPPED"))
      << recorder.process().output();
  EXPECT_NE(std::string::npos,
            sendCommand(recorder.url(), "start-record", {std::to_string(slot), byHand}).find("Successfully started"));
  ASSERT_TRUE(recorder.process().waitForOutput("Started recording timeslot " + std::to_string(slot) + " to file " +
                                               byHand))
      << recorder.process().output();
  ASSERT_TRUE(play("second.ul"));
  EXPECT_NE(std::string::npos,
            sendCommand(recorder.url(), "stop-record", {std::to_string(slot)}).find("Successfully stopped"));
  ASSERT_TRUE(recorder.process().waitForCount("Received event: NOTIFY_RECORDING_STOPPED", 2))
      << recorder.process().output();

  // The far end hangs up: the gateway's own stop finds the slot no longer
  // recorded, which the recorder logs and ignores.
  EXPECT_EQ("ok line=" + line, simctl(setup, {"dlg", "hangup", line}));
  const ChildResult run = sipp.result();
  EXPECT_EQ(0, run.exitCode) << run.output << gateway.output();
  EXPECT_TRUE(recorder.process().waitForOutput("Unable to retrieve device recording to timeslot " +
                                               std::to_string(slot) + ". Ignoring"))
      << recorder.process().output();
  EXPECT_TRUE(spokenFrames(automatic) == farEndPattern(130));
  EXPECT_TRUE(spokenFrames(byHand) == farEndPattern(132));
  EXPECT_EQ("0", activeCallsWhenIdle(setup)) << gateway.output();
  quitProgram(gateway);
  EXPECT_EQ("", joined(problemLines(gateway, setup.redefinedNames())));
  quitProgram(recorder.process());
}

// The call-statistics monitor's text, refreshed until it holds the text or
// the bound passed: each of its requests is bounded by 250 ms, which a
// loaded machine may overrun.
std::string trafficViewShowing(TrafficViewModel& model, const std::string& text) {
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  do {
    model.refresh();
  } while (model.displayText().find(text) == std::string::npos && std::chrono::steady_clock::now() < bound);
  return model.displayText();
}

// The OAM tools during a PSTN call and after it: quorvel-oam-cmd reads the
// active calls' count, the monitor's model shows the counts and the PSTN
// channels' status.
TEST(GatewayOamTools, TheToolsReadTheCallsAndThePstnChannelsOfTheGateway) {
  if (!sippInstalled()) GTEST_SKIP() << "sipp is not installed";
  GatewaySetup setup(PstnSide::shipped);
  GatewayProcess gateway(setup.arguments(), setup.environment());
  ASSERT_TRUE(gateway.waitForOutput("quorvel.admin - Gateway Running")) << gateway.output();
  ASSERT_EQ("", linesNotIdle(setup));
  SoapTrafficSource source(setup.soapUrl());
  TrafficViewModel model(setup.soapUrl(), source);

  SippPeer sipp("caller_hung_up.xml", freeLoopbackPort(), "127.0.0.1:" + std::to_string(setup.sipPort()),
                {"-s", "5551234"});
  ASSERT_TRUE(gateway.waitForOutput("Call Connected")) << gateway.output();
  const std::string line = lineInCall(setup);
  ASSERT_FALSE(line.empty()) << simctl(setup, {"dlg", "show", "calls"});

  const ChildResult counted =
      runProgram(QUORVEL_OAM_CMD, {"-t", "30", setup.soapUrl(), "get-om", "quorvel.om.gw.CallEngine.numActiveCall"});
  EXPECT_EQ(0, counted.exitCode) << counted.output;
  const std::size_t contacting = counted.output.find("Contacting " + setup.soapUrl() + "\n");
  EXPECT_NE(std::string::npos, contacting) << counted.output;
  EXPECT_NE(std::string::npos, counted.output.find(" - 1\n", contacting)) << counted.output;

  // During the call: one active, one started, then the channels' table,
  // where the call's line alone is not idle.
  const std::string during = trafficViewShowing(model, "Active Calls : 1\n");
  EXPECT_EQ("Active Calls : 1\nTotal Calls  : 1\n" + model.lastChannelStatus(), during);
  const std::regex entry(R"(([A-Z0-9-]+) +- ([A-Z_]+))");
  std::vector<std::string> notIdle;
  std::size_t entries = 0;
  const std::string& status = model.lastChannelStatus();
  for (auto it = std::sregex_iterator(status.begin(), status.end(), entry); it != std::sregex_iterator(); ++it) {
    ++entries;
    if ((*it)[2] != "IDLE") notIdle.push_back((*it)[1].str() + " " + (*it)[2].str());
  }
  // The boards name the line "dtiB2T30", the gateway "B2-T30".
  std::string shown = line.substr(line.rfind("dti", 0) == 0 ? 3 : 0);
  shown.insert(shown.rfind('T'), "-");
  EXPECT_EQ(std::vector<std::string>{shown + " CONNECTED"}, notIdle) << status;
  EXPECT_LT(1u, entries) << status;

  EXPECT_EQ("ok line=" + line, simctl(setup, {"dlg", "hangup", line}));
  const ChildResult run = sipp.result();
  EXPECT_EQ(0, run.exitCode) << run.output << gateway.output();
  // After it: none active, one started, every line idle again.
  const std::string after = trafficViewShowing(model, "Active Calls : 0\nTotal Calls  : 1\n");
  EXPECT_EQ(0u, after.rfind("Active Calls : 0\nTotal Calls  : 1\n", 0)) << after;
  ASSERT_EQ("", linesNotIdle(setup));
  quitProgram(gateway);
  EXPECT_EQ("", joined(problemLines(gateway, setup.redefinedNames())));
}

}  // namespace
}  // namespace Quorvel::Testing
