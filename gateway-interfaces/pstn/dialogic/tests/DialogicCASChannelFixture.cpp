/*
 * Prepares simulated boards, an installation folder and a small voice device pool, and drives CAS
 * channels over them one event at a time. SetUp names the folder's files in a registry store and
 * adds one CAS device per board family to the pool; only then can a line be made, opened and used
 * for calls. The line under test is m_cas, but the base's helpers read m_line, so the two are kept
 * in step and open() redirects m_line for a while when it opens another channel. TearDown undoes
 * this in reverse before the base's own.
 */
#include "DialogicCASChannelFixture.h"

#include <algorithm>
#include <fstream>

#include <registry/RegistryStore.h>

#include "DialogicMediaDeviceFactory.h"
#include "DialogicRoutableVoiceDeviceImpl.h"

namespace Quorvel::Testing {

// The order is fixed by the &&: the trunk is identified, then its handle and time slot are set,
// and the manager is told last. The first step that fails ends the sequence and the answer is
// false.
bool PooledCASChannel::notifyDevManagerChannelOpen() {
  return identifyTrunk() && configureNetworkHandleAndTimeSlot() && getDeviceManager().notifyChannelOpen(*this);
}

const char* DialogicCASChannelTest::inventory() const {
  return "board dm3 DM3 SIM\n"
         "span cas t1 slot=0\n"
         "span cas e1 slot=200\n"
         "voice boards=2 slot=100\n"
         "board springware SPR SIM\n"
         "span cas t1 slot=300\n"
         "span cas e1 slot=400\n"
         "voice boards=2 slot=500\n"
         "analog slot=600\n";
}

void DialogicCASChannelTest::SetUp() {
  DialogicChannelLineTest::SetUp();
  m_store = std::make_shared<registry::RegistryStore>();
  m_store->setValue("SOFTWARE\\Dialogic\\Configuration", "DLCFGPATH", m_dir.path());
  m_store->setValue("SOFTWARE\\quorvel\\Gateway", "DialogicDialDXParamsFile", writeFile("dial.dxp", "ca_cnosig 4000\n"));
  m_store->setValue("SOFTWARE\\quorvel\\Gateway", "DialogicMakeCallDXParamsFile",
                    writeFile("makecall.prm", "ca_cnosig = 4000\n"));
  // Made current before any channel exists, since opening a line looks up its parameter files
  // there.
  registry::RegistryStore::setInstance(m_store);
  writeFile(std::string(kProtocol) + ".cdp",
            "[tones]\nall tone_t TONE_RINGBACK = 440,30,480,30,-10,-10,200,20,400,40,1,0\n");
  DialogicMediaDeviceFactory factory;
  MediaDeviceHandle handle(CountedObjPtr<DialogicMediaDevice, TSReferenceCount>(factory.getDevice("dxxxB1C2")));
  auto* routable = dynamic_cast<DialogicRoutableVoiceDeviceImpl*>(handle.get());
  ASSERT_NE(routable, nullptr);
  // Declares the device fit for T1 and E1 CAS lines before it enters the pool, from which lines
  // pick by signaling type.
  routable->setSupportedSignalingTypes(std::list<int>{PSTN::T1_CAS_SIGNALING, PSTN::E1_CAS_SIGNALING});
  ASSERT_TRUE(m_manager->insertMediaDeviceInPool(handle));
  m_pooled.push_back(handle);
  MediaDeviceHandle springware(CountedObjPtr<DialogicMediaDevice, TSReferenceCount>(factory.getDevice("dxxxB3C4")));
  auto* springwareRoutable = dynamic_cast<DialogicRoutableVoiceDeviceImpl*>(springware.get());
  ASSERT_NE(springwareRoutable, nullptr);
  springwareRoutable->setSupportedSignalingTypes(std::list<int>{PSTN::T1_CAS_SIGNALING, PSTN::E1_CAS_SIGNALING});
  ASSERT_TRUE(m_manager->insertMediaDeviceInPool(springware));
  m_pooled.push_back(springware);
}

bool DialogicCASChannelTest::addToneDefinitionsToPool() {
  return std::all_of(m_pooled.begin(), m_pooled.end(), [this](const MediaDeviceHandle& device) {
    return m_manager->addGtdTones(asVoiceDeviceHandle(device));
  });
}

// The line is closed before it is destroyed, then the pool handles are let go. m_line goes back to
// the base's channel, as it would otherwise point at the destroyed one when the base's TearDown
// runs.
void DialogicCASChannelTest::TearDown() {
  if (m_cas != nullptr && m_cas->isLineOpen()) EXPECT_TRUE(m_cas->close());
  m_cas.reset();
  m_pooled.clear();
  m_line = m_channel.get();
  registry::RegistryStore::setInstance(nullptr);
  DialogicChannelLineTest::TearDown();
}

std::string DialogicCASChannelTest::writeFile(const std::string& name, const std::string& text) const {
  const std::string path = m_dir.file(name);
  std::ofstream(path) << text;
  return path;
}

bool DialogicCASChannelTest::makeCas(int board, unsigned channel, const std::string& protocol, const Keys& keys,
                                     bool pooled, const char* staticDevice) {
  // The earlier line goes first, so a test may call this repeatedly; pointers taken from the old
  // channel are dead afterwards.
  if (m_cas != nullptr && m_cas->isLineOpen()) EXPECT_TRUE(m_cas->close());
  m_cas.reset();
  // The route has to be known to the manager before the channel is configured below.
  if (staticDevice != nullptr) EXPECT_TRUE(m_manager->addStaticRoute(board, static_cast<int>(channel), staticDevice));
  if (pooled) m_cas = std::make_unique<PooledCASChannel>(*m_netIf, DynLibObjPtr<MediaEngine>(), m_manager);
  else m_cas = std::make_unique<Dialogic::CASChannel>(*m_netIf, DynLibObjPtr<MediaEngine>(), m_manager);
  m_cas->setDirection(PSTNChannel::BIDIR);
  m_line = m_cas.get();
  return m_cas->configure(board, channel, protocol.c_str(), channelKeys(false, 0, keys));
}

bool DialogicCASChannelTest::open(Dialogic::ChannelImplBase& channel) {
  // state() and runOne() act on m_line, so it points at the channel being opened and is put back
  // at the end, on failure too.
  Dialogic::ChannelImplBase* const driven = m_line;
  m_line = &channel;
  bool opened = channel.initialize();
  while (opened && state() == "OPENING" && runOne()) {
  }
  // A line still in OPENING when the events run out counts as not opened.
  opened = opened && state() == "IDLE";
  m_line = driven;
  return opened;
}

bool DialogicCASChannelTest::openPooled(int board, unsigned channel) {
  return makeCas(board, channel, kProtocol, {}, true) && openCas();
}

ParameterTrie DialogicCASChannelTest::leg(const Keys& parameters) {
  ParameterTrie trie;
  trie.setStringParameter("pstn.out.phoneNumber", "5551234");
  for (const auto& [key, value] : parameters) trie.setStringParameter(key.c_str(), value.c_str());
  return trie;
}

std::string DialogicCASChannelTest::place(const Keys& legKeys) {
  // Reports, log and mark start afresh, so later counts cover this call only.
  takeReports();
  m_log->clear();
  mark();
  EXPECT_TRUE(m_cas->makeCall(leg(legKeys)));
  return state();
}

std::string DialogicCASChannelTest::answerPlaced() {
  qsim::dlg::Line far = qsim::dlg::Line::at(m_cas->getDisplayName());
  EXPECT_TRUE(far.answer());
  // Runs at least one event and stops as soon as the state is no longer CALLING, leaving later
  // events unread.
  while (runOne() && state() == "CALLING") {
  }
  return state();
}

void DialogicCASChannelTest::deliver(long type, long crn) {
  ASSERT_TRUE(qsim::dlg::injectGcEvent(m_cas->getLineDev(), type, crn));
  ASSERT_TRUE(runOne());
}


}  // namespace Quorvel::Testing
