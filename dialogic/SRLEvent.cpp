/*
 * Takes a snapshot of the SRL's current event, copying its data bytes so that they outlive the
 * event, and writes type and device for the log.
 */
#include "SRLEvent.h"

#include <dlgsim/srl.h>

namespace Quorvel::Dialogic {

namespace {

void writeHexOrInvalid(std::ostream& os, const char* label, const Fallible<long>& value) {
  os << label;
  if (value.valid()) {
    // std::hex stays set on a stream, so the caller's flags are put back; 255 prints as 0xff.
    const auto flags = os.flags();
    os << "0x" << std::hex << value.getValue();
    os.flags(flags);
  } else {
    os << "invalid";
  }
}

}  // namespace

bool SRLEvent::initialize() {
  const long type = sr_getevttype();
  const long device = sr_getevtdev();
  const long length = sr_getevtlen();
  const auto* data = static_cast<const std::uint8_t*>(sr_getevtdatap());
  // Reset first, so that a reused object doesn't keep the previous event's value when the SRL
  // returns -1.
  m_type = Fallible<long>();
  m_device = Fallible<long>();
  if (type != -1) m_type = type;
  if (device != -1) m_device = device;
  if (length > 0 && data != nullptr) {
    m_data.assign(data, data + length);
  } else {
    m_data.clear();
  }
  return true;
}

std::ostream& SRLEvent::write(std::ostream& os) const {
  writeHexOrInvalid(os, "evt_type=", m_type);
  writeHexOrInvalid(os, " evt_dev=", m_device);
  return os;
}

}  // namespace Quorvel::Dialogic
