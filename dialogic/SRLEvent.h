// The calling thread's current SRL event copied into a plain, cloneable event
// that can be logged and handed to another thread.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include <quorvel/CloneableEvent>
#include <quorvel/Fallible>
#include <quorvel/StaticMemAllocator>

namespace Quorvel::Dialogic {

class SRLEvent : public CloneableEvent {
public:
  SRLEvent() = default;
  SRLEvent(const SRLEvent& other) = default;
  SRLEvent& operator=(const SRLEvent& other) = default;
  ~SRLEvent() override = default;

  // Reads the current event; must run on the thread whose wait returned it.
  // What the SRL does not give stays invalid or empty.
  virtual bool initialize();

  const Fallible<long>& getType() const { return m_type; }
  const Fallible<long>& getDevice() const { return m_device; }
  // Null when the event carried no data.
  const std::uint8_t* getDatap() const { return m_data.empty() ? nullptr : m_data.data(); }
  std::size_t getDataLength() const { return m_data.size(); }

  std::ostream& write(std::ostream& os) const override;
  SRLEvent* clone() const override { return new SRLEvent(*this); }

  QUORVEL_STATIC_MEM_ACCOUNT("SRLEvent")

private:
  Fallible<long> m_type;
  Fallible<long> m_device;
  std::vector<std::uint8_t> m_data;
};

}  // namespace Quorvel::Dialogic
