// Writing stack objects onto standard streams for log lines: a SIP message
// with single line feeds, byte arrays, and stack exceptions. Nil writes
// nothing.
#pragma once

#include <ostream>

#include "KvByteArray.h"
#include "KvException.h"
#include "KvHandle.h"
#include "KvSipMessage.h"

std::ostream& operator<<(std::ostream& stream, const KvHandle<KvByteArray>& bytes);
std::ostream& operator<<(std::ostream& stream, const KvHandle<KvSipMessage>& message);
std::ostream& operator<<(std::ostream& stream, const KvHandle<KvException>& exception);
