// The common half of KvKeyTable and KvTokenTable: a hash table of entries
// that pair a key with a counted KvObject value (null allowed). Entry gives
// the key's hash and equality and counts its key up and down.
#pragma once

#include <vector>

#include "KvException.h"
#include "KvHandle.h"
#include "KvHashTableBase.h"

template <class Entry>
class KvValueTable : public KvHashTableBase {
public:
  // Stores the value under the entry's key; the value it replaced, or nil.
  KvHandle<KvObject> put(Entry entry) {
    entry.retain();
    lock(&entry);
    auto* stored = static_cast<Entry*>(mAdd(&entry));
    KvHandle<KvObject> previous;
    Entry replaced{};
    if (stored != nullptr) {
      previous = stored->value;
      replaced = *stored;
      *stored = entry;
    }
    unlock(&entry);
    if (stored != nullptr) replaced.release();
    return previous;
  }

  bool remove(const Entry& probe) {
    lock(&probe);
    auto* stored = static_cast<Entry*>(mFind(&probe));
    Entry removed{};
    if (stored != nullptr) {
      removed = *stored;
      mRemove(&probe);
    }
    unlock(&probe);
    if (stored != nullptr) removed.release();
    return stored != nullptr;
  }

  KvHandle<KvObject> get(const Entry& probe) {
    lock(&probe);
    KvHandle<KvObject> value = asynGet(probe);
    unlock(&probe);
    return value;
  }

  KvHandle<KvObject> asynGet(const Entry& probe) const {
    const auto* stored = static_cast<const Entry*>(mFind(&probe));
    return stored != nullptr ? KvHandle<KvObject>(stored->value) : KvHandle<KvObject>();
  }

  bool containsKey(const Entry& probe) { return find(&probe) != nullptr; }

  // Every value, taken under all the locks: safe to walk while others add
  // and remove.
  std::vector<KvHandle<KvObject>> snapshot() {
    std::vector<KvHandle<KvObject>> values;
    lockAll();
    Iterator entries(*this);
    while (Entry* entry = entries.next()) values.emplace_back(entry->value);
    unlockAll();
    return values;
  }

  void clear() {
    lockAll();
    mClear(drop);
    unlockAll();
  }

  [[noreturn]] bool contains(KvObject*) const { KvException::sThrow("Not implemented!"); }

  class Iterator : public KvHashTableBase::Iterator {
  public:
    explicit Iterator(const KvValueTable& table) : KvHashTableBase::Iterator(table) {}
    bool hasMoreElements() const { return hasNext(); }
    Entry* next() { return static_cast<Entry*>(KvHashTableBase::Iterator::next()); }
  };
  Iterator keys() const { return Iterator(*this); }
  Iterator elements() const { return Iterator(*this); }

protected:
  KvValueTable(unsigned tableSize, unsigned lockCount)
      : KvHashTableBase(sizeof(Entry), Entry::hash, Entry::same, nullptr, tableSize, lockCount) {}
  KvValueTable(const KvValueTable& other) : KvHashTableBase(other) {
    Iterator entries(*this);
    while (Entry* entry = entries.next()) entry->retain();
  }
  ~KvValueTable() override { mClear(drop); }

private:
  static void drop(void* entry) { static_cast<Entry*>(entry)->release(); }
};
