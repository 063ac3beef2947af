#include "KvSocketInputStream.h"

#include "KvErrorStream.h"
#include "KvException.h"

int KvSocketInputStream::receiveOrClose(void* buffer, unsigned length) {
  try {
    const int got = m_Socket->receive(buffer, length, 0);
    if (got <= 0) {
      m_State = CLOSED;
      m_Socket->close();
    }
    return got;
  } catch (KvHandle<KvException>& exception) {
    KvOutputStream& debug = KvErrorStream::sGetDefault().getDebugStream(KvException::sDebugToken, 0);
    debug << "catch exception in KvSocketInputStream::read(): " << exception->getExceptionMessage() << '\n';
    debug.flush();
    m_Socket->close();
    m_State = CLOSED;
    throw;
  }
}

unsigned KvSocketInputStream::read(void* buffer, unsigned length, unsigned position) {
  if (m_State == CLOSED) return END;
  auto* bytes = static_cast<unsigned char*>(buffer) + position;
  unsigned delivered = 0;
  if (m_State == HOLDING && length != 0) {
    bytes[0] = m_HeldByte;
    m_State = OPEN;
    delivered = 1;
  }
  if (delivered < length) {
    const int got = receiveOrClose(bytes + delivered, length - delivered);
    if (got > 0) delivered += static_cast<unsigned>(got);
  }
  if (m_State == CLOSED) return delivered == 1 ? 1 : END;
  return delivered;
}

int KvSocketInputStream::read() {
  if (m_State == CLOSED) return -1;
  if (m_State == HOLDING) {
    m_State = OPEN;
    return m_HeldByte;
  }
  unsigned char byte = 0;
  if (receiveOrClose(&byte, 1) <= 0) return -1;
  return byte;
}

unsigned KvSocketInputStream::available() {
  switch (m_State) {
    case OPEN: return m_Socket->available();
    case HOLDING: return m_Socket->available() + 1;
    case CLOSED: break;
  }
  return 0;
}

bool KvSocketInputStream::block() {
  if (m_State == OPEN && available() == 0 && receiveOrClose(&m_HeldByte, 1) == 1) m_State = HOLDING;
  notifyObservers(KvHandle<KvObject>());
  return m_State != CLOSED;
}
