// The per-source sequence validation of RFC 1889 appendix A.1: a source is
// valid after two packets in order (or as many as its owner asks for), and
// a large jump counts only once the next packet confirms it.
#pragma once

#include <cstdint>

#include "RTPSequenceNumber.h"

namespace Quorvel {

class RTPSource {
public:
  enum State { PROBATION = 0, BAD_SEQ = 1, OK_SEQ = 2 };

  static constexpr int MIN_SEQUENTIAL = 2;
  static constexpr std::uint32_t MAX_DROPOUT = 3000;
  static constexpr std::uint32_t MAX_MISORDER = 100;
  static constexpr std::uint32_t RTP_SEQ_MOD = 65536;

  // minSequential: the packets in order that make the source valid; with 1
  // its first packet counts.
  explicit RTPSource(int minSequential = MIN_SEQUENTIAL) : probation(minSequential), m_minSequential(minSequential) {}

  // True when the packet counts as received.
  bool updateSeq(RTPSequenceNumber seq);
  State getState() const;
  bool isValid() const { return probation == 0; }

  std::uint32_t getCycles() const { return cycles; }
  std::uint32_t getReceived() const { return received; }
  // The highest sequence number with its wraps (RFC 3550 A.3), from the
  // last (re)initialisation on.
  std::uint32_t getExtendedMax() const { return cycles + max_seq; }

private:
  void initSeq(std::uint16_t seq);

  std::uint16_t max_seq = 0;
  std::uint32_t cycles = 0;
  std::uint32_t base_seq = 0;
  std::uint32_t bad_seq = RTP_SEQ_MOD + 1;
  std::int32_t probation;
  std::uint32_t received = 0;
  std::uint32_t expected_prior = 0;
  std::uint32_t received_prior = 0;
  std::int32_t m_minSequential;
};

}  // namespace Quorvel
