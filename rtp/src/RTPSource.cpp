/*
 * Decides whether a packet counts as received: probation comes first, then the step from the
 * highest number is measured modulo 2^16.
 */
#include "RTPSource.h"

namespace Quorvel {

void RTPSource::initSeq(std::uint16_t seq) {
  max_seq = seq;
  base_seq = static_cast<std::uint32_t>(seq) - 1;
  bad_seq = RTP_SEQ_MOD + 1;
  cycles = 0;
  received = 0;
  received_prior = 0;
  expected_prior = 0;
}

bool RTPSource::updateSeq(RTPSequenceNumber in_seq) {
  const std::uint16_t seq = in_seq;
  // A first number of 0 fails the next test against 65535 + 1, but the other branch sets the same
  // count.
  if (probation == m_minSequential) max_seq = static_cast<std::uint16_t>(seq - 1);
  if (probation != 0) {
    if (static_cast<std::uint32_t>(seq) == static_cast<std::uint32_t>(max_seq) + 1) {
      --probation;
    } else {
      // This packet is the first in order again.
      probation = m_minSequential - 1;
    }
    max_seq = seq;
    if (probation != 0) return false;
    initSeq(seq);
    received = 1;
    return true;
  }
  const std::uint16_t udelta = static_cast<std::uint16_t>(seq - max_seq);
  if (udelta < MAX_DROPOUT) {
    if (seq < max_seq) cycles += RTP_SEQ_MOD;
    max_seq = seq;
  } else if (udelta <= RTP_SEQ_MOD - MAX_MISORDER) {
    // The first jump stores its successor: after 100, 5000 is refused and sets 5001, which then
    // restarts the counts.
    if (seq != bad_seq) {
      bad_seq = (static_cast<std::uint32_t>(seq) + 1) & (RTP_SEQ_MOD - 1);
      return false;
    }
    initSeq(seq);
  }
  // Packets up to 99 behind count too, leaving max_seq alone.
  ++received;
  return true;
}

RTPSource::State RTPSource::getState() const {
  if (probation != 0) return PROBATION;
  return bad_seq == RTP_SEQ_MOD + 1 ? OK_SEQ : BAD_SEQ;
}

}  // namespace Quorvel
