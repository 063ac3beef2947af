#include "DialogicRunningFunctions.h"

#include <algorithm>

namespace Quorvel {

bool DialogicRunningFunctions::Device::loanRuns() const {
  return std::any_of(running.begin(), running.end(), [&](const Running& function) { return function.loan == loan; });
}

void DialogicRunningFunctions::functionStarting(int voiceHandle, long endEvent) {
  std::lock_guard<std::mutex> guard(m_lock);
  Device& device = m_devices[voiceHandle];
  device.running.push_back({endEvent, device.loan});
}

void DialogicRunningFunctions::functionRefused(int voiceHandle, long endEvent) {
  std::lock_guard<std::mutex> guard(m_lock);
  Device& device = m_devices[voiceHandle];
  const auto it = std::find_if(device.running.rbegin(), device.running.rend(), [&](const Running& function) {
    return function.endEvent == endEvent && function.loan == device.loan;
  });
  if (it != device.running.rend()) device.running.erase(std::next(it).base());
}

bool DialogicRunningFunctions::holdBack(int voiceHandle, const MediaDeviceHandle& given, bool busy) {
  std::lock_guard<std::mutex> guard(m_lock);
  Device& device = m_devices[voiceHandle];
  if (busy && !device.loanRuns()) device.running.push_back({kAnyEnd, device.loan});
  if (!device.loanRuns()) {
    endLoan(device);
    return false;
  }
  device.heldBack = given;
  return true;
}

DialogicRunningFunctions::End DialogicRunningFunctions::ended(int voiceHandle, long endEvent,
                                                             MediaDeviceHandle& out_toPool) {
  std::lock_guard<std::mutex> guard(m_lock);
  const auto found = m_devices.find(voiceHandle);
  if (found == m_devices.end()) return End::Unknown;
  Device& device = found->second;
  // The board ends a device's functions of one type in the order it started
  // them. A guessed function takes an end only that no function of its type
  // awaits, so that it never takes the end of one started after it.
  auto it = std::find_if(device.running.begin(), device.running.end(),
                         [&](const Running& function) { return function.endEvent == endEvent; });
  if (it == device.running.end())
    it = std::find_if(device.running.begin(), device.running.end(),
                      [&](const Running& function) { return function.endEvent == kAnyEnd; });
  if (it == device.running.end()) return End::Unknown;
  const bool current = it->loan == device.loan;
  device.running.erase(it);
  if (!current) return End::Stale;
  if (!device.heldBack.isNull() && !device.loanRuns()) out_toPool = endLoan(device);
  return End::Current;
}

MediaDeviceHandle DialogicRunningFunctions::abandon(int voiceHandle) {
  std::lock_guard<std::mutex> guard(m_lock);
  const auto found = m_devices.find(voiceHandle);
  return found == m_devices.end() ? MediaDeviceHandle() : abandon(found->second);
}

MediaDeviceHandle DialogicRunningFunctions::failed(int voiceHandle) {
  std::lock_guard<std::mutex> guard(m_lock);
  const auto found = m_devices.find(voiceHandle);
  if (found == m_devices.end()) return {};
  Device& device = found->second;
  // The error names no function, and ending the wrong one would leave the
  // failed one waiting for an end that never comes, to take a later one.
  // What ran beside it still ends, with an end of its own type: one fewer
  // is awaited, each taking whatever end comes.
  const auto current = [&](const Running& function) { return function.loan == device.loan; };
  const auto running = std::count_if(device.running.begin(), device.running.end(), current);
  if (running == 0) return {};
  std::erase_if(device.running, current);
  device.running.insert(device.running.end(), static_cast<std::size_t>(running - 1), Running{kAnyEnd, device.loan});
  if (device.heldBack.isNull() || device.loanRuns()) return {};
  return endLoan(device);
}

void DialogicRunningFunctions::clear() {
  std::unordered_map<int, Device> devices;
  std::lock_guard<std::mutex> guard(m_lock);
  devices.swap(m_devices);
}

MediaDeviceHandle DialogicRunningFunctions::abandon(Device& device) {
  // What still runs keeps its loan: its end, should it come, is told stale.
  // A guessed function may never end: it would take a later loan's end.
  std::erase_if(device.running, [&](const Running& function) {
    return function.endEvent == kAnyEnd && function.loan == device.loan;
  });
  return endLoan(device);
}

MediaDeviceHandle DialogicRunningFunctions::endLoan(Device& device) {
  ++device.loan;
  MediaDeviceHandle given = device.heldBack;
  device.heldBack.reset();
  return given;
}

}  // namespace Quorvel
