// RFC 4733 telephone events: generated on a connection's transmit side,
// and received ones handed up as tone relay records.
#include <atomic>
#include <thread>

#include "MediaTestSupport.h"
#include "simmedia/Simulation.h"

using namespace qsim::kt;
using namespace qsim::kt::testing;

namespace {

class EventRelayTest : public MediaTest {};

KTAPI_RESULT startEvent(KTAPI_HANDLE board, KTAPI_HANDLE rtp, uint32_t event, uint32_t payloadType) {
  KTAPI_RTP_CNCT_TEL_EVENT_START_PARAMS start{};
  EXPECT_EQ(KTApiRtpCnctTelEventStartDef(&start), 0u);
  start.rtpHandle = rtp;
  start.event = event;
  start.payloadType = payloadType;
  return KTApiRtpCnctTelEventStart(board, &start);
}

KTAPI_RESULT stopEvent(KTAPI_HANDLE board, KTAPI_HANDLE rtp) {
  KTAPI_RTP_CNCT_TEL_EVENT_STOP_PARAMS stop{};
  EXPECT_EQ(KTApiRtpCnctTelEventStopDef(&stop), 0u);
  stop.rtpHandle = rtp;
  return KTApiRtpCnctTelEventStop(board, &stop);
}

std::vector<KTAPI_RTP_TONE_RELAY_RECORD> receiveRelay(KTAPI_HANDLE board, uint32_t capacity, uint32_t waitMs,
                                                      KTAPI_RESULT expected = 0) {
  std::vector<KTAPI_RTP_TONE_RELAY_RECORD> records(capacity);
  KTAPI_RTP_CNCT_TONE_RELAY_RECEIVE_PARAMS receive{};
  EXPECT_EQ(KTApiRtpCnctToneRelayReceiveDef(&receive), 0u);
  receive.waitMs = waitMs;
  receive.capacity = capacity;
  receive.pRecords = records.data();
  EXPECT_EQ(KTApiRtpCnctToneRelayReceive(board, &receive), expected);
  records.resize(receive.count);
  return records;
}

TEST_F(EventRelayTest, AnEventReplacesTheAudioUntilItsThreeEndPackets) {
  auto& bus = qsim::Simulation::instance().bus();
  const uint32_t slot = 400;
  ASSERT_EQ(bus.claim(slot, kTestDevice), qsim::Claim::Granted);
  for (const uint32_t samples : {160u, 240u}) {
    SCOPED_TRACE(samples);
    const Peer peer;
    const KTAPI_HANDLE rtp = openRtp({.options = 3, .samples = samples, .remotePort = peer.port()});
    ASSERT_EQ(bind(tsst(slot), rtp), 0u);
    EXPECT_EQ(stopEvent(m_board, rtp), KTAPI_RESULT_WRONG_STATE);  // none runs
    const auto run = [&](int count) {
      for (int i = 0; i < count; ++i) {
        ASSERT_TRUE(bus.write(slot, kTestDevice, qsim::Frame{}));
        ticks(1);
      }
    };
    run(6);
    ASSERT_EQ(startEvent(m_board, rtp, 5, 101), 0u);
    run(12);
    ASSERT_EQ(stopEvent(m_board, rtp), 0u);
    run(6);
    std::vector<Decoded> audio, events;
    std::optional<Decoded> previous;
    for (const auto& datagram : peer.drain()) {
      const std::optional<Decoded> packet = decode(datagram);
      ASSERT_TRUE(packet.has_value());
      if (previous) EXPECT_EQ(packet->sequence, static_cast<uint16_t>(previous->sequence + 1));
      (packet->payloadType == 101 ? events : audio).push_back(*packet);
      previous = packet;
    }
    // 240 ms of event at one packet a packet time, then three end packets.
    const size_t running = 12 * 160 / samples;
    ASSERT_EQ(events.size(), running + 3);
    const uint32_t eventTimestamp = events[0].timestamp;
    for (size_t i = 0; i < events.size(); ++i) {
      SCOPED_TRACE(i);
      const bool end = i >= running;
      EXPECT_EQ(events[i].marker, i == 0);
      EXPECT_EQ(events[i].timestamp, eventTimestamp);
      ASSERT_EQ(events[i].payload.size(), 4u);
      EXPECT_EQ(events[i].payload[0], 5);
      EXPECT_EQ((events[i].payload[1] & 0x80) != 0, end);
      const uint32_t duration = uint32_t{events[i].payload[2]} << 8 | events[i].payload[3];
      EXPECT_EQ(duration, samples * (end ? running : i + 1));
    }
    // The audio stops for the event's time and goes on after it.
    const auto before = std::find_if(audio.begin(), audio.end(), [&](const Decoded& p) { return p.timestamp >= eventTimestamp; });
    ASSERT_NE(before, audio.end());
    EXPECT_EQ(before->timestamp, eventTimestamp + samples * running);
    EXPECT_EQ(stats(rtp).aulTransmittedPktCnt[0], audio.size() + events.size());
    ASSERT_EQ(closeBoardHolds(), 0u);
  }
  // A connection that does not transmit generates no event.
  const KTAPI_HANDLE receiveOnly = openRtp({.options = 1});
  EXPECT_EQ(startEvent(m_board, receiveOnly, 5, 101), KTAPI_RESULT_WRONG_STATE);
  EXPECT_EQ(startEvent(m_board, receiveOnly, 256, 101), KTAPI_RESULT_BAD_ARGUMENT);
  ASSERT_TRUE(bus.release(slot, kTestDevice));
}

TEST_F(EventRelayTest, ReceivedEventsBecomeRelayRecordsWhileRelayIsOn) {
  const Peer peer;
  const KTAPI_HANDLE rtp = openRtp({.options = 1, .callId = 42, .toneRelay = 1, .toneRelayPayloadType = 101});
  const auto sendEvent = [&](uint8_t payloadType, uint16_t sequence, uint16_t duration, bool end) {
    peer.send(boardAddress(), 5000, encode(payloadType, sequence, 8000, eventPayload(9, end, 12, duration), sequence == 1));
  };
  sendEvent(101, 1, 160, false);
  sendEvent(101, 2, 320, false);
  sendEvent(101, 3, 480, false);
  peer.send(boardAddress(), 5000, encode(0, 4, 8480, std::vector<uint8_t>(160, 0x55)));  // audio is no event
  sendEvent(101, 5, 640, true);
  ticks(1);
  // Up to the call's capacity at a time, oldest first.
  std::vector<KTAPI_RTP_TONE_RELAY_RECORD> records = receiveRelay(m_board, 3, 0);
  ASSERT_EQ(records.size(), 3u);
  const std::vector<KTAPI_RTP_TONE_RELAY_RECORD> rest = receiveRelay(m_board, 32, 0);
  ASSERT_EQ(rest.size(), 1u);
  records.push_back(rest[0]);
  for (size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(i);
    const KTAPI_RTP_TONE_RELAY_RECORD& r = records[i];
    EXPECT_EQ(r.rtpHandle, rtp);
    EXPECT_EQ(r.payloadType, 101u);
    EXPECT_EQ(r.timestamp, 8000u);
    EXPECT_EQ(r.event, 9u);
    EXPECT_EQ(r.endBit, i == 3 ? 1u : 0u);
    EXPECT_EQ(r.volume, 12u);
    EXPECT_EQ(r.duration, 160u * (i + 1));
    EXPECT_EQ(r.reserved, 0u);
    EXPECT_EQ(r.userId, 42u);
  }
  EXPECT_TRUE(receiveRelay(m_board, 32, 10).empty());
  EXPECT_EQ(stats(rtp).aulReceivedPktCnt[0], 5u);

  // With relay off they are dropped; the receive tone-relay change turns it on with its payload type.
  KTAPI_RTP_CNCT_TONE_RELAY_MODIFY_PARAMS relay{};
  ASSERT_EQ(KTApiRtpCnctToneRelayModifyDef(&relay), 0u);
  relay.rtpHandle = rtp;
  relay.mask = 24;
  relay.toneRelay = 0;
  ASSERT_EQ(KTApiRtpCnctToneRelayModify(m_board, &relay), 0u);
  sendEvent(101, 6, 160, false);
  ticks(1);
  EXPECT_TRUE(receiveRelay(m_board, 32, 0).empty());
  relay.mask = 16;
  relay.toneRelay = 1;
  relay.toneRelayPayloadType = 96;
  ASSERT_EQ(KTApiRtpCnctToneRelayModify(m_board, &relay), 0u);
  sendEvent(101, 7, 160, false);
  sendEvent(96, 8, 160, false);
  ticks(1);
  records = receiveRelay(m_board, 32, 0);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].payloadType, 96u);
  relay.mask = 8;
  EXPECT_EQ(KTApiRtpCnctToneRelayModify(m_board, &relay), KTAPI_RESULT_BAD_ARGUMENT);
  EXPECT_TRUE(receiveRelay(m_board, 0, 0, KTAPI_RESULT_BAD_ARGUMENT).empty());
}

TEST_F(EventRelayTest, AWaitingReceiveHoldsNoBoardLock) {
  const Peer peer;
  openRtp({.options = 1, .callId = 3, .toneRelay = 1, .toneRelayPayloadType = 101});
  std::vector<KTAPI_RTP_TONE_RELAY_RECORD> got;
  std::atomic<bool> returned{false};
  // A wait far beyond the test: it ends because the record came.
  std::thread receiver([&] {
    got = receiveRelay(m_board, 32, 120000);
    returned = true;
  });
  // Meanwhile the board answers other calls and its media tick runs; the
  // receive may not have begun its wait yet, so the packet keeps coming.
  KTAPI_BOARD_POLL_PARAMS poll{};
  for (uint16_t sequence = 1; !returned; ++sequence) {
    ASSERT_EQ(KTApiBoardPoll(m_board, &poll), 0u);
    peer.send(boardAddress(), 5000, encode(101, sequence, 0, eventPayload(1, false, 0, 160)));
    ticks(1);
    std::this_thread::yield();
  }
  receiver.join();
  EXPECT_FALSE(got.empty());
  EXPECT_EQ(got[0].userId, 3u);
  // Packets sent while the receive was returning are left queued: taken
  // now (the manual clock stands still, so no more come), they cannot
  // answer the receive below.
  receiveRelay(m_board, 1024, 0);
  // A board closed under a waiting receive ends it (or, closed first, refuses it).
  std::thread closed([&] { receiveRelay(m_board, 32, 120000, KTAPI_RESULT_BOARD_NOT_OPEN); });
  KTAPI_BOARD_CLOSE_PARAMS close{};
  ASSERT_EQ(KTApiBoardClose(m_board, &close), 0u);
  closed.join();
}

TEST_F(EventRelayTest, InjectedRelayRecordsWakeAWaitingReceiveAndKeepTheQueuesBound) {
  std::vector<KTAPI_RTP_TONE_RELAY_RECORD> records(1030);
  for (uint32_t i = 0; i < records.size(); ++i) records[i] = {.timestamp = i, .event = 5, .userId = 9};
  std::vector<KTAPI_RTP_TONE_RELAY_RECORD> got;
  // A wait far beyond the test: it ends because the records came.
  std::thread receiver([&] { got = receiveRelay(m_board, 40, 120000); });
  ASSERT_TRUE(injectRelayRecords(m_board, records));
  receiver.join();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0].timestamp, 0u);
  EXPECT_EQ(got[0].userId, 9u);
  EXPECT_EQ(counters().relayRecords + got.size(), 1024u);
  EXPECT_EQ(counters().relayOverflow, 6u);
  EXPECT_FALSE(injectRelayRecords(m_board + 1, records));
}

}  // namespace
