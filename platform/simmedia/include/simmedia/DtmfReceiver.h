// Hears DTMF digits in the audio of a slot (audio mode), with spandsp's
// receiver: what a board's digit detector does with real signals.
#pragma once

#include <mutex>
#include <string>

#include "simmedia/Bus.h"

struct dtmf_rx_state_s;

namespace qsim {

class DtmfReceiver : public Listener {
public:
  explicit DtmfReceiver(Encoding encoding);
  ~DtmfReceiver() override;
  DtmfReceiver(const DtmfReceiver&) = delete;
  DtmfReceiver& operator=(const DtmfReceiver&) = delete;

  void frame(uint32_t slot, const Frame& frame) override;
  // Feeds G.711 bytes of the receiver's encoding.
  void feed(const uint8_t* bytes, size_t count);
  // The digits heard so far.
  std::string digits() const;

private:
  static void heard(void* self, const char* digits, int count);

  const Encoding m_encoding;
  mutable std::mutex m_mutex;
  dtmf_rx_state_s* m_receiver;
  std::string m_digits;
};

}  // namespace qsim
