#include "KvUDPIDispatcher.h"

#include <functional>
#include <string_view>

#include "KvDatagramPacket.h"
#include "KvLaneThread.h"
#include "KvUDPEvent.h"

namespace {

constexpr std::string_view kBlanks = " \t\r";

std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

bool isCallIdName(std::string_view name) {
  static constexpr std::string_view kFull = "call-id";
  if (name.size() == 1) return name[0] == 'i' || name[0] == 'I';
  if (name.size() != kFull.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i] >= 'A' && name[i] <= 'Z' ? static_cast<char>(name[i] - 'A' + 'a') : name[i];
    if (c != kFull[i]) return false;
  }
  return true;
}

// The Call-ID's value, or empty: one pass over the header lines at most.
std::string_view callIdOf(std::string_view text) {
  bool startLine = true;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const std::string_view content = trimmed(line);
    if (content.empty()) {
      if (startLine) continue;  // keep-alive line ends before the start line
      break;                    // end of the headers
    }
    if (startLine) {
      startLine = false;
      continue;
    }
    if (line[0] == ' ' || line[0] == '\t') continue;  // a folded line
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (isCallIdName(trimmed(line.substr(0, colon)))) return trimmed(line.substr(colon + 1));
  }
  return {};
}

}  // namespace

KvUDPIDispatcher* KvUDPIDispatcher::getInstance() {
  // Never deleted: sockets' threads may still dispatch while the process ends.
  static KvUDPIDispatcher* const instance = new KvUDPIDispatcher;
  return instance;
}

std::size_t KvUDPIDispatcher::sOrderKey(const KvDatagramPacket& packet) {
  const KvHandle<KvByteArray> data = packet.getData();
  if (!data.isNil()) {
    const std::string_view text(reinterpret_cast<const char*>(data->getBytes()) + packet.getOffset(),
                                packet.getLength());
    const std::string_view callId = callIdOf(text);
    if (!callId.empty()) return std::hash<std::string_view>()(callId);
  }
  return KvLanePool::sEndpointKey(packet.getAddress().getAddress(), packet.getPort());
}

void KvUDPIDispatcher::dispatch(KvUDPEvent* event) {
  // With a single lane the socket's own thread runs the datagram: a lane
  // would only add a wake-up per datagram. A socket reads in order, so the
  // messages of a call still run in the order they came.
  if (m_Lanes.isSingleLane()) {
    KvLaneThread::sProcess(event);
    delete event;
    return;
  }
  const auto* packet = dynamic_cast<const KvDatagramPacket*>(event->getEventData().get());
  m_Lanes.dispatch(packet != nullptr ? sOrderKey(*packet) : 0, event);
}
