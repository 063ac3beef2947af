/*
 * Puts a mutex around the id generator, so that threads can share one; copies lock their source as
 * well.
 */
#include <quorvel/TSStackIDGenerator>

#include <ace/Guard_T.h>

#include <quorvel/TraceScope>

#include "IDGeneratorLogger.h"

namespace Quorvel {

TSStackIDGenerator::TSStackIDGenerator(const TSStackIDGenerator& other) {
  ACE_Guard<ACE_Thread_Mutex> guard(other.m_mutex);
  // Assigned in the body, since a base initializer would read the other generator before its lock
  // is taken.
  StackIDGeneratorImpl::operator=(other);
}

TSStackIDGenerator& TSStackIDGenerator::operator=(const TSStackIDGenerator& other) {
  // Without this test the same mutex would be locked twice by one thread, which would block for
  // good.
  if (this == &other) return *this;
  // Both locks, always in the same order.
  ACE_Thread_Mutex& first = this < &other ? m_mutex : other.m_mutex;
  // With a = b on one thread and b = a on another, both lock the lower address first, so neither
  // waits for the other in a circle.
  ACE_Thread_Mutex& second = this < &other ? other.m_mutex : m_mutex;
  ACE_Guard<ACE_Thread_Mutex> firstGuard(first);
  ACE_Guard<ACE_Thread_Mutex> secondGuard(second);
  StackIDGeneratorImpl::operator=(other);
  return *this;
}

TSStackIDGenerator::~TSStackIDGenerator() {
  TraceScope trace(idGeneratorLogger(), "TSStackIDGenerator::~TSStackIDGenerator");
}

unsigned TSStackIDGenerator::getID() {
  ACE_Guard<ACE_Thread_Mutex> guard(m_mutex);
  return getID_i();
}

void TSStackIDGenerator::takeBack(unsigned id) {
  ACE_Guard<ACE_Thread_Mutex> guard(m_mutex);
  takeBack_i(id);
}

}  // namespace Quorvel
