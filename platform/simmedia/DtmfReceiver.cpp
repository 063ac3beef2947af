/*
 * Collects the DTMF digits heard in a stream of G.711 bytes. Bytes are decoded to linear samples
 * in pieces of at most kFrameBytes and given to the spandsp detector, which reports digits through
 * a callback. One mutex covers both the detector and the collected text, so digits can be read
 * while another thread feeds audio.
 */
#include "simmedia/DtmfReceiver.h"

#include <algorithm>

#include "G711.h"

namespace qsim {

DtmfReceiver::DtmfReceiver(Encoding encoding)
    : m_encoding(encoding), m_receiver(dtmf_rx_init(nullptr, &DtmfReceiver::heard, this)) {}

DtmfReceiver::~DtmfReceiver() { dtmf_rx_free(m_receiver); }

void DtmfReceiver::heard(void* self, const char* digits, int count) {
  // Called from within feed, which holds the lock.
  static_cast<DtmfReceiver*>(self)->m_digits.append(digits, static_cast<size_t>(count));
}

void DtmfReceiver::frame(uint32_t, const Frame& frame) { feed(frame.data(), frame.size()); }

void DtmfReceiver::feed(const uint8_t* bytes, size_t count) {
  std::lock_guard<std::mutex> guard(m_mutex);
  int16_t samples[kFrameBytes];
  for (size_t done = 0; done < count;) {
    const size_t n = std::min(count - done, kFrameBytes);
    for (size_t i = 0; i < n; ++i) samples[i] = detail::decodeSample(bytes[done + i], m_encoding);
    // Runs heard on this same thread, so heard must not lock m_mutex again: a std::mutex is not
    // recursive.
    dtmf_rx(m_receiver, samples, static_cast<int>(n));
    done += n;
  }
}

std::string DtmfReceiver::digits() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_digits;
}

}  // namespace qsim
