// The callbacks of endpoints that could not be made, by proxy id: each
// request of such a proxy is answered as failed through its callback, so
// that the media framework never waits for an endpoint that is not there.
// A callback is freed when its proxy is released. Engine task only.
#pragma once

#include <unordered_map>

#include <quorvel/CountedObjPtr>
#include <quorvel/MediaEngineEndpointCallback>

#include "KTMediaEvent.h"

namespace Quorvel {

class KTUnmadeEndpoints {
public:
  using CallbackPtr = CountedObjPtr<MediaEngineEndpointCallback, ReferenceCount>;

  void add(unsigned int proxyId, const CallbackPtr& callback) { m_callbacks[proxyId] = callback; }
  // False when the proxy id is not one of them.
  bool answer(unsigned int proxyId, const KTMediaEvent& event) const;
  void remove(unsigned int proxyId) { m_callbacks.erase(proxyId); }
  bool empty() const { return m_callbacks.empty(); }

private:
  std::unordered_map<unsigned int, CallbackPtr> m_callbacks;
};

}  // namespace Quorvel
