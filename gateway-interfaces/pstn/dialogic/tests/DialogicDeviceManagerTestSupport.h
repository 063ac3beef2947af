// What the device manager's users give it in the tests: a channel as it
// registers its line, flexible voice devices for the pool, and the board's
// voice events.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <list>
#include <string>
#include <utility>

#include <quorvel/InMemoryAudioCallback>

#include "DialogicDeviceHandleDefs.h"
#include "DialogicDeviceManager.h"
#include "DialogicMediaDeviceFactory.h"
#include "DialogicRoutableVoiceDeviceImpl.h"
#include "GCChannel.h"

namespace Quorvel::Testing {

class FakeGCChannel : public Dialogic::GCChannel {
public:
  FakeGCChannel(std::string name, long lineDev, Dialogic::BoardFamily family, PSTN::SignalingType signaling,
                Fallible<long> slot = 7, int networkHandle = 42)
      : m_name(std::move(name)),
        m_lineDev(lineDev),
        m_family(family),
        m_signaling(signaling),
        m_slot(slot),
        m_networkHandle(networkHandle) {}
  long getLineDev() const override { return m_lineDev; }
  PSTN::SignalingType getSignalingType() const override { return m_signaling; }
  Dialogic::BoardFamily getBoardFamily() const override { return m_family; }
  int getNetworkDeviceHandle() const override { return m_networkHandle; }
  Fallible<long> getNetworkTimeSlot() const override { return m_slot; }
  const char* getName() const override { return m_name.c_str(); }

private:
  std::string m_name;
  long m_lineDev;
  Dialogic::BoardFamily m_family;
  PSTN::SignalingType m_signaling;
  Fallible<long> m_slot;
  int m_networkHandle;
};

// A voice event of the board handed to the manager as the board thread hands
// it: the end of a function first, then the media that holds the device;
// false when it was dropped as an earlier holder's.
inline bool handOnVoiceEvent(DialogicDeviceManager& manager, const METAEVENT& event) {
  if (event.evttype != TDX_CST && !manager.functionEnded(event)) return false;
  EXPECT_TRUE(manager.processMediaEvent(event)) << event.evttype;
  return true;
}

// A prompt source of `size` bytes, read in the chunks the board asks for.
class PromptSource : public InMemoryAudioCallback {
public:
  explicit PromptSource(std::size_t size) : m_left(size) {}
  Media::Format::Type getPlaybackFormat() const override { return Media::Format::pcmu; }
  Media::Format::Type getRecordFormat() const override { return Media::Format::pcmu; }
  int read(char* buffer, unsigned count) override {
    const std::size_t n = std::min<std::size_t>(count, m_left);
    std::memset(buffer, 0x55, n);
    m_left -= n;
    served += n;
    return static_cast<int>(n);
  }
  int write(const char*, unsigned count) override { return static_cast<int>(count); }
  std::atomic<std::size_t> served{0};

private:
  std::size_t m_left;
};

// A flexible voice device of the board, serving CAS or not.
inline MediaDeviceHandle flexibleDevice(const std::string& name, bool cas) {
  DialogicMediaDeviceFactory factory;
  MediaDeviceHandle handle(CountedObjPtr<DialogicMediaDevice, TSReferenceCount>(factory.getDevice(name)));
  auto* routable = dynamic_cast<DialogicRoutableVoiceDeviceImpl*>(handle.get());
  if (routable == nullptr) {
    ADD_FAILURE() << name << " is not a flexible device";
    return {};
  }
  routable->setSupportedSignalingTypes(cas ? std::list<int>{PSTN::T1_CAS_SIGNALING}
                                           : std::list<int>{PSTN::ISDN_SIGNALING});
  return handle;
}

}  // namespace Quorvel::Testing
