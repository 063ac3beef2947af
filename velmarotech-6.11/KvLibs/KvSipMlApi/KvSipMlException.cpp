/*
 * Builds and throws the layer's exceptions as KvHandle<KvException>, the exact type the catch
 * clauses name, and prints one as a banner, the base object's display and the message.
 */
#include "KvSipMlException.h"

#include "KvOutputStream.h"

const char* const KvSipMlException::sDebugToken = "KvSipMlException";

void KvSipMlException::display(KvOutputStream& stream) const {
  stream << "!! KvSipMlException !!\n";
  KvObject::display(stream, false);
  stream << '\n' << getMessageText();
}

void KvSipMlException::sThrow(KvSipMlException* exception) { throw KvHandle<KvException>(exception); }

void KvSipMlException::sThrow(const char* message, const char*, const char*) {
  sThrow(new KvSipMlException(message != nullptr ? message : "Unknown Exception"));
}
