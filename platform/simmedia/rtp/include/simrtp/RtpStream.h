// One simulated IP media channel's RTP stream over UDP on its own address
// and port (non-blocking, bound only there): received RTP goes out on the
// channel's CT-bus slot after the jitter delay, and what the channel hears
// on the bus (it is the bus Listener) leaves as RTP to the remote end; RFC
// 4733 telephone events replace the audio while one runs. It runs in the
// simulation's media tick: receiving in Produce, sending in Consume.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <RTPJitterBuffer.h>
#include <RTPPacket.h>

#include "simmedia/Bus.h"
#include "simmedia/Clock.h"
#include "simrtp/RtpSendClock.h"

namespace qsim::rtp {

struct Endpoint {
  std::string address;
  uint16_t port = 0;
};

// A coder: its RTP payload type and packet length. Payload types 0 (PCMU)
// and 8 (PCMA) carry audio; 4 and 18 are taken without audio.
struct Coder {
  int payloadType = 0;
  unsigned packetMs = 20;
};

struct StreamSettings {
  bool receive = false;
  bool transmit = false;
  Coder rxCoder;
  Coder txCoder;
  Endpoint remote;             // where transmitted RTP goes
  bool events = false;         // RFC 2833 transfer (DTMF mode 3)
  int txEventPayloadType = -1;
  int rxEventPayloadType = -1;
  uint32_t slot = 0;           // the channel's transmit slot, for received audio
  uint32_t busDevice = 0;      // the channel's device number on the bus
  int64_t rtpTimeoutMs = 0;    // > 0: report the loss and return of received RTP
};

struct StreamCounters {
  uint64_t received = 0;       // RTP packets taken
  uint64_t dropped = 0;        // of another payload type, or not RTP
  uint64_t sent = 0;           // audio packets
  uint64_t eventPackets = 0;   // RFC 4733 packets sent
};

// The jitter delay: received audio starts on the bus once this much is in.
constexpr int64_t kJitterMs = 40;

class RtpStream : public Listener {
public:
  using Done = std::function<void()>;
  // Called on the clock's thread with the alarm's state: true when RTP
  // stopped coming for the time-out, false when it came again.
  using TimeoutAlarm = std::function<void(bool on)>;

  // Binds the local end; null, with the reason in error, when it cannot
  // (a port already taken is never shared).
  static std::shared_ptr<RtpStream> open(Clock& clock, Bus& bus, const Endpoint& local, std::string& error);
  ~RtpStream() override;
  RtpStream(const RtpStream&) = delete;
  RtpStream& operator=(const RtpStream&) = delete;

  // Starts or re-points the stream; received audio then claims the slot.
  void configure(const StreamSettings& settings, TimeoutAlarm alarm = {});
  // Stops sending and receiving, lets the slot go and closes the socket; once
  // it returns no tick of the stream runs. Idempotent.
  void close();
  // An RFC 4733 event starts (on) or ends; done runs once its packets left
  // (at once when no event is sent: no transfer, no payload type, no transmit;
  // when the transmit direction or the stream ends first).
  void sendEvent(uint8_t event, bool on, Done done);
  StreamCounters counters() const;
  // The bound port (the kernel's choice for port 0).
  uint16_t localPort() const;
  // One datagram as the socket delivers it: what a tick reads goes here.
  void receive(const uint8_t* data, size_t size);

  void frame(uint32_t slot, const Frame& frame) override;

private:
  RtpStream(Clock& clock, Bus& bus, int socket);
  void configureLocked(const StreamSettings& settings, TimeoutAlarm alarm);
  void produce(int64_t now, std::vector<std::function<void()>>& calls);
  void consume(int64_t now, std::vector<std::function<void()>>& calls);
  void receiveLocked(const uint8_t* data, size_t size);
  void sendPacket(const RtpHeader& header, const uint8_t* payload, size_t size);
  void sendEventPacket(bool end);

  Clock& m_clock;
  Bus& m_bus;
  mutable std::mutex m_mutex;
  int m_socket;
  StreamSettings m_settings;
  TimeoutAlarm m_alarm;
  bool m_claimed = false;
  bool m_warned = false;
  Quorvel::RTPJitterBuffer m_jitter;
  Quorvel::RTPPacket m_packet;
  bool m_playing = false;
  int64_t m_lastReceived = 0;
  bool m_alarmOn = false;
  // Sending.
  std::vector<uint8_t> m_pending;   // heard audio in the transmit coder's law
  RtpSendClock m_sendClock;
  struct Event {
    uint8_t code = 0;
    uint32_t timestamp = 0;
    uint32_t duration = 0;
    bool first = true;
    bool ending = false;
  };
  std::optional<Event> m_event;
  std::vector<std::pair<bool, Done>> m_eventRequests;  // on/off, in order
  Done m_startDone;
  StreamCounters m_counters;
  Clock::Id m_produce = 0;
  Clock::Id m_consume = 0;
};

}  // namespace qsim::rtp
