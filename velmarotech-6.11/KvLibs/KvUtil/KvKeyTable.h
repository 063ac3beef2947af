// Counted values under case-sensitive string keys. The table shares the
// caller's key buffer; copy-on-write keeps it unchanged afterwards.
#pragma once

#include "KvString.h"
#include "KvValueTable.h"

struct KvKeyTableEntry {
  KvStringBuffer* key;
  KvObject* value;

  static unsigned hash(const void* entry) { return static_cast<const KvKeyTableEntry*>(entry)->key->hashCode(); }
  // Keys are texts on both sides: compared as texts, without the object
  // compare's virtual call and run-time type test.
  static bool same(const void* entry, const void* other) {
    const KvStringBuffer* mine = static_cast<const KvKeyTableEntry*>(entry)->key;
    const KvStringBuffer* theirs = static_cast<const KvKeyTableEntry*>(other)->key;
    if (mine == theirs) return true;
    return theirs != nullptr && KvStringBuffer::compareWith(mine, KvStringBuffer::text(theirs)) == 0;
  }
  void retain();
  void release();
};

class KvKeyTable : public KvValueTable<KvKeyTableEntry> {
public:
  KvKeyTable() : KvKeyTable(101, 1) {}
  KvKeyTable(unsigned tableSize, unsigned lockCount) : KvValueTable(tableSize, lockCount) {}
  KvKeyTable(const KvKeyTable& other) = default;

  KvObject* clone() const override { return new KvKeyTable(*this); }
  using KvObject::display;
  virtual void display(KvOutputStream& stream) const;

  // An empty key throws "NULL key value (KvStringBuffer*)".
  KvHandle<KvObject> put(const KvString& key, KvObject* value);
  KvHandle<KvObject> get(const KvString& key);
  KvHandle<KvObject> asynGet(const KvString& key) const;
  bool remove(const KvString& key);
  bool containsKey(const KvString& key);

  void lockTable() { lockAll(); }
  void unlockTable() { unlockAll(); }
};
