// One RTP connection of a simulated KeyTrunk board: a UDP socket on a board
// address, the receive side (RTP checks, statistics, the audio through
// RtpReceive, which plays 20 ms a tick, RFC 2833 events turned into relay
// records) and the transmit side (the audio it hears packed as the coder
// says, RFC 4733 events in place of audio while one runs). It has no lock: the board's mutex guards it, in
// the calls and in the media tick alike.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "RtpReceive.h"
#include "ktsim/ktapi.h"
#include "simmedia/Bus.h"
#include "simrtp/RtpSendClock.h"

namespace qsim::kt::detail {

struct RtpSettings {
  uint32_t directions = 0;         // KTAPI_RTP_RECEIVE | KTAPI_RTP_TRANSMIT
  Encoding law = Encoding::Mulaw;  // of the payload
  uint32_t samplesPerPacket = 160;
  uint32_t payloadType = 0;
  uint32_t jitterInitialMs = 40;
  uint32_t jitterMaxMs = 200;
  uint32_t userId = 0;
  sockaddr_in remote{};
  bool toneRelay = false;
  uint32_t toneRelayPayloadType = 0;
  bool latchSource = false;        // take packets from the first source only
};

struct RtpStats {
  uint64_t txPackets = 0, rxPackets = 0, txBytes = 0, rxBytes = 0;
  uint32_t highestSequence = 0, jitter = 0;
  uint32_t underruns = 0, overruns = 0, versionErrors = 0, losses = 0, misinsertions = 0;
  uint32_t invalidLength = 0, longLength = 0, shortLength = 0, lengthErrors = 0;
  uint64_t dropped = 0;            // of another payload type, or relayed with relay off
  uint64_t eventPackets = 0;       // RFC 4733 packets sent
};

// The largest datagram the board takes.
constexpr size_t kMaxDatagram = 1500;

class RtpConnection {
public:
  // Binds address:port; null with the reason when it cannot. tos applies to
  // what leaves.
  static std::unique_ptr<RtpConnection> open(const sockaddr_in& local, const RtpSettings& settings, int tos,
                                             std::string& error);
  // A connection on no socket: its transmit side sends nowhere (the fuzzer's).
  explicit RtpConnection(const RtpSettings& settings);
  ~RtpConnection();
  RtpConnection(const RtpConnection&) = delete;
  RtpConnection& operator=(const RtpConnection&) = delete;

  const RtpSettings& settings() const { return m_settings; }
  void setDirections(uint32_t directions);
  void setRemote(const sockaddr_in& remote) { m_settings.remote = remote; }
  // A latched connection takes the next source it hears.
  void forgetSource() { m_source.reset(); }
  void setToneRelay(bool on, uint32_t payloadType);
  bool setTos(int tos);
  int tos() const;
  sockaddr_in local() const;

  // Reads what the socket holds (the media tick's Produce phase).
  void receivePending(int64_t now, std::vector<KTAPI_RTP_TONE_RELAY_RECORD>& relayed);
  // One datagram as it came from a source; relay records are added to relayed.
  void receive(const uint8_t* data, size_t size, const sockaddr_in& from, int64_t now,
               std::vector<KTAPI_RTP_TONE_RELAY_RECORD>& relayed);
  // The next 20 ms of received audio in the bus's law; false while nothing plays.
  bool play(Frame& out, Encoding bus);
  // 20 ms of audio to transmit, in the bus's law.
  void hear(const Frame& frame, Encoding bus);
  // Sends what the tick at now (ms of the simulation) makes due.
  void sendDue(int64_t now);
  void startEvent(uint8_t event, uint32_t payloadType);
  // False when no event runs.
  bool stopEvent();

  const RtpStats& stats() const { return m_stats; }
  void resetStats() { m_stats = RtpStats{}; }
  KTAPI_HANDLE handle = 0;

private:
  bool receiving() const { return (m_settings.directions & KTAPI_RTP_RECEIVE) != 0; }
  bool transmitting() const { return (m_settings.directions & KTAPI_RTP_TRANSMIT) != 0; }
  void sendPacket(const rtp::RtpHeader& header, const uint8_t* payload, size_t size);
  void sendEventPacket(bool end);

  int m_socket = -1;
  RtpSettings m_settings;
  RtpStats m_stats;
  // Receiving.
  std::optional<sockaddr_in> m_source;
  RtpReceive m_receive;
  // Transmitting.
  std::vector<uint8_t> m_pending;    // heard audio in the payload's law
  rtp::RtpSendClock m_clock;
  struct Event {
    uint8_t code = 0;
    uint32_t payloadType = 0;
    uint32_t timestamp = 0;
    uint32_t duration = 0;
    bool first = true;
    bool ending = false;
  };
  std::optional<Event> m_event;
};

}  // namespace qsim::kt::detail
