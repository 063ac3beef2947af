// The tone detection of one media port: DTMF digits and fax tones (CED,
// CED with phase reversals, CNG), from the audio that passes the port
// (spandsp's detectors) and, in symbolic signal mode, from the signal
// records that travel with it. Each start and end of a tone is reported
// once, with the tone's identifier.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "simmedia/Bus.h"

struct dtmf_rx_state_s;
struct modem_connect_tones_rx_state_s;

namespace qsim::kt::detail {

struct ToneChange {
  uint32_t toneId = 0;
  bool present = false;
};

class ToneDetector {
public:
  explicit ToneDetector(Encoding encoding);
  ~ToneDetector();
  ToneDetector(const ToneDetector&) = delete;
  ToneDetector& operator=(const ToneDetector&) = delete;

  // The groups listened for (KTAPI_TONE_GROUP_*); a tone running when its
  // group goes ends unreported.
  void setGroups(bool dtmf, bool fax);
  // 20 ms of the port's audio at simulation time now.
  void frame(const Frame& frame, int64_t now, std::vector<ToneChange>& out);
  // A signal record heard with the audio.
  void signal(const Signal& signal, std::vector<ToneChange>& out);

private:
  static void dtmfHeard(void* self, int code, int level, int delay);
  static void faxHeard(void* self, int code, int level, int delay);
  void report(uint32_t toneId, bool present);

  const Encoding m_encoding;
  bool m_dtmf = false;
  bool m_fax = false;
  dtmf_rx_state_s* m_dtmfRx = nullptr;
  modem_connect_tones_rx_state_s* m_cedRx = nullptr;
  modem_connect_tones_rx_state_s* m_cngRx = nullptr;
  std::optional<uint32_t> m_digit;        // a digit's tone running
  std::optional<uint32_t> m_faxTone;
  // Symbolic tones end when their time is over.
  struct Running {
    uint32_t toneId;
    int64_t endsAt;
  };
  std::vector<Running> m_symbolic;
  std::vector<ToneChange>* m_out = nullptr;
};

// The tone identifier of a DTMF digit (0 for none).
uint32_t dtmfToneId(char digit);

}  // namespace qsim::kt::detail
