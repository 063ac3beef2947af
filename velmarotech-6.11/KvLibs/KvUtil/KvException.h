// The SIP stack's exception: always thrown as a KvHandle<KvException>, never
// as the object itself. Catch sites catch the handle and tell the classes
// apart by a checked down-cast of the held object.
#pragma once

#include "KvHandle.h"
#include "KvObject.h"
#include "KvString.h"

class KvException : public KvObject {
public:
  KvException() = default;
  explicit KvException(const char* message);

  // The message, or null when it is empty.
  const char* getExceptionMessage() const;
  // The message, or "" when it is empty: for log lines.
  const char* getMessageText() const { return m_Message.empty() ? "" : m_Message.c_str(); }
  using KvObject::display;
  virtual void display(KvOutputStream& stream) const;

  [[noreturn]] static void sThrow(KvException* exception);
  // A null message throws "Unknown Exception".
  [[noreturn]] static void sThrow(const char* message);

  static const char* const sDebugToken;
  static const char* const sUnhandledMessage;

private:
  KvString m_Message;
};
