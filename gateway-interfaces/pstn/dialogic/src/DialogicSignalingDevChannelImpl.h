// The voice device a channel borrows for the signalling work GlobalCall
// does not do itself (tones, dialling, call progress, hook, digits): a
// static or fixed device held from open to close, or a pooled one held for
// one task, attached to the line and routed on the CT bus in one of three
// directions. Used on the owning network-interface task only.
#pragma once

#include <cstdint>

#include <quorvel/CallLogger>
#include <quorvel/Fallible>
#include <quorvel/ObjectWithLogger>

#include "DialogicDeviceHandleDefs.h"
#include "DialogicObjects.h"
#include "GCChannel.h"

namespace Quorvel {

class DialogicDeviceManager;

namespace Dialogic {

class SignalingDevChannelImpl : public virtual GCChannel, public virtual ObjectWithLogger<CallLogger> {
public:
  enum Topology : std::int32_t { FULL_DUPLEX = 0, VOICE_TO_NETWORK = 1, NETWORK_TO_VOICE = 2, NOT_ROUTED = 3 };

  virtual DialogicDeviceManager& getDeviceManager() = 0;

  void setStaticVoiceDevName(const char* name, bool staticRoutingEmulation);
  // Once, when the line device opens.
  bool acquireStaticOrFixedMediaDeviceIfNeeded(bool lookUpByName);
  bool acquireSignalingDevice(bool casDeviceRequired, Topology topology);
  // Full duplex; true only when a voice device is held afterwards.
  bool acquireSignalingVoiceDevice(bool casDeviceRequired);
  MediaDeviceHandle acquireSignalingDeviceFromMgr(bool casDeviceRequired);
  bool attachSignalingDeviceToNetwork(Topology topology);
  bool detachSignalingDeviceFromNetwork();
  virtual bool attachVoiceDeviceToNetwork(const VoiceDeviceH& voiceDevice, Topology topology);
  virtual bool detachVoiceDeviceFromNetwork(const VoiceDeviceH& voiceDevice);
  // Gives a pooled device back; false when its detach failed, the device
  // given back all the same.
  bool releaseSignalingDevice();
  // At close: drops whatever device is held.
  void releaseStaticOrFixedMediaDevice();

  Topology getTopology() const { return m_eTopology; }
  // The line has a voice device of its own (static or fixed), named at its
  // creation or found attached at its open.
  bool hasStaticVoiceDevice() const { return m_staticVoiceDevName.valid(); }
  bool holdsSignalingDevice() const { return !m_hSignalingDevice.isNull(); }
  const VoiceDeviceHandle& getVoiceDevice() const { return m_hVoiceDevice; }

protected:
  // "what" is "connecting" or "disconnecting".
  void logConnectionError(const char* operation, const char* what, const VoiceDeviceH& voiceDevice);
  bool route(int h1, unsigned short type1, int h2, unsigned short type2, unsigned char mode);
  bool unroute(int h1, unsigned short type1, int h2, unsigned short type2, unsigned char mode);

private:
  // The held voice device, else the line's own; `out` stays invalid for a
  // device wired to the line. False, logged, when there is none.
  bool voiceDeviceToRoute(VoiceDeviceH& out, bool attaching);
  bool holdStaticDevice(const MediaDeviceHandle& device);

  Fallible<std::string> m_staticVoiceDevName;
  MediaDeviceHandle m_hSignalingDevice;
  VoiceDeviceHandle m_hVoiceDevice;
  bool m_bCASDeviceHeld = false;
  Topology m_eTopology = NOT_ROUTED;
  bool m_bStaticRoutingEmulation = false;
  // A pooled device is attached to the line device once, however often it
  // is routed again: GlobalCall refuses a second attach.
  bool m_bAttached = false;
};

}  // namespace Dialogic
}  // namespace Quorvel
