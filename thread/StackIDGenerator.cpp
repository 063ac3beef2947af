/*
 * Hands out unsigned ids, using up the unused ones before it counts on to a new one.
 */
#include <quorvel/StackIDGenerator>

#include <quorvel/TraceScope>

#include "IDGeneratorLogger.h"

namespace Quorvel {

StackIDGeneratorImpl::~StackIDGeneratorImpl() {
  TraceScope trace(idGeneratorLogger(), "StackIDGeneratorImpl::~StackIDGeneratorImpl");
}

// With nothing unused and m_uiNextID at 3 the answer is 3, and the counter moves to 4. It takes no
// lock.
unsigned StackIDGeneratorImpl::getID_i() {
  if (m_unusedIDs.empty()) return m_uiNextID++;
  const unsigned id = m_unusedIDs.top();
  m_unusedIDs.pop();
  return id;
}

StackIDGenerator::~StackIDGenerator() { TraceScope trace(idGeneratorLogger(), "StackIDGenerator::~StackIDGenerator"); }

void StackIDGenerator::takeBack(unsigned id) {
  TraceScope trace(idGeneratorLogger(), "StackIDGenerator::takeBack");
  takeBack_i(id);
}

}  // namespace Quorvel
