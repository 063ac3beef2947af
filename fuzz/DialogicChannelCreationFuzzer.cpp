// libFuzzer target: the plug-in's start on any resources document, on the
// default simulated inventory, D-channel monitoring on. An input is a
// document, or the bytes a document of device groups is generated from (see
// `generated`); it is written to a file, the network interface starts, and
// once the device groups were turned into channels (or refused) it stops
// again. A refused document leaves the container empty; nothing crashes or
// leaks, every start stops.
//
// The seeds, run once at start-up: the shipped document of the build, and a
// few broken ones (an unknown type, an "in" group with a hunting scheme, a
// range past the span, a name used twice, no call_control).
#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include <unistd.h>

#include <dlgsim/control.h>

#include <quorvel/TrieConfiguration>

#include "DialogicBoardRunnable.h"
#include "DialogicGatewayNetIf.h"
#include "FuzzerSupport.h"

using namespace Quorvel;

namespace {

// Set by the board thread once the channels are made or refused.
struct Created {
  void set(bool channelsMade) {
    const std::lock_guard<std::mutex> lock(mutex);
    made = channelsMade;
    done = true;
    changed.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return done; });
  }
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  bool made = false;
};

class CheckingRunnable : public DialogicBoardRunnable {
public:
  CheckingRunnable(PSTNGatewayNetIfImpl& netIf, const TSHandle<ROConfiguration>& config,
                   Dialogic::ChannelNetIf* channelNetIf, Created& created)
      : DialogicBoardRunnable(netIf, config, channelNetIf), m_created(created) {}

protected:
  bool initializeBoardChannels(const TSHandle<ROConfiguration>& config, ChannelContainer* channels) override {
    const bool made = DialogicBoardRunnable::initializeBoardChannels(config, channels);
    Fuzzing::check(made || channels->getGroups().empty());
    m_created.set(made);
    return made;
  }

private:
  Created& m_created;
};

class CheckingNetIf : public DialogicGatewayNetIf {
public:
  CheckingNetIf(const TSHandle<ROConfiguration>& config, Created& created)
      : DialogicGatewayNetIf(config), m_created(created) {}
  PSTNGatewayNetIf& task() { return *this; }

private:
  JRunnable* newBoardRunnable(PSTNGatewayNetIfImpl& netIf, const TSHandle<ROConfiguration>& config) override {
    return new CheckingRunnable(netIf, config, this, m_created);
  }

  Created& m_created;
};

const std::string& documentPath() {
  static const std::string s_path = "/tmp/dialogic-channel-creation-fuzzer-" + std::to_string(getpid()) + ".xml";
  return s_path;
}

TSHandle<ROConfiguration> configuration() {
  auto* config = new TrieConfiguration;
  config->setStringParameter("quorvel.pstn.mediaLibName", QUORVEL_PSTN_DUMMY_MEDIA_LIB);
  config->setStringParameter("quorvel.pstn.resourcesFile", documentPath().c_str());
  config->setStringParameter("quorvel.pstn.dialogic.defaultMediaType", "CSP");
  config->setStringParameter("quorvel.pstn.isdn.inBandProgressTonesGeneration.Provider", "doduredov");
  config->setIntParameter("quorvel.media.inmemory.readFrameSize", 160);
  config->setIntParameter("quorvel.media.inmemory.writeFrameSize", 160);
  config->setBoolParameter("quorvel.pstn.dialogic.isdn.dChannelMonitoring", true);
  // No trunk timer fires within a run.
  config->setIntParameter("quorvel.pstn.dialogic.isdn.dChannelMonitoring.autoActivationTimeoutSec", 10);
  config->setIntParameter("quorvel.pstn.dialogic.isdn.dChannelMonitoring.initialDelaySec", 600);
  config->setBoolParameter("quorvel.pstn.dialogic.overrideCauseCode", false);
  config->setBoolParameter("quorvel.pstn.cpa.delayedHangup", false);
  config->setBoolParameter("quorvel.tsrecorder.client.record.pstn.in", false);
  return TSHandle<ROConfiguration>(config);
}

// True when the document became channels.
bool runOne(const std::string& document) {
  { std::ofstream(documentPath()) << document; }
  qsim::dlg::reset();
  Fuzzing::check(qsim::dlg::configure(qsim::dlg::defaultInventory()));
  Created created;
  {
    CheckingNetIf netIf(configuration(), created);
    Fuzzing::check(netIf.task().start());
    created.wait();
    netIf.task().stop();
    // A stop that never ends is a hang the run reports.
    Fuzzing::check(netIf.task().waitUntilDone());
  }
  qsim::dlg::reset();
  // libFuzzer's end runs no exit handler: nothing is left behind after any input.
  std::remove(documentPath().c_str());
  return created.made;
}

std::string callControl(const std::string& children) {
  return "<routing_rules><resource_group name=\"pstn\"><call_control provider=\"dialogic\">" + children +
         "</call_control></resource_group></routing_rules>";
}

// libFuzzer mutates from the documents the start-up runs, written with
// their first byte to the build's seed folder (not from the empty input,
// whose mutations stayed a few bytes long at this rate of runs).
void addSeedInputs(const std::vector<std::string>& inputs, int& argc, char**& argv) {
  std::filesystem::create_directories(QUORVEL_FUZZ_SEED_DIR);
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    paths.push_back(std::string(QUORVEL_FUZZ_SEED_DIR) + "/seed-" + std::to_string(i));
    std::ofstream(paths.back(), std::ios::binary) << inputs[i];
  }
  Fuzzing::addSeedInputFiles(paths, argc, argv);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  Fuzzing::quietLogging();
  std::ifstream shipped(QUORVEL_SHIPPED_PSTN_RESOURCES);
  const std::string shippedDocument{std::istreambuf_iterator<char>(shipped), std::istreambuf_iterator<char>()};
  // The harness itself is checked: the shipped document starts, each broken one is refused.
  Fuzzing::check(runOne(shippedDocument));
  const std::string isdn = "type=\"digital\" protocol=\"ISDN\"";
  const std::vector<std::string> broken = {
      callControl("<device_group name=\"a\" type=\"voice\"><range board=\"1\" start=\"1\" end=\"2\"/></device_group>"),
      callControl("<device_group name=\"a\" " + isdn +
                  " direction=\"IN\" outbound_hunting_scheme=\"linear\"><range board=\"1\" start=\"1\" "
                  "end=\"2\"/></device_group>"),
      callControl("<device_group name=\"a\" " + isdn +
                  " outbound_hunting_scheme=\"reverse linear\"><range board=\"2\" start=\"29\" "
                  "end=\"40\"/></device_group>"),
      callControl("<device_group name=\"a\" " + isdn + "><range board=\"1\" start=\"1\" end=\"1\"/></device_group>" +
                  "<device_group name=\"a\" " + isdn + "><range board=\"2\" start=\"1\" end=\"1\"/></device_group>"),
      std::string("<routing_rules><resource_group name=\"pstn\"/></routing_rules>")};
  for (const std::string& seed : broken) Fuzzing::check(!runOne(seed));
  // An odd first byte: the document as it is; and eight groups generated.
  std::vector<std::string> inputs{"\x01" + shippedDocument};
  for (const std::string& seed : broken) inputs.push_back("\x01" + seed);
  inputs.push_back(std::string("\x00", 1) + "0123456789abcdefghijklmnopqrstuvwxyzABCDE");
  addSeedInputs(inputs, *argc, *argv);
  return 0;
}

// A document of one device group a byte, up to eight: group i reads bytes
// i to i+4, wrapping round, so that the short inputs of a smoke run already
// make groups. The bytes pick among the values the reader and the channel
// kinds tell apart: name (three, so that names repeat), type, protocol,
// direction, hunting scheme, board family, board (0 to 3: boards 1 and 2 are
// the inventory's spans) and a range of up to four time slots starting at 0
// to 31.
std::string generated(const uint8_t* data, size_t size) {
  static const char* const kTypes[] = {"digital", "Digital", "analog", "voice"};
  static const char* const kProtocols[] = {"ISDN", "isdn", "pdk_us_mf_io", ""};
  static const char* const kDirections[] = {"", "in", "OUT", "bidir", "sideways"};
  static const char* const kSchemes[] = {"", "linear", "Reverse Linear", "random"};
  static const char* const kFamilies[] = {"", "Springware", "DM3"};
  std::string children;
  for (size_t group = 0; group < std::min<size_t>(size, 8); ++group) {
    const auto byte = [&](size_t k) { return data[(group + k) % size]; };
    const auto attribute = [](const char* name, const char* value) {
      return *value == '\0' ? std::string() : std::string(" ") + name + "=\"" + value + "\"";
    };
    const unsigned start = byte(4) % 32;
    children += "<device_group name=\"g" + std::to_string(byte(0) % 3) + "\"" +
                attribute("type", kTypes[byte(0) / 3 % std::size(kTypes)]) +
                attribute("protocol", kProtocols[byte(1) % std::size(kProtocols)]) +
                attribute("direction", kDirections[byte(1) / 4 % std::size(kDirections)]) +
                attribute("outbound_hunting_scheme", kSchemes[byte(2) % std::size(kSchemes)]) +
                attribute("board_family", kFamilies[byte(2) / 4 % std::size(kFamilies)]) + "><range board=\"" +
                std::to_string(byte(3) % 4) + "\" start=\"" + std::to_string(start) + "\" end=\"" +
                std::to_string(start + byte(3) / 4 % 4) + "\"/></device_group>";
  }
  return callControl(children);
}

// The first byte: odd, the rest is a document as it is; even, the rest
// generates one.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  runOne((data[0] & 1) != 0 ? std::string(reinterpret_cast<const char*>(data + 1), size - 1)
                            : generated(data + 1, size - 1));
  return 0;
}
