/*
 * Turns a port's audio and signal records into tone start and end changes. Audio is decoded once
 * per frame and fed to the spandsp detectors, whose callbacks remember the running digit or fax
 * tone and report only changes. Signal records report their start at once and wait in a list until
 * a later frame passes their end time. Both paths append to the caller's vector through m_out,
 * which is set only while frame() or signal() runs.
 */
#include "ToneDetector.h"

#include <algorithm>

#include <spandsp.h>

#include "ktsim/ktapi.h"

namespace qsim::kt::detail {
namespace {

// The symbolic signals' frequencies, as the fax detectors take them.
bool near(int frequency, int target) { return std::abs(frequency - target) <= 15; }

}  // namespace

// Offsets continue past the digits: 'B' gives 0x20001 + 10 + 1 = 0x2000C. Lower-case letters give
// 0.
uint32_t dtmfToneId(char digit) {
  if (digit >= '0' && digit <= '9') return KTAPI_TONE_DTMF_0 + static_cast<uint32_t>(digit - '0');
  if (digit >= 'A' && digit <= 'D') return KTAPI_TONE_DTMF_0 + 10 + static_cast<uint32_t>(digit - 'A');
  if (digit == '*') return KTAPI_TONE_DTMF_0 + 14;
  if (digit == '#') return KTAPI_TONE_DTMF_0 + 15;
  return 0;
}

ToneDetector::ToneDetector(Encoding encoding) : m_encoding(encoding) {}

ToneDetector::~ToneDetector() { setGroups(false, false); }

// Calling it again with the same groups leaves running detectors and their state untouched; the
// destructor relies on the false, false case to free them.
void ToneDetector::setGroups(bool dtmf, bool fax) {
  if (dtmf && m_dtmfRx == nullptr) {
    m_dtmfRx = dtmf_rx_init(nullptr, nullptr, nullptr);
    dtmf_rx_set_realtime_callback(m_dtmfRx, &ToneDetector::dtmfHeard, this);
  } else if (!dtmf && m_dtmfRx != nullptr) {
    dtmf_rx_free(m_dtmfRx);
    m_dtmfRx = nullptr;
    m_digit.reset();
  }
  // m_cedRx stands for both fax detectors, so the pair must be created and freed together.
  if (fax && m_cedRx == nullptr) {
    m_cedRx = modem_connect_tones_rx_init(nullptr, MODEM_CONNECT_TONES_ANS_PR, &ToneDetector::faxHeard, this);
    m_cngRx = modem_connect_tones_rx_init(nullptr, MODEM_CONNECT_TONES_FAX_CNG, &ToneDetector::faxHeard, this);
  } else if (!fax && m_cedRx != nullptr) {
    modem_connect_tones_rx_free(m_cedRx);
    modem_connect_tones_rx_free(m_cngRx);
    m_cedRx = m_cngRx = nullptr;
    m_faxTone.reset();
  }
  m_dtmf = dtmf;
  m_fax = fax;
  // Fax identifiers lie below 0x20000 and DTMF ones above it, so one comparison tells a tone's
  // group.
  std::erase_if(m_symbolic, [&](const Running& r) { return (r.toneId >= KTAPI_TONE_GROUP_DTMF) ? !dtmf : !fax; });
}

void ToneDetector::report(uint32_t toneId, bool present) {
  if (m_out != nullptr) m_out->push_back(ToneChange{toneId, present});
}

void ToneDetector::dtmfHeard(void* self, int code, int, int) {
  auto* detector = static_cast<ToneDetector*>(self);
  if (code != 0) {
    const uint32_t toneId = dtmfToneId(static_cast<char>(code));
    // A repeated code for the running digit is no change.
    if (toneId == 0 || detector->m_digit == toneId) return;
    // One digit may follow another without a code 0 between them; the old one must end first.
    if (detector->m_digit) detector->report(*detector->m_digit, false);
    detector->m_digit = toneId;
    detector->report(toneId, true);
  } else if (detector->m_digit) {
    detector->report(*detector->m_digit, false);
    detector->m_digit.reset();
  }
}

void ToneDetector::faxHeard(void* self, int code, int, int) {
  auto* detector = static_cast<ToneDetector*>(self);
  uint32_t toneId = 0;
  switch (code) {
    case MODEM_CONNECT_TONES_FAX_CNG:
      toneId = KTAPI_TONE_CNG;
      break;
    case MODEM_CONNECT_TONES_ANS:
    case MODEM_CONNECT_TONES_ANSAM:
      toneId = KTAPI_TONE_CED;
      break;
    case MODEM_CONNECT_TONES_ANS_PR:
    case MODEM_CONNECT_TONES_ANSAM_PR:
      toneId = KTAPI_TONE_CED_WPR;
      break;
    default:
      break;
  }
  // No running tone counts as 0, so a "nothing heard" code while idle is silent too.
  if (toneId == detector->m_faxTone.value_or(0)) return;
  // If CED (0x10001) turns into CED with reversals (0x10002), the end of 0x10001 goes out before
  // the start of 0x10002.
  if (detector->m_faxTone) detector->report(*detector->m_faxTone, false);
  detector->m_faxTone.reset();
  if (toneId != 0) {
    detector->m_faxTone = toneId;
    detector->report(toneId, true);
  }
}

void ToneDetector::frame(const Frame& frame, int64_t now, std::vector<ToneChange>& out) {
  m_out = &out;
  if (m_dtmfRx != nullptr || m_cedRx != nullptr) {
    int16_t samples[kFrameBytes];
    for (size_t i = 0; i < kFrameBytes; ++i) samples[i] = m_encoding == Encoding::Alaw ? alaw_to_linear(frame[i]) : ulaw_to_linear(frame[i]);
    if (m_dtmfRx != nullptr) dtmf_rx(m_dtmfRx, samples, static_cast<int>(kFrameBytes));
    if (m_cedRx != nullptr) {
      modem_connect_tones_rx(m_cedRx, samples, static_cast<int>(kFrameBytes));
      modem_connect_tones_rx(m_cngRx, samples, static_cast<int>(kFrameBytes));
    }
  }
  // Runs even with no audio detector. A tone from 1000 lasting 100 ms ends with the first frame
  // whose now is 1100 or later.
  std::erase_if(m_symbolic, [&](const Running& r) {
    if (r.endsAt > now) return false;
    report(r.toneId, false);
    return true;
  });
  // The vector belongs to the caller, so the pointer must not outlive the call.
  m_out = nullptr;
}

void ToneDetector::signal(const Signal& signal, std::vector<ToneChange>& out) {
  m_out = &out;
  uint32_t toneId = 0;
  int lasts = 0;
  if (signal.kind == Signal::Kind::Dtmf && m_dtmf && DtmfRule{}.accepts(signal)) {
    toneId = dtmfToneId(signal.digit);
    lasts = signal.tone.onMs;
  } else if (signal.kind == Signal::Kind::Tone && m_fax && signal.tone.f2 == 0) {
    // A 2100 Hz tone of several on-segments without pauses stands for its
    // phase reversals, one at each segment's start.
    if (near(signal.tone.f1, 2100))
      toneId = signal.tone.repetitions > 1 && signal.tone.offMs == 0 ? KTAPI_TONE_CED_WPR : KTAPI_TONE_CED;
    else if (near(signal.tone.f1, 1100))
      toneId = KTAPI_TONE_CNG;
    lasts = signal.tone.durationMs();
  }
  // Still 0 when the group is off, the rule refuses the digit or the frequency matches neither fax
  // tone.
  if (toneId != 0) {
    report(toneId, true);
    m_symbolic.push_back(Running{toneId, signal.at + lasts});
  }
  m_out = nullptr;
}

}  // namespace qsim::kt::detail
