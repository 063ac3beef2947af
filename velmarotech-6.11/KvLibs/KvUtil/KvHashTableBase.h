// A fixed-size chained hash table of entries stored by value, with striped
// locks: the lock of a key is chosen by its bucket. KvKeyTable and
// KvTokenTable give it keys and counted values.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "KvCriticalSection.h"
#include "KvObject.h"

struct KvHashTableNode;

class KvHashTableBase : public KvObject {
public:
  using HashFunc = unsigned (*)(const void* entry);
  using CompFunc = bool (*)(const void* entry, const void* other);
  // Copies an entry into new storage; null means a plain byte copy.
  using CopyFunc = void (*)(void* target, const void* entry);

  KvHashTableBase(unsigned itemSize, HashFunc hash, CompFunc compare, CopyFunc copy, unsigned tableSize,
                  unsigned lockCount);
  KvHashTableBase(const KvHashTableBase& other);
  KvHashTableBase& operator=(const KvHashTableBase&) = delete;
  ~KvHashTableBase() override;

  unsigned size() const { return m_Entries; }
  bool isEmpty() const { return m_Entries == 0; }
  unsigned getTableSize() const { return m_TableSize; }
  unsigned getItemSize() const { return m_ItemSize; }
  HashFunc getHashFunc() const { return m_Hash; }
  CompFunc getCompFunc() const { return m_Compare; }
  CopyFunc getCopyFunc() const { return m_Copy; }

  // Buckets in index order, each chain from its head; takes no lock.
  class Iterator {
  public:
    explicit Iterator(const KvHashTableBase& table) : m_Table(table) { reset(); }
    bool hasNext() const { return m_pNode != nullptr; }
    // The next entry, or null at the end.
    void* next();
    void reset();

  private:
    void skipEmptyBuckets();

    const KvHashTableBase& m_Table;
    unsigned m_Bucket = 0;
    KvHashTableNode* m_pNode = nullptr;
  };

protected:
  // mFind under the entry's stripe lock.
  void* find(const void* entry);

  // The stored entry with the same key, or null.
  void* mFind(const void* entry) const;
  // The stored entry with the same key (nothing stored), or null when added.
  void* mAdd(const void* entry);
  void mRemove(const void* entry);

  void lock(const void* entry) { stripe(entry).enter(); }
  void unlock(const void* entry) { stripe(entry).leave(); }
  void lockAll();
  void unlockAll();

  // Unlinks and frees every entry, passing each to `drop` first.
  void mClear(void (*drop)(void* entry));

private:
  friend class Iterator;

  unsigned bucketOf(const void* entry) const { return m_Hash(entry) % m_TableSize; }
  KvCriticalSection& stripe(const void* entry) { return m_Locks[bucketOf(entry) % m_Locks.size()]; }
  KvHashTableNode** findLink(const void* entry) const;

  unsigned m_ItemSize;
  HashFunc m_Hash;
  CompFunc m_Compare;
  CopyFunc m_Copy;
  unsigned m_TableSize;
  std::atomic<unsigned> m_Entries{0};  // changed under different stripes at once
  std::unique_ptr<KvHashTableNode*[]> m_Buckets;
  std::vector<KvCriticalSection> m_Locks;
};
