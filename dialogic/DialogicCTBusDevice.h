// The line side of a PSTN channel on the CT bus, one class for each way the
// board software joins a line to a time slot: a digital network time slot,
// a Springware analog line and a GlobalCall line device.
#pragma once

#include <quorvel/CTBusMediaDevice>

namespace Quorvel::Dialogic {

class CTBusDevice : public CTBusMediaDevice {
public:
  CTBusDevice(const CTBusDevice& other) = default;
  CTBusDevice& operator=(const CTBusDevice& other) = default;
  ~CTBusDevice() override;

  bool getRxTimeslot(unsigned long& out_slot) override;
  bool isListening() const { return m_bListening; }

protected:
  CTBusDevice(int networkHandle, long rxTimeslot) : m_networkHandle(networkHandle), m_rxTimeslot(rxTimeslot) {}
  // For the kinds' destructors: a line left routed would keep hearing the slot.
  void unlistenBeforeDestruction();
  // The flag follows a call only when the board took it; the call's result passes through.
  bool listened(bool succeeded) {
    if (succeeded) m_bListening = true;
    return succeeded;
  }
  bool unlistened(bool succeeded) {
    if (succeeded) m_bListening = false;
    return succeeded;
  }

  int m_networkHandle;
  long m_rxTimeslot;
  bool m_bListening = false;
};

class DigitalCTBusDevice : public CTBusDevice {
public:
  DigitalCTBusDevice(int networkHandle, long rxTimeslot) : CTBusDevice(networkHandle, rxTimeslot) {}
  ~DigitalCTBusDevice() override;

  bool listen(unsigned long slot) override;
  bool unlisten() override;
};

class SpringwareAnalogCTBusDevice : public CTBusDevice {
public:
  SpringwareAnalogCTBusDevice(int networkHandle, long rxTimeslot, long voiceTxTimeslot)
      : CTBusDevice(networkHandle, rxTimeslot), m_voiceTxTimeslot(voiceTxTimeslot) {}
  ~SpringwareAnalogCTBusDevice() override;

  long getVoiceTxTimeslot() const { return m_voiceTxTimeslot; }
  bool listen(unsigned long slot) override;
  bool unlisten() override;

private:
  long m_voiceTxTimeslot;
};

class GlobalCallCTBusDevice : public CTBusDevice {
public:
  GlobalCallCTBusDevice(long lineDev, long rxTimeslot) : CTBusDevice(0, rxTimeslot), m_lineDev(lineDev) {}
  ~GlobalCallCTBusDevice() override;

  bool listen(unsigned long slot) override;
  bool unlisten() override;

private:
  long m_lineDev;
};

}  // namespace Quorvel::Dialogic
