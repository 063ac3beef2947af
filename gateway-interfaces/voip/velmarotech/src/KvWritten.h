// The text of a stack object (an SDP body, a SIP message) as the stack
// writes it, as far as it can: a field read incomplete (a c= line without
// address) stops the writing instead of throwing.
#pragma once

#include <string>

#include "KvByteArrayOutputStream.h"
#include "KvException.h"
#include "KvHandle.h"

namespace Quorvel {

template <class Message>
std::string kvWritten(const Message& msg) {
  KvHandle<KvByteArrayOutputStream> out(new KvByteArrayOutputStream(0));
  try {
    msg.serialize(*out);
  } catch (KvHandle<KvException>&) {
  }
  const KvHandle<KvByteArray> bytes = out->toByteArray();
  return bytes.isNil() ? std::string()
                       : std::string(reinterpret_cast<const char*>(bytes->getBytes()), bytes->length());
}

}  // namespace Quorvel
