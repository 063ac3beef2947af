// The value of an attribute line, the text after ":". Subclasses that model
// the value in parts rebuild the text when a part changed.
#pragma once

#include <utility>

#include "KvObject.h"
#include "KvOutputStream.h"
#include "KvSdpText.h"
#include "KvSerializable.h"
#include "KvString.h"

class KvSdpAttribute : public KvObject, public KvSerializable {
public:
  KvSdpAttribute() = default;
  // The text as given, not parsed.
  explicit KvSdpAttribute(const char* value) : m_Value(value) {}
  explicit KvSdpAttribute(KvString value) : m_Value(std::move(value)) {}

  // Reads one white-space-delimited word.
  virtual void parse(KvSdpText::Cursor& text);
  KvString getValue() const;
  void serialize(KvOutputStream& stream) const override;
  // The value text, written without a copy of it.
  virtual void write(KvSdpText::Writer& out) const {
    if (m_Changed) buildValue();
    out << m_Value;
  }

protected:
  void setChangedFlag(bool changed) { m_Changed = changed; }
  // Stores the rebuilt text: a cache of the parts, so also on a const object.
  void setValueText(const char* value) const { m_Value = value; }

private:
  // Rebuilds the value text from the parts.
  virtual void buildValue() const {}

  mutable KvString m_Value;
  bool m_Changed = false;
};
