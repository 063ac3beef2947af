/*
 * Wraps exceptions in a counted handle before throwing them, and prints them as a heading, the
 * KvObject description and then the message.
 */
#include "KvException.h"

#include "KvOutputStream.h"

const char* const KvException::sDebugToken = "KvException";
const char* const KvException::sUnhandledMessage = "\n\n!!! Unhandled Exception Intercepted !!!\n\n";

KvException::KvException(const char* message) : m_Message(message) {}

const char* KvException::getExceptionMessage() const { return m_Message.empty() ? nullptr : m_Message.c_str(); }

void KvException::display(KvOutputStream& stream) const {
  stream << "!! Exception !!" << '\n';
  stream.flush();
  KvObject::display(stream, false);
  stream << '\n';
  stream.flush();
  stream << m_Message;
}

// The thrown handle holds a count, so the object lives until the last handle on it goes.
void KvException::sThrow(KvException* exception) { throw KvHandle<KvException>(exception); }

void KvException::sThrow(const char* message) {
  sThrow(new KvException(message != nullptr ? message : "Unknown Exception"));
}
