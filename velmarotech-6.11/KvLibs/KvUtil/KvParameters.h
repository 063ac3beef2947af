// The ";"-separated name=value parameters of headers and URIs. Names match
// without ASCII case; the newest item comes first, so a parsed list is
// written back in the reverse order of its text.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "KvConstString.h"
#include "KvObject.h"
#include "KvRecursiveLock.h"
#include "KvString.h"

class KvInputStream;
class KvOutputStream;
class ParIterator;

class KvParameters : public KvObject {
public:
  struct Item {
    Item(const char* name, unsigned nameLength, const char* value, unsigned valueLength)
        : m_Name(name, nameLength, KvConstString::Untraced{}),
          m_Value(value, valueLength, KvConstString::Untraced{}) {}

    KvConstString m_Name;
    KvConstString m_Value;  // empty for a parameter without value
  };

  KvParameters() : m_Separator(";") {}
  // A null separator means no separator bytes.
  KvParameters(const char* text, const char* separator);
  KvParameters(const KvParameters& other);
  ~KvParameters() override;

  KvObject* clone() const override { return new KvParameters(*this); }

  // Adds the parameters found, up to a comma or a line end that is not
  // folded, to those present. Not locked: parse a list before sharing it.
  void parse(KvInputStream& stream);
  void parse(const char* text);
  // The first length bytes of text.
  void parse(const char* text, unsigned length);

  void setValue(const char* name, const char* value);
  void removeValue(const char* name);
  // The same for each name, under one lock.
  void removeValues(std::initializer_list<const char*> names);
  bool isPresent(const char* name) const;
  // Empty when absent or without value.
  KvString getValue(const char* name) const;
  KvString getString() const;
  void serialize(KvOutputStream& stream) const;

  void clear();
  bool empty() const { return m_Count == 0; }
  unsigned size() const { return m_Count; }
  void setSeparator(const char* separator) { m_Separator = separator != nullptr ? separator : ""; }
  void lock() const { m_Lock.lock(); }
  void unlock() const { m_Lock.unlock(); }

private:
  friend class ParIterator;
  friend class KvParametersParser;

  KvParameters& operator=(const KvParameters&) = delete;

  // Most lists hold a few items: those live in the list itself.
  static constexpr unsigned kInline = 3;

  void addFront(const char* name, const char* value);
  void addFront(const char* name, unsigned nameLength, const char* value, unsigned valueLength);
  // The item named so without case; null when there is none.
  Item* mFind(std::string_view name) const;
  // The first item named so without case.
  void mRemove(std::string_view trimmedName);
  void mClear();
  void mCopyItems(const KvParameters& other);
  // The newest item is the last; the array is m_Inline or from the heap.
  Item* items() const { return m_pItems; }
  void mGrow();
  void mFreeStorage();

  Item* m_pItems = reinterpret_cast<Item*>(m_Inline);
  mutable KvRecursiveLock m_Lock;
  unsigned m_Count = 0;
  unsigned m_Capacity = kInline;
  alignas(Item) unsigned char m_Inline[kInline * sizeof(Item)];
  // Short: held without an allocation.
  std::string m_Separator;
};

class ParIterator {
public:
  // Newest first: from the array's end.
  explicit ParIterator(const KvParameters* parameters)
      : m_pItems(parameters->items()), m_Left(parameters->m_Count) {}

  explicit operator bool() const { return m_Left != 0; }
  ParIterator& next() {
    if (m_Left != 0) --m_Left;
    return *this;
  }
  // The current item's texts ("" when empty); null at the end.
  const char* key() const { return text(m_Left != 0 ? &current().m_Name : nullptr); }
  const char* value() const { return text(m_Left != 0 ? &current().m_Value : nullptr); }

private:
  static const char* text(const KvConstString* part) {
    if (part == nullptr) return nullptr;
    return part->c_str() != nullptr ? part->c_str() : "";
  }

  const KvParameters::Item& current() const { return m_pItems[m_Left - 1]; }

  const KvParameters::Item* m_pItems;
  unsigned m_Left;
};
