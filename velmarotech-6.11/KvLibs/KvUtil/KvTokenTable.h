// Counted values under unsigned token numbers.
#pragma once

#include "KvValueTable.h"

// One slot of the token table. The token is its own hash, and hash and same read only the key, so
// a pair of key and nullptr is enough to look an entry up. The table holds one count on a value
// that is not null.
struct KvTokenTableEntry {
  unsigned key;
  KvObject* value;

  static unsigned hash(const void* entry) { return static_cast<const KvTokenTableEntry*>(entry)->key; }
  static bool same(const void* entry, const void* other) {
    return static_cast<const KvTokenTableEntry*>(entry)->key == static_cast<const KvTokenTableEntry*>(other)->key;
  }
  void retain() {
    if (value != nullptr) value->AddRef();
  }
  void release() {
    if (value != nullptr) value->Release(true);
  }
};

class KvTokenTable : public KvValueTable<KvTokenTableEntry> {
public:
  KvTokenTable() : KvTokenTable(101) {}
  explicit KvTokenTable(unsigned tableSize) : KvValueTable(tableSize, 1) {}
  // The base's copy constructor retains every copied entry, so both tables hold their own count on
  // the shared values.
  KvTokenTable(const KvTokenTable& other) = default;

  using KvObject::display;
  virtual void display(KvOutputStream& stream) const;

  KvHandle<KvObject> put(unsigned key, KvObject* value) { return KvValueTable::put({key, value}); }
  // Nil means either no entry or an entry with a null value; containsKey tells them apart.
  KvHandle<KvObject> get(unsigned key) { return KvValueTable::get({key, nullptr}); }
  bool remove(unsigned key) { return KvValueTable::remove({key, nullptr}); }
  bool containsKey(unsigned key) { return KvValueTable::containsKey({key, nullptr}); }
};
