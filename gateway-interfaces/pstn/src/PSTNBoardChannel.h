// The contract between a channel's call machine and the board plug-in that
// owns the line: each operation answers at once whether the request was
// accepted, and the outcome comes back later as a PSTN event under the
// channel's name. Called on the network-interface task only.
#pragma once

#include <string>

#include <ace/Time_Value.h>

#include <quorvel/CallInterface>
#include <quorvel/ConnectionFailureType>
#include <quorvel/ConnectionType>
#include <quorvel/EventProcessor>
#include <quorvel/MediaEndpoint>
#include <quorvel/MediaEndpointCallback>
#include <quorvel/ParameterTrie>

#include "PSTNChannel.h"
#include "PSTNChannelEvent.h"
#include "PSTNTransfer.h"

namespace Quorvel {

class PSTNBoardChannel : public virtual PSTNChannel, private PSTNChannelImpl, public virtual EventProcessor<PSTNEvent> {
public:
  // 0 asks for the line in service, anything else out of service.
  enum ServiceState : std::int32_t { IN_SERVICE = 0, OUT_OF_SERVICE = 1 };

  class ConnectionEvent;
  class MakeCallFailureEvent;
  class PSTN1ChannelXferFailureEvent;

  // A null name gives "undefined".
  PSTNBoardChannel(const char* name, Direction direction)
      : PSTNChannelImpl(name != nullptr ? name : "undefined", direction) {}

  using PSTNChannelImpl::getDirection;
  using PSTNChannelImpl::getDisplayName;
  using PSTNChannelImpl::getName;
  using PSTNChannelImpl::setDirection;
  using PSTNChannelImpl::setName;

  virtual bool initialize() = 0;
  virtual bool setServiceState(ServiceState state) = 0;
  virtual bool close() = 0;
  virtual bool waitForCall() = 0;
  // The line's per-call log.
  virtual void callStart(const char* callId) = 0;
  virtual void callEnd() = 0;
  virtual bool dropCall() = 0;
  // The failure that caused the drop.
  virtual bool dropCall(const ConnectionFailureType& failure) = 0;
  virtual bool acceptCall(RingType ringType) = 0;
  virtual bool answerCall() = 0;
  // Early media toward the network.
  virtual bool signalMedia() = 0;
  // The numbers of the offered call, when known.
  virtual bool getANI(std::string& ani) = 0;
  virtual bool getDNIS(std::string& dnis) = 0;
  virtual bool twoChannelTransfer(PSTN::TransferType type, PSTNBoardChannel& otherChannel) = 0;
  virtual bool oneChannelTransfer(PSTN::TransferType type, const char* number, const char* ani,
                                  PSTN::TransferSupervision supervision, const ACE_Time_Value& timeout) = 0;
  virtual bool makeCall(const ParameterTrie& routingParameters) = 0;
  // An endpoint of the media engine for this line, whose results go to the
  // callback.
  virtual MediaEndpoint* getMediaEndpoint(MediaEndpointCallback* callback, const char* name) = 0;
};

// The answer of an outgoing call.
class PSTNBoardChannel::ConnectionEvent : public PSTNChannelEvent {
public:
  ConnectionEvent(const char* channelName, Call::ConnectionType type)
      : PSTNChannelEvent(eBOARD_CONNECTED, channelName), m_connectionType(type) {}

  Call::ConnectionType getConnectionType() const { return m_connectionType; }

  ConnectionEvent* clone() const override { return new ConnectionEvent(*this); }
  std::ostream& write(std::ostream& os) const override;

private:
  Call::ConnectionType m_connectionType;
};

// An outgoing call that failed.
class PSTNBoardChannel::MakeCallFailureEvent : public PSTNChannelEvent {
public:
  MakeCallFailureEvent(const char* channelName, const ConnectionFailureType& failure)
      : PSTNChannelEvent(eBOARD_CMD_FAILURE, channelName), m_failure(failure) {}

  const ConnectionFailureType& getFailure() const { return m_failure; }

  MakeCallFailureEvent* clone() const override { return new MakeCallFailureEvent(*this); }
  std::ostream& write(std::ostream& os) const override;

private:
  ConnectionFailureType m_failure;
};

// A one-channel transfer that failed; prints as a channel event.
class PSTNBoardChannel::PSTN1ChannelXferFailureEvent : public PSTNChannelEvent {
public:
  PSTN1ChannelXferFailureEvent(const char* channelName, const ConnectionFailureType& failure)
      : PSTNChannelEvent(eBOARD_ONE_CHANNEL_TRANSFER_FAILURE, channelName), m_failure(failure) {}

  const ConnectionFailureType& getFailure() const { return m_failure; }

  PSTN1ChannelXferFailureEvent* clone() const override { return new PSTN1ChannelXferFailureEvent(*this); }

private:
  ConnectionFailureType m_failure;
};

}  // namespace Quorvel
