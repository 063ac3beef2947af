// A counted handle on a board device seen through one of its interfaces: it
// shares the device's thread-safe count, so the device lives while any
// holder keeps it.
#pragma once

#include <quorvel/MediaDeviceFactory>

namespace Quorvel {

template <class I>
class InterfaceHandle {
public:
  InterfaceHandle() = default;
  // Empty when the device does not implement I.
  explicit InterfaceHandle(const MediaDeviceFactory::DeviceHandle& device)
      : m_pInterface(dynamic_cast<I*>(device.get())) {
    if (m_pInterface != nullptr) m_hDevice = device;
  }

  bool isNull() const { return m_pInterface == nullptr; }
  I* get() const { return m_pInterface; }
  I* operator->() const { return m_pInterface; }
  // True when no other holder shares the device.
  bool unique() const { return m_hDevice.unique(); }

private:
  MediaDeviceFactory::DeviceHandle m_hDevice;
  I* m_pInterface = nullptr;
};

}  // namespace Quorvel
