#include "PSTNTaskChannel.h"

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>
#include <quorvel/TraceScope>

QUORVEL_FILE_LOGGER(taskChannelLogger, "quorvel.pstn.TaskChannel")

namespace Quorvel {

PSTNTaskChannel::PSTNTaskChannel(PSTNGatewayNetIfImpl& netIf, const BoardChannelPtr& boardChannel)
    : PSTNBidirStateMachine(netIf, boardChannel), m_pBoardChannel(boardChannel) {
  QUORVEL_TRACE(taskChannelLogger(), "PSTNTaskChannel ctor");
  Assertion(!boardChannel.isNull(), "!in_pBoardChannel.isNull()", taskChannelLogger(), QUORVEL_FILE, __LINE__);
}

PSTNTaskChannel::~PSTNTaskChannel() {
  QUORVEL_TRACE(taskChannelLogger(), "PSTNTaskChannel dtor");
  m_pBoardChannel = BoardChannelPtr();
}

const char* PSTNTaskChannel::getName() const { return m_pBoardChannel.isNull() ? "" : m_pBoardChannel->getName(); }

const char* PSTNTaskChannel::getDisplayName() const {
  return m_pBoardChannel.isNull() ? "" : m_pBoardChannel->getDisplayName();
}

PSTNChannel::Direction PSTNTaskChannel::getDirection() const {
  return m_pBoardChannel.isNull() ? UNDEF_DIRECTION : m_pBoardChannel->getDirection();
}

void PSTNTaskChannel::setName(const char* name) {
  if (!m_pBoardChannel.isNull()) m_pBoardChannel->setName(name);
}

void PSTNTaskChannel::setDirection(Direction direction) {
  if (!m_pBoardChannel.isNull()) m_pBoardChannel->setDirection(direction);
}

bool PSTNTaskChannel::comesBefore(const PSTNChannel& other) const {
  const auto* pTaskChannel = dynamic_cast<const PSTNTaskChannel*>(&other);
  if (pTaskChannel == nullptr) {
    Assertion::report("pTaskChannel != 0", taskChannelLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  if (m_pBoardChannel.isNull() || pTaskChannel->m_pBoardChannel.isNull()) return false;
  return m_pBoardChannel->comesBefore(*pTaskChannel->m_pBoardChannel);
}

}  // namespace Quorvel
