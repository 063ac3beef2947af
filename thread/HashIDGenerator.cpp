/*
 * Hands out unsigned identifiers, using those given back before it makes new ones from a counter.
 * takeBack_i() fills the hash set that getID_i() drains, and neither takes a lock of its own.
 */
#include <quorvel/HashIDGenerator>

#include <quorvel/Assertion>
#include <quorvel/TraceScope>

#include "IDGeneratorLogger.h"

namespace Quorvel {

unsigned HashIDGeneratorImpl::getID_i() {
  if (m_unusedIDHash.empty()) return m_uiNextID++;
  for (size_t bucket = 0;; ++bucket) {
    if (m_unusedIDHash.bucket_size(bucket) == 0) continue;
    // Within a bucket the one given back last comes first.
    const unsigned id = *m_unusedIDHash.begin(bucket);
    m_unusedIDHash.erase(id);
    return id;
  }
}

void HashIDGeneratorImpl::takeBack_i(unsigned id) {
  // Grows ahead of the insert: with 8 ids in 8 buckets, 9 > 8 asks for 16.
  if (m_unusedIDHash.size() + 1 > m_unusedIDHash.bucket_count()) {
    m_unusedIDHash.rehash(m_unusedIDHash.bucket_count() * 2);
  }
  // The insert runs inside the assertion's argument and yields false for an id given back twice.
  Assertion(m_unusedIDHash.insert(id).second == true, "m_unusedIDHash.insert(id).second == true",
            idGeneratorLogger(), QUORVEL_FILE, __LINE__);
}

HashIDGenerator::~HashIDGenerator() { TraceScope trace(idGeneratorLogger(), "HashIDGenerator::~HashIDGenerator"); }

void HashIDGenerator::takeBack(unsigned id) {
  TraceScope trace(idGeneratorLogger(), "HashIDGenerator::takeBack");
  takeBack_i(id);
}

}  // namespace Quorvel
