/*
 * Stores entries by value in chained nodes over a bucket array whose size never changes. findLink
 * does the searching for mFind, mAdd and mRemove, which take no lock themselves: a caller sharing
 * the table must hold the entry's stripe, as find does, or all stripes through lockAll. The
 * compare function decides what counts as the same key.
 */
#include "KvHashTableBase.h"

#include <cstring>
#include <new>

// A chain node: the next pointer, then the entry's bytes.
struct KvHashTableNode {
  KvHashTableNode* next;
  // The entry begins right after the node header, in the same allocation made by mAdd.
  void* entry() { return this + 1; }
};

KvHashTableBase::KvHashTableBase(unsigned itemSize, HashFunc hash, CompFunc compare, CopyFunc copy,
                                 unsigned tableSize, unsigned lockCount)
    : m_ItemSize(itemSize),
      m_Hash(hash),
      m_Compare(compare),
      m_Copy(copy),
      m_TableSize(tableSize),
      m_Buckets(new KvHashTableNode*[tableSize]()),
      m_Locks(lockCount) {}

KvHashTableBase::KvHashTableBase(const KvHashTableBase& other)
    : KvHashTableBase(other.m_ItemSize, other.m_Hash, other.m_Compare, other.m_Copy, other.m_TableSize,
                      static_cast<unsigned>(other.m_Locks.size())) {
  Iterator entries(other);
  while (void* entry = entries.next()) mAdd(entry);
}

KvHashTableBase::~KvHashTableBase() {
  // Frees storage only: values that entries own have to be dropped by a derived class before this
  // runs.
  mClear([](void*) {});
}

void* KvHashTableBase::find(const void* entry) {
  // The lock follows from the bucket, so a whole chain shares one: with 10 buckets and 4 locks,
  // hash 27 gives bucket 7 and lock 3.
  lock(entry);
  void* found = mFind(entry);
  unlock(entry);
  return found;
}

// Returns the link that leads to the match, or the null one at the chain's end, so mAdd and
// mRemove can write through it without a special case for the head.
KvHashTableNode** KvHashTableBase::findLink(const void* entry) const {
  KvHashTableNode** link = &m_Buckets[bucketOf(entry)];
  while (*link != nullptr && !m_Compare((*link)->entry(), entry)) link = &(*link)->next;
  return link;
}

void* KvHashTableBase::mFind(const void* entry) const {
  KvHashTableNode* node = *findLink(entry);
  return node != nullptr ? node->entry() : nullptr;
}

void* KvHashTableBase::mAdd(const void* entry) {
  KvHashTableNode** link = findLink(entry);
  if (*link != nullptr) return (*link)->entry();
  KvHashTableNode* node = static_cast<KvHashTableNode*>(::operator new(sizeof(KvHashTableNode) + m_ItemSize));
  node->next = nullptr;
  if (m_Copy != nullptr) {
    m_Copy(node->entry(), entry);
  } else {
    std::memcpy(node->entry(), entry, m_ItemSize);
  }
  *link = node;
  ++m_Entries;
  return nullptr;
}

void KvHashTableBase::mRemove(const void* entry) {
  KvHashTableNode** link = findLink(entry);
  KvHashTableNode* node = *link;
  if (node == nullptr) return;
  *link = node->next;
  --m_Entries;
  ::operator delete(node);
}

void KvHashTableBase::mClear(void (*drop)(void* entry)) {
  for (unsigned bucket = 0; bucket < m_TableSize; ++bucket) {
    KvHashTableNode* node = m_Buckets[bucket];
    m_Buckets[bucket] = nullptr;
    while (node != nullptr) {
      KvHashTableNode* next = node->next;
      drop(node->entry());
      ::operator delete(node);
      node = next;
    }
  }
  m_Entries = 0;
}

void KvHashTableBase::lockAll() {
  // Entered in index order, so that two threads in lockAll cannot deadlock each other.
  for (KvCriticalSection& section : m_Locks) section.enter();
}

void KvHashTableBase::unlockAll() {
  for (KvCriticalSection& section : m_Locks) section.leave();
}

void* KvHashTableBase::Iterator::next() {
  if (m_pNode == nullptr) return nullptr;
  KvHashTableNode* current = m_pNode;
  // Steps on before returning, so the caller may remove the returned entry without losing its
  // place.
  m_pNode = current->next;
  if (m_pNode == nullptr) {
    ++m_Bucket;
    skipEmptyBuckets();
  }
  return current->entry();
}

void KvHashTableBase::Iterator::reset() {
  m_Bucket = 0;
  skipEmptyBuckets();
}

void KvHashTableBase::Iterator::skipEmptyBuckets() {
  m_pNode = nullptr;
  for (; m_Bucket < m_Table.m_TableSize; ++m_Bucket) {
    m_pNode = m_Table.m_Buckets[m_Bucket];
    if (m_pNode != nullptr) return;
  }
}
