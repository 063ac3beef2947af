// The media device factory over simulated boards: which boards and channels
// become devices, which class each channel gets, the echo-cancelling
// configuration, simultaneous play and record, and routing on the bus.
#include <dlgsim/ec.h>
#include <dlgsim/srl.h>

#include <dlfcn.h>

#include <atomic>
#include <list>
#include <memory>

#include <quorvel/ParameterHashMap>

#include "DialogicCSPVoiceDeviceImpl.h"
#include "DialogicMediaDeviceFactory.h"
#include "DialogicRoutableVoiceDeviceImpl.h"
#include "DialogicTestSupport.h"
#include "PSTNSignalingType.h"

namespace {
// One-shot switches: a test sets one, and the next call of the matching wrapper below clears it
// through exchange and fails. Later calls pass through again.
std::atomic<bool> g_ecSetparmRefused{false};
std::atomic<bool> g_ecStopRefused{false};
}  // namespace

// In front of the library's: one refused call when asked.
extern "C" int ec_setparm(int device, unsigned long parameter, void* value) {
  // RTLD_NEXT finds the next definition in the library search order, not this one, so the wrapper
  // does not call itself. The lookup is done once and kept.
  static const auto next = reinterpret_cast<int (*)(int, unsigned long, void*)>(dlsym(RTLD_NEXT, "ec_setparm"));
  // A refused call returns before next, so the simulation neither records nor applies it.
  return g_ecSetparmRefused.exchange(false) ? -1 : next(device, parameter, value);
}

extern "C" int ec_stopch(int device, int type, unsigned short mode) {
  // The cast must repeat the signature of ec_stopch exactly, since dlsym returns an untyped
  // pointer.
  static const auto next = reinterpret_cast<int (*)(int, int, unsigned short)>(dlsym(RTLD_NEXT, "ec_stopch"));
  return g_ecStopRefused.exchange(false) ? -1 : next(device, type, mode);
}

namespace Quorvel {
namespace {

using Testing::BoardOverrides;
using Testing::DialogicTest;
using DevicePtr = std::unique_ptr<DialogicMediaDevice>;

constexpr const char* kNumBoards = "quorvel.pstn.dialogic.numVoiceBoard";

// An invalid Fallible leaves the parameter out altogether, which is a different case from setting
// it to 0.
TSHandle<ROConfiguration> factoryConfig(Fallible<int> boards) {
  auto* config = new ParameterHashMap;
  if (boards.valid()) config->setIntParameter(kNumBoards, boards.getValue());
  return TSHandle<ROConfiguration>(config);
}

class DialogicMediaDeviceFactories : public DialogicTest {
protected:
  static std::vector<std::string> namesOf(const std::list<DialogicMediaDeviceFactory::DeviceHandle>& devices) {
    std::vector<std::string> names;
    for (const auto& device : devices) names.emplace_back(device->getName());
    return names;
  }
  // Lists four channels for each board, in board order: {1, 3} gives dxxxB1C1 to dxxxB1C4, then
  // dxxxB3C1 to dxxxB3C4. Tests compare whole lists, so the order counts.
  static std::vector<std::string> channelsOf(std::initializer_list<unsigned> boards) {
    std::vector<std::string> names;
    for (unsigned board : boards)
      for (unsigned channel = 1; channel <= 4; ++channel)
        names.push_back("dxxxB" + std::to_string(board) + "C" + std::to_string(channel));
    return names;
  }

  DialogicMediaDeviceFactory m_factory;
};

TEST_F(DialogicMediaDeviceFactories, BoardEnumeration) {
  configure("board dm3 DM3 SIM\nvoice boards=4 slot=100\n");
  // Empty braces for boards mean the parameter is not set. A count of 0 yields no devices, while a
  // negative one is ignored with a warning and all four boards are used. Reserved intervals
  // include both ends and are taken out of the counted boards, so 4 boards without 2 and 4 leave 1
  // and 3.
  const struct {
    const char* what;
    Fallible<int> boards;
    std::list<Interval<unsigned>> reserved;
    std::vector<std::string> devices;
    std::string warning;
  } cases[] = {
      {"none", 0, {}, {}, ""},
      {"negative", -2, {}, channelsOf({1, 2, 3, 4}),
       "-2 : invalid value for parameter quorvel.pstn.dialogic.numVoiceBoard. Ignoring"},
      {"unset", {}, {}, channelsOf({1, 2, 3, 4}), ""},
      {"two of four", 2, {}, channelsOf({1, 2}), ""},
      {"reserved 1 to 2", {}, {{1, 2}}, channelsOf({3, 4}), ""},
      {"reserved 2 and 4", 4, {{2, 2}, {4, 4}}, channelsOf({1, 3}), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    m_log->clear();
    const uint64_t opensBefore = qsim::dlg::counters().opens;
    // Starts with a null handle in the list. The factory has to clear it, or namesOf would meet it
    // first.
    std::list<DialogicMediaDeviceFactory::DeviceHandle> devices{DialogicMediaDeviceFactory::DeviceHandle()};
    EXPECT_TRUE(m_factory.createVoiceDevices(c.reserved, devices, factoryConfig(c.boards)));
    EXPECT_EQ(namesOf(devices), c.devices);
    // With no boards wanted, not a single open may take place, not even one that is closed again.
    if (c.devices.empty()) EXPECT_EQ(qsim::dlg::counters().opens, opensBefore);
    // Every device holds one open of its channel; the factory's own are closed.
    EXPECT_EQ(qsim::dlg::counters().handles, c.devices.size());
    for (const std::string& name : c.devices) {
      const auto channel = qsim::dlg::device(name);
      // Opens minus closes gives the handles still held, however many times the factory opened the
      // channel to examine it.
      EXPECT_EQ(channel.opens() - channel.closes(), 1u) << name;
    }
    if (!c.warning.empty()) EXPECT_TRUE(logged(WARN, c.warning));
    // Dropping the handles must close the channels, which the count of 0 confirms.
    devices.clear();
    EXPECT_EQ(qsim::dlg::counters().handles, 0u);
  }
}

TEST_F(DialogicMediaDeviceFactories, TheProcessConfigurationLeavesTheCountToTheBoards) {
  configure("board dm3 DM3 SIM\nvoice boards=2 slot=100\n");
  std::list<DialogicMediaDeviceFactory::DeviceHandle> devices;
  // Called without a configuration argument, so the default applies, and both simulated boards are
  // found.
  EXPECT_TRUE(m_factory.createVoiceDevices({}, devices));
  EXPECT_EQ(namesOf(devices), channelsOf({1, 2}));
}

TEST_F(DialogicMediaDeviceFactories, AChannelThatCannotBeOpenedStopsTheEnumeration) {
  configure("board dm3 DM3 SIM\nvoice boards=2 slot=100\n");
  // The fault hits only the sixth of the eight channels, so there are devices before it and
  // channels after it.
  qsim::dlg::fail("dx_open", qsim::dlg::Fault{.error = EDX_BADPARM, .device = "dxxxB2C2"});
  std::list<DialogicMediaDeviceFactory::DeviceHandle> devices;
  EXPECT_FALSE(m_factory.createVoiceDevices({}, devices, factoryConfig({})));
  // The call fails but keeps the five devices made so far. dxxxB2C3 and dxxxB2C4 are not added,
  // since the enumeration ends at the first failure.
  EXPECT_EQ(namesOf(devices), (std::vector<std::string>{"dxxxB1C1", "dxxxB1C2", "dxxxB1C3", "dxxxB1C4", "dxxxB2C1"}));
  EXPECT_TRUE(logged(ERROR, "Failed to create voice device dxxxB2C2"));
}

enum class Kind { Plain, CSP, Routable, RoutableCSP };

// Two independent casts decide the kind. A device that passes both is RoutableCSP, so neither cast
// alone tells it from the simpler classes.
Kind kindOf(DialogicMediaDevice* device) {
  const bool csp = dynamic_cast<DialogicCSPVoiceDeviceImpl*>(device) != nullptr;
  const bool routable = dynamic_cast<DialogicRoutableVoiceDeviceImpl*>(device) != nullptr;
  return routable ? (csp ? Kind::RoutableCSP : Kind::Routable) : (csp ? Kind::CSP : Kind::Plain);
}

TEST_F(DialogicMediaDeviceFactories, Classification) {
  // Voice boards are numbered across both cards in order: 1 to 3 are Springware, 4 and 5 are DM3.
  // The third has xmiterror in place of a slot, so its transmit time slot cannot be read.
  configure("board springware Springware SIM\nvoice slot=100\nanalog slot=200\nvoice xmiterror=102\n"
            "board dm3 DM3 SIM\nvoice slot=300\nanalog slot=400\n");
  constexpr int kISDN = PSTN::ISDN_SIGNALING, kAnalog = PSTN::ANALOG_SIGNALING;
  constexpr int kT1 = PSTN::T1_CAS_SIGNALING, kE1 = PSTN::E1_CAS_SIGNALING;
  // Each override changes one property of a channel and the rest comes from the simulated board.
  // For example, dxxxB5C1 is routable by itself, but a frontEnd without FT_ROUTEABLE turns it into
  // a plain CSP device with no signaling types.
  const struct {
    const char* what;
    const char* channel;
    BoardOverrides overrides;
    Kind kind;
    Dialogic::BoardFamily family;
    std::list<int> signaling;  // routable devices only
    unsigned mask;
  } cases[] = {
      {"springware digital", "dxxxB1C1", {}, Kind::Routable, Dialogic::SpringWare, {kISDN, kT1, kE1}, 0},
      {"springware analog", "dxxxB2C1", {}, Kind::Routable, Dialogic::SpringWare, {kISDN, kAnalog}, 0x1019},
      {"springware without a transmit slot", "dxxxB3C1", {}, Kind::Plain, Dialogic::SpringWare, {}, 0},
      {"springware CSP", "dxxxB1C1", {.csp = 1}, Kind::RoutableCSP, Dialogic::SpringWare, {kISDN, kT1, kE1}, 0},
      {"springware CSP without a slot", "dxxxB3C1", {.csp = 1}, Kind::CSP, Dialogic::SpringWare, {}, 0},
      {"dm3 voice", "dxxxB4C1", {}, Kind::RoutableCSP, Dialogic::DM3, {kISDN}, 0},
      {"dm3 analog", "dxxxB5C1", {}, Kind::RoutableCSP, Dialogic::DM3, {kISDN, kAnalog}, 0x1019},
      {"dm3 CAS and R2MF", "dxxxB4C1", {.frontEnd = FT_ROUTEABLE | FT_CAS | FT_R2MF}, Kind::RoutableCSP,
       Dialogic::DM3, {kISDN, kT1, kE1}, 0},
      {"dm3 not routable", "dxxxB5C1", {.frontEnd = FT_ANALOG | FT_CAS | FT_R2MF}, Kind::CSP, Dialogic::DM3, {}, 0},
      {"dm3 without CSP", "dxxxB4C1", {.csp = 0}, Kind::Routable, Dialogic::DM3, {kISDN}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Must come before getDevice, which picks the class from these properties.
    Testing::setBoardOverrides(c.overrides);
    DevicePtr device(m_factory.getDevice(c.channel));
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(kindOf(device.get()), c.kind);
    EXPECT_EQ(device->getBoardFamily(), c.family);
    EXPECT_EQ(device->routingTypeIsFlexible(), c.kind == Kind::Routable || c.kind == Kind::RoutableCSP);
    if (auto* routable = dynamic_cast<DialogicRoutableDevice*>(device.get())) {
      // The -1 shows that the call replaces the list's content. The comparison also fixes the
      // order of the types.
      std::list<int> types{-1};
      EXPECT_TRUE(routable->getSupportedSignalingTypes(types));
      EXPECT_EQ(types, c.signaling);
    }
    auto* voice = dynamic_cast<DialogicVoiceDevice*>(device.get());
    ASSERT_TRUE(voice->resetEventMask());
    // Read from the simulated channel after resetEventMask, so it is the mask that reached the
    // driver. In this table only the routable analog channels have one other than 0.
    EXPECT_EQ(qsim::dlg::voiceSettings(c.channel)->eventMask, c.mask);
    const auto channel = qsim::dlg::device(c.channel);
    EXPECT_EQ(channel.opens() - channel.closes(), 1u);
  }
  // Removes the last case's csp = 0 override.
  Testing::setBoardOverrides({});
}

TEST_F(DialogicMediaDeviceFactories, AnUnknownBusFamilyIsRefused) {
  configure("board dm3 DM3 SIM\nvoice slot=100\n");
  // Neither value is a family the factory accepts. The first assertion reports the family, the
  // second the missing routable answer that follows from it.
  for (int family : {1, 4}) {
    SCOPED_TRACE(family);
    m_log->clear();
    Testing::setBoardOverrides({.ctFamily = family});
    EXPECT_EQ(m_factory.getDevice("dxxxB1C1"), nullptr);
    EXPECT_TRUE(asserted("false"));
    EXPECT_TRUE(asserted("bIsRoutable.valid()"));
    // The channel opened for the examination must be closed again when no device comes of it.
    EXPECT_EQ(qsim::dlg::counters().handles, 0u);
  }
}

TEST_F(DialogicMediaDeviceFactories, AnInvalidHandleGivesNoDevice) {
  EXPECT_EQ(m_factory.getDevice(Dialogic::VoiceDeviceH()), nullptr);
  EXPECT_TRUE(asserted("in_hVoiceDev.isValid()"));
  // The overload taking a name gives null as well when the channel does not exist.
  EXPECT_EQ(m_factory.getDevice("dxxxB9C9"), nullptr);
}

// Returns the entries added since from was noted. The min keeps the start inside the vector, so a
// list that became shorter gives an empty result.
std::vector<std::pair<long, long>> tail(const std::vector<std::pair<long, long>>& all, std::size_t from) {
  return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
}

// A member left invalid is not written to the configuration, so the device uses its own default.
struct EcSettings {
  Fallible<bool> enable;
  Fallible<bool> nlp;
  Fallible<int> taps;
};

TSHandle<ROConfiguration> cspConfig(const EcSettings& s) {
  auto* config = new ParameterHashMap;
  // The two frame sizes differ so that they can be told apart later: 400 turns up as
  // DXCH_TXDATABUFSIZE and 160 as ECCH_XFERBUFFERSIZE.
  config->setIntParameter("quorvel.media.inmemory.readFrameSize", 400);
  config->setIntParameter("quorvel.media.inmemory.writeFrameSize", 160);
  if (s.enable.valid()) config->setBoolParameter("quorvel.media.dialogic.ec.enable", s.enable.getValue());
  if (s.nlp.valid()) config->setBoolParameter("quorvel.media.dialogic.ec.enableNLP", s.nlp.getValue());
  if (s.taps.valid()) config->setIntParameter("quorvel.media.dialogic.ec.numTaps", s.taps.getValue());
  return TSHandle<ROConfiguration>(config);
}

// The echo canceller runs on DM3 channels here; a Springware bus family
// makes one a Springware device.
TEST_F(DialogicMediaDeviceFactories, EchoCancellerConfiguration) {
  configure("board dm3 DM3 SIM\nvoice slot=300\n");
  const long taps = DXCH_EC_TAP_LENGTH, nlp = ECCH_NLP, ec = ECCH_ECHOCANCELLER;
  const long buffer = ECCH_XFERBUFFERSIZE, vad = ECCH_VADINITIATED;
  const BoardOverrides springware{.ctFamily = CT_DFSPRINGWARE};
  // The expected lists are in call order. NLP is inverted: left unset or off it is written as 1,
  // switched on as 0. Tap lengths go only to Springware, while DM3 warns if asked for one other
  // than its fixed 128. With the canceller off, a single ECCH_ECHOCANCELLER of 0 replaces taps and
  // NLP. An empty message means that no warning may appear.
  const struct {
    const char* what;
    BoardOverrides overrides;
    EcSettings settings;
    std::vector<std::pair<long, long>> ecParameters;
    LogLevel level;
    std::string message;
  } cases[] = {
      {"springware defaults", springware, {}, {{taps, 128}, {nlp, 1}, {buffer, 160}, {vad, 0}}, DEBUG,
       "Setting ECCH_NLP to 1 on voice channel dxxxB1C1:"},
      {"springware NLP on, 64 taps", springware, {.nlp = true, .taps = 64},
       {{taps, 64}, {nlp, 0}, {buffer, 160}, {vad, 0}}, DEBUG,
       ". Reverse logic is used for that parameter: 0 means on, 1 means off."},
      {"dm3 with 64 taps", {}, {.taps = 64}, {{nlp, 1}, {buffer, 160}, {vad, 0}}, WARN,
       "DM3 CSP echo-cancellation resources have a fixed tap length of 128"},
      {"dm3 defaults", {}, {}, {{nlp, 1}, {buffer, 160}, {vad, 0}}, WARN, ""},
      {"echo cancellation off", {}, {.enable = false}, {{ec, 0}, {buffer, 160}, {vad, 0}}, DEBUG,
       "Setting ECCH_ECHOCANCELLER to false"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    m_log->clear();
    Testing::setBoardOverrides(c.overrides);
    DevicePtr device(m_factory.getDevice("dxxxB1C1"));
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(kindOf(device.get()), Kind::RoutableCSP);
    // A copy, not a reference, so the sizes from before configure remain for cutting off entries
    // that were already there.
    const auto before = *qsim::dlg::voiceSettings("dxxxB1C1");
    EXPECT_TRUE(device->configure(cspConfig(c.settings)));
    const auto after = *qsim::dlg::voiceSettings("dxxxB1C1");
    EXPECT_EQ(tail(after.ecParameters, before.ecParameters.size()), c.ecParameters);
    // The receive chunk size is the stream's, not the voice library's.
    EXPECT_EQ(tail(after.parameters, before.parameters.size()),
              (std::vector<std::pair<long, long>>{{DXCH_TXDATABUFSIZE, 400}}));
    if (c.message.empty())
      EXPECT_TRUE(m_log->messages(WARN).empty());
    else
      EXPECT_TRUE(logged(c.level, c.message));
    device.reset();
  }
}

TEST_F(DialogicMediaDeviceFactories, ARefusedEchoParameterFailsConfiguration) {
  configure("board dm3 DM3 SIM\nvoice slot=300\n");
  DevicePtr device(m_factory.getDevice("dxxxB1C1"));
  // The first echo parameter on a DM3 channel is ECCH_NLP, as no tap length is sent, so that is
  // the call refused.
  g_ecSetparmRefused = true;
  EXPECT_FALSE(device->configure(cspConfig({})));
  EXPECT_TRUE(logged(ERROR, "Error calling ec_setparm to set ECCH_NLPon voice device dxxxB1C1:"));
  // An empty list also shows that nothing is tried after the refusal: the buffer size and VAD
  // settings would have been recorded.
  EXPECT_TRUE(qsim::dlg::voiceSettings("dxxxB1C1")->ecParameters.empty());
  device.reset();
}

// Audio that plays silence and swallows what is recorded.
class SilentAudio : public InMemoryAudioCallback {
public:
  Media::Format::Type getPlaybackFormat() const override { return Media::Format::pcma; }
  Media::Format::Type getRecordFormat() const override { return Media::Format::pcma; }
  int read(char* buffer, unsigned count) override {
    // 0xD5 is silence in A-law, the format both getters report. Returning the full count says that
    // the whole buffer was filled.
    std::fill(buffer, buffer + count, static_cast<char>(0xD5));
    return static_cast<int>(count);
  }
  int write(const char*, unsigned count) override { return static_cast<int>(count); }
};

// The handle is the address of the InMemoryAudioCallback itself, carried as an integer. It must
// have been made from a pointer of exactly that type for the cast back to be valid.
int silentRead(intptr_t handle, char* buffer, unsigned count) {
  return reinterpret_cast<InMemoryAudioCallback*>(handle)->read(buffer, count);
}
int silentWrite(intptr_t handle, char* buffer, unsigned count) {
  return reinterpret_cast<InMemoryAudioCallback*>(handle)->write(buffer, count);
}
// Reports the requested offset as reached, since there is no real position to move.
long silentSeek(intptr_t, long offset, int) { return offset; }

TEST_F(DialogicMediaDeviceFactories, PlayAndRecordAtOnce) {
  configure("board dm3 DM3 SIM\nvoice slot=300\nvoice slot=310\n");
  // The voice library calls these functions for its user I/O, so they have to be installed before
  // the first transfer starts.
  ASSERT_EQ(dx_setuio(DX_UIO{silentRead, silentWrite, silentSeek}), 0);
  const DialogicVoiceDevice::AudioCallbackPtr audio(new SilentAudio);
  // both says whether playing and recording may overlap: the CSP channel can, while the one with
  // csp = 0 must refuse the second transfer.
  const struct {
    const char* what;
    const char* channel;
    BoardOverrides overrides;
    bool both;
  } cases[] = {{"CSP", "dxxxB1C1", {}, true}, {"plain", "dxxxB2C1", {.csp = 0}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    m_log->clear();
    Testing::setBoardOverrides(c.overrides);
    DevicePtr media(m_factory.getDevice(c.channel));
    auto* device = dynamic_cast<DialogicVoiceDevice*>(media.get());
    ASSERT_TRUE(device->configure(cspConfig({})));
    EXPECT_EQ(device->isFullDuplex(), c.both);
    ASSERT_TRUE(device->startPlayback(audio));
    EXPECT_EQ(device->startRecord(audio), c.both);
    if (!c.both) {
      // The refusal comes from the device's own check that no playback is active.
      EXPECT_TRUE(asserted("!m_bPlaybackActive"));
      continue;
    }
    // The A-law format follows from getRecordFormat of the audio object.
    EXPECT_EQ(qsim::dlg::voiceSettings("dxxxB1C1")->recordFormat, DATA_FORMAT_ALAW);
    // A refused stop keeps each transfer known to be running.
    using Stop = std::pair<const char*, bool (DialogicVoiceDevice::*)()>;
    // Recording is stopped first and playback second, each through a member pointer, so both pass
    // through the same two steps.
    for (const Stop& stop : {Stop{"RECEIVING", &DialogicVoiceDevice::stopRecord},
                             Stop{"SENDING", &DialogicVoiceDevice::stopPlayback}}) {
      g_ecStopRefused = true;
      EXPECT_FALSE((device->*stop.second)());
      EXPECT_TRUE(
          logged(ERROR, std::string("Error calling ec_stopch with ") + stop.first + " on voice device dxxxB1C1:"));
      // The switch was used up by the failed call. The repeat succeeds only if the device still
      // takes the transfer as running.
      EXPECT_TRUE((device->*stop.second)()) << stop.first;
    }
    // The refused calls never reached the board.
    EXPECT_EQ(journal("ec_stopch").size(), 2u);
  }
}

class FixedRoutableDevice : public DialogicRoutableVoiceDeviceImpl {
public:
  // Only the routing type changes; listen and unlisten are the inherited ones, so the test reaches
  // their check of it.
  RoutingType getRoutingType() const override { return eROUTING_FIXED; }
};

TEST_F(DialogicMediaDeviceFactories, ARoutableDeviceListensOnTheBus) {
  configure("board dm3 DM3 SIM\nvoice slot=300\n");
  DevicePtr media(m_factory.getDevice("dxxxB1C1"));
  auto* routable = dynamic_cast<DialogicRoutableDevice*>(media.get());
  ASSERT_NE(routable, nullptr);
  EXPECT_TRUE(routable->listen(2000));
  EXPECT_EQ(qsim::dlg::device("dxxxB1C1").listening(), 2000);
  EXPECT_TRUE(routable->unlisten());
  // After unlisten the channel reports no time slot at all, so the result tests as false.
  EXPECT_FALSE(qsim::dlg::device("dxxxB1C1").listening());
  EXPECT_TRUE(logged(DEBUG, "dx_listen(dxxxB1C1:"));

  // Makes dx_listen fail with a bad parameter error, which listen has to turn into a false result.
  qsim::dlg::fail("dx_listen", qsim::dlg::Fault{.error = EDX_BADPARM});
  EXPECT_FALSE(routable->listen(2001));
  EXPECT_TRUE(logged(ERROR, "DialogicRoutableVoiceDeviceImpl::listen: Error listening on time slot: 2001 device handle "
                            "dxxxB1C1:"));
  // A failed listen must leave the channel without a slot, neither 2001 nor the earlier 2000.
  EXPECT_FALSE(qsim::dlg::device("dxxxB1C1").listening());

  // No channel was opened for this object, so both calls have to be turned down on the routing
  // type alone.
  FixedRoutableDevice fixed;
  EXPECT_FALSE(fixed.listen(2000));
  EXPECT_FALSE(fixed.unlisten());
  EXPECT_TRUE(asserted("routingTypeIsFlexible()"));
}

}  // namespace
}  // namespace Quorvel
