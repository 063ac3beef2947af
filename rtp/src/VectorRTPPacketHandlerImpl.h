// Passes every packet to a list of handlers, in the order they were added.
// Copies share the handlers.
#pragma once

#include <vector>

#include <quorvel/CountedObjPtr>
#include <quorvel/ReferenceCount>

#include "RTPPacketHandler.h"

namespace Quorvel {

class VectorRTPPacketHandlerImpl : public virtual RTPPacketHandler {
public:
  using HandlerPtr = CountedObjPtr<RTPPacketHandler, ReferenceCount>;

  // The same handler added twice is called twice.
  void addHandler(const HandlerPtr& handler) { m_handlers.push_back(handler); }
  void removeAllHandlers() { m_handlers.clear(); }
  // Calls every handler, also after one failed; true when all succeeded.
  bool handlePacket(const RTPPacket& packet) override;

private:
  std::vector<HandlerPtr> m_handlers;
};

}  // namespace Quorvel
