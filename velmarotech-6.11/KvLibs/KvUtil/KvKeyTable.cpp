/*
 * Puts a string-keyed face on KvValueTable: each call turns its KvString into a KvKeyTableEntry
 * and passes that to the base table. Lookups use an entry without a value, since hashing and
 * comparing read the key alone. Empty keys stop here: put throws, while the other calls answer as
 * for a key not found.
 */
#include "KvKeyTable.h"

#include "KvOutputStream.h"

namespace {
KvKeyTableEntry keyProbe(const KvString& key) { return {key.buffer(), nullptr}; }
}  // namespace

void KvKeyTableEntry::retain() {
  // The entry holds raw pointers, so its counts are moved by hand. The key must not be null; the
  // value may be.
  key->AddRef();
  if (value != nullptr) value->AddRef();
}

void KvKeyTableEntry::release() {
  // Mirrors retain; true lets the last count delete the object.
  key->Release(true);
  if (value != nullptr) value->Release(true);
}

KvHandle<KvObject> KvKeyTable::put(const KvString& key, KvObject* value) {
  if (key.empty()) KvException::sThrow("NULL key value (KvStringBuffer*)");
  return KvValueTable::put({key.buffer(), value});
}

KvHandle<KvObject> KvKeyTable::get(const KvString& key) {
  return key.empty() ? KvHandle<KvObject>() : KvValueTable::get(keyProbe(key));
}

KvHandle<KvObject> KvKeyTable::asynGet(const KvString& key) const {
  return key.empty() ? KvHandle<KvObject>() : KvValueTable::asynGet(keyProbe(key));
}

bool KvKeyTable::remove(const KvString& key) { return !key.empty() && KvValueTable::remove(keyProbe(key)); }

bool KvKeyTable::containsKey(const KvString& key) { return !key.empty() && KvValueTable::containsKey(keyProbe(key)); }

void KvKeyTable::display(KvOutputStream& stream) const {
  stream << getClassName().c_str();
  Iterator entries(*this);
  while (KvKeyTableEntry* entry = entries.next()) {
    stream << "\n " << KvStringBuffer::text(entry->key) << "\t";
    // KvObject has only the two-argument display; the value is shown by it.
    if (entry->value != nullptr) entry->value->display(stream, false);
  }
  stream << '\n';
  stream.flush();
}
