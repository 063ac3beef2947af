// What the media tests share: a callback that records every answer it is
// given, peer data of a class no engine takes, and small call tables.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <quorvel/MediaCallData>
#include <quorvel/MediaEndpointCapacity>
#include <quorvel/MediaEngineEndpointCallback>
#include <quorvel/MediaNotificationEvent>
#include <quorvel/MediaPeerData>

namespace MediaTesting {

using namespace Quorvel;

// What a RecordingCallback was told; it outlives the callback, which its
// owner deletes.
struct CallbackRecord {
  // "<operation> <direction>[ <status>]", in order.
  std::vector<std::string> answers;
  std::vector<std::pair<MediaEndpoint::Direction, std::unique_ptr<MediaPeerData>>> peerData;
  bool deleted = false;
};

// A callback that writes each answer as text, "<operation> <direction>[
// <status>]", to whatever its subclass records.
template <class Base>
class TextCallback : public Base {
public:
  bool setCapacity(MediaEndpoint::Direction direction, MediaEndpointCapacity* capacity) override {
    delete capacity;
    return answer("setCapacity", direction);
  }
  bool getCapacityFailure(MediaEndpoint::Direction direction) override {
    return answer("getCapacityFailure", direction);
  }
  bool configureStatus(MediaEndpoint::Direction direction, MediaEndpointCallback::EptOpStatus status) override {
    return answer("configureStatus", direction, status);
  }
  bool startStatus(MediaEndpoint::Direction direction, MediaEndpointCallback::EptOpStatus status) override {
    return answer("startStatus", direction, status);
  }
  bool stopStatus(MediaEndpoint::Direction direction, MediaEndpointCallback::EptOpStatus status) override {
    return answer("stopStatus", direction, status);
  }
  bool notifyEvent(MediaNotificationEvent* notification) override {
    delete notification;
    return answer("notifyEvent", MediaEndpoint::UNDEF_DIRECTION);
  }

protected:
  virtual void record(std::string answer) = 0;

  bool answer(const char* operation, MediaEndpoint::Direction direction) {
    record(std::string(operation) + " " + MediaEndpoint::getDirectionString(direction));
    return true;
  }
  bool answer(const char* operation, MediaEndpoint::Direction direction, MediaEndpointCallback::EptOpStatus status) {
    record(std::string(operation) + " " + MediaEndpoint::getDirectionString(direction) + " " +
           MediaEndpointCallback::getOpStatusString(status));
    return true;
  }
};

class RecordingCallback : public TextCallback<MediaEngineEndpointCallback> {
public:
  explicit RecordingCallback(std::shared_ptr<CallbackRecord> record) : m_record(std::move(record)) {}
  ~RecordingCallback() override { m_record->deleted = true; }

  bool sendPeerData(MediaEndpoint::Direction direction, MediaPeerData* peerData) override {
    m_record->peerData.emplace_back(direction, peerData);
    return answer("sendPeerData", direction);
  }

protected:
  void record(std::string answer) override { m_record->answers.push_back(std::move(answer)); }

private:
  std::shared_ptr<CallbackRecord> m_record;
};

// Peer data that is not CT-bus peer data.
class ForeignPeerData : public MediaPeerData {
public:
  ForeignPeerData* clone() const override { return new ForeignPeerData(*this); }
};

// A call of `count` send-receive endpoints, each the peer of every other
// in both directions, none started and every transmit side stopped.
inline MediaCallData sendReceiveCall(unsigned int count) {
  MediaCallData call;
  call.m_vEptData.resize(count);
  for (unsigned int i = 0; i < count; ++i) {
    MediaCallEndpointData& entry = call.m_vEptData[i];
    entry.m_uiEptIndex = i;
    entry.m_strEptId = "ept" + std::to_string(i);
    for (unsigned int peer = 0; peer < count; ++peer) {
      if (peer == i) continue;
      entry.m_vRxPeerIndex.push_back(peer);
      entry.m_vTxPeerIndex.push_back(peer);
    }
  }
  return call;
}

// Marks the receive side of endpoint i started, with the peer data it
// published (taken; may be null).
inline void startReceiveSide(MediaCallData& call, unsigned int i, MediaPeerData* peerData) {
  call.m_vEptData[i].m_bRxStarted = true;
  call.m_vEptData[i].setPeerData(MediaEndpoint::RX_DIRECTION, peerData);
}

}  // namespace MediaTesting
