// The untyped half of KvHandle: one counted pointer to a KvObject.
#pragma once

class KvObject;

class KvHandleBase {
public:
  KvHandleBase() = default;
  explicit KvHandleBase(const KvObject* object);
  // `converted` is `source` down-cast with a run-time type test.
  KvHandleBase(const KvObject* source, const KvObject* converted);
  ~KvHandleBase();

  bool isNil() const { return m_pObject == nullptr; }
  KvObject* getObject() const { return m_pObject; }

protected:
  KvHandleBase(const KvHandleBase& other);
  KvHandleBase& operator=(const KvHandleBase&) = delete;

  // The new object is counted before the old one is released, so an object
  // reachable only through the old one survives.
  void assign(const KvObject* object);
  void assign(const KvObject* source, const KvObject* converted);

private:
  KvObject* m_pObject = nullptr;
};
