#include "KvBufferedInputStream.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "KvErrorStream.h"
#include "KvException.h"
#include "KvSocketInputStream.h"

namespace {

constexpr unsigned char CR = '\r';
constexpr unsigned char LF = '\n';

// The last three bytes before the current one of a scan.
struct Behind {
  unsigned char one = 0, two = 0, three = 0;

  void push(unsigned char byte) {
    three = two;
    two = one;
    one = byte;
  }
  // A line feed here ends the header block.
  bool endsHeaders() const { return one == LF || (three == CR && two == LF && one == CR); }
};

bool isSpace(unsigned char byte) { return byte == ' ' || byte == '\t' || byte == CR || byte == LF; }

}  // namespace

KvBufferedInputStream::KvBufferedInputStream(KvInputStream* source, unsigned size) : m_Source(source) {
  if (size != 0) m_Buffer = KvByteArray::sCreate(size, nullptr);
}

int KvBufferedInputStream::readIntoBuffer(unsigned minimum) {
  if (m_Position != 0) {
    if (m_MarkLimit != 0 && m_Position - m_MarkPosition > m_MarkLimit) m_MarkLimit = 0;
    const unsigned keep = m_MarkLimit != 0 ? m_MarkPosition : m_Position;
    if (keep == m_Count || keep > MIN_REFILL) {
      unsigned char* bytes = m_Buffer->getBytes();
      std::memmove(bytes, bytes + keep, m_Count - keep);
      m_Position -= keep;
      m_Count -= keep;
      m_MarkPosition = m_MarkLimit != 0 ? m_MarkPosition - keep : 0;
    }
  }
  const unsigned want = std::max(minimum, MIN_REFILL);
  const unsigned length = getBufferLength();
  const unsigned room = !m_Buffer.isNil() && m_Buffer->getRefCount() <= 1 ? length - m_Count : 0;
  if (room < want) {
    const unsigned grown = m_Buffer.isNil() ? want : length + std::max(std::min(length / 16, MAX_GROWTH), want);
    KvHandle<KvByteArray> larger = KvByteArray::sCreate(grown, nullptr);
    if (m_Count != 0) larger->copy(0, m_Buffer.get(), m_Count, 0);
    m_Buffer = larger;
  }
  const unsigned got = m_Source->read(m_Buffer->getBytes(), std::min(want, getBufferLength() - m_Count), m_Count);
  if (got == END) return -1;
  m_Count += got;
  return static_cast<int>(got);
}

int KvBufferedInputStream::read() {
  if (m_Position >= m_Count && (readIntoBuffer(0) == -1 || m_Position >= m_Count)) return -1;
  return m_Buffer->getBytes()[m_Position++];
}

unsigned KvBufferedInputStream::read(void* buffer, unsigned count, unsigned offset) {
  if (m_Position >= m_Count && readIntoBuffer(count) == -1) return END;
  if (m_Count - m_Position < count) readIntoBuffer(count - (m_Count - m_Position));
  const unsigned taken = std::min(count, m_Count - m_Position);
  std::memcpy(static_cast<unsigned char*>(buffer) + offset, m_Buffer->getBytes() + m_Position, taken);
  m_Position += taken;
  return taken;
}

unsigned KvBufferedInputStream::skip(unsigned count) {
  const unsigned buffered = m_Count - m_Position;
  if (buffered >= count) {
    m_Position += count;
    return count;
  }
  m_Position = m_Count;
  return buffered + m_Source->skip(count - buffered);
}

void KvBufferedInputStream::mark(unsigned limit) {
  m_MarkPosition = m_Position;
  m_MarkLimit = limit;
}

void KvBufferedInputStream::reset() {
  if (m_MarkLimit == 0) KvException::sThrow("mark limit exceeded");
  m_Position = m_MarkPosition;
  m_MarkLimit = 0;
}

void KvBufferedInputStream::refuse() {
  KvException::sThrow("SIP message larger than 65536 bytes refused");
}

bool KvBufferedInputStream::namesContentLength(unsigned last) const {
  const unsigned char* bytes = m_Buffer->getBytes();
  const unsigned char name = bytes[last];
  if (last - m_Position >= 2 && (name == 'l' || name == 'L') && bytes[last - 1] == LF) return true;
  return last - m_Position >= 14 &&
         strncasecmp(reinterpret_cast<const char*>(bytes + last - 14), "\nContent-Length", 15) == 0;
}

bool KvBufferedInputStream::isReadComplete() {
  m_bLengthKnown = false;
  m_ContentLength = 0;
  m_BodyStart = 0;
  if (m_Buffer.isNil()) return false;
  const unsigned char* bytes = m_Buffer->getBytes();
  Behind behind;
  for (unsigned at = m_Position; at < m_Count; ++at) {
    if (at - m_Position >= MAX_MESSAGE) refuse();
    const unsigned char byte = bytes[at];
    if (byte == LF && behind.endsHeaders()) {
      m_BodyStart = at + 1;
      if (m_BodyStart - m_Position + m_ContentLength > MAX_MESSAGE) refuse();
      return m_Count - m_BodyStart >= m_ContentLength;
    }
    if (byte == ':' && !m_bLengthKnown) {
      unsigned last = at;
      while (last > m_Position && (bytes[last - 1] == ' ' || bytes[last - 1] == '\t')) --last;
      if (last > m_Position && namesContentLength(last - 1)) {
        m_bLengthKnown = true;
        unsigned digit = at + 1;
        while (digit < m_Count && isSpace(bytes[digit])) ++digit;
        for (; digit < m_Count && bytes[digit] >= '0' && bytes[digit] <= '9'; ++digit) {
          m_ContentLength = m_ContentLength * 10 + (bytes[digit] - '0');
          if (m_ContentLength > MAX_MESSAGE) refuse();
        }
        if (digit >= m_Count) return false;
        // The blank line is looked for from the first byte after the number.
        behind = Behind();
        at = digit - 1;
        continue;
      }
    }
    behind.push(byte);
  }
  return false;
}

KvHandle<KvDatagramPacket> KvBufferedInputStream::getPacket() {
  const unsigned end = m_bLengthKnown ? m_BodyStart + m_ContentLength : m_BodyStart;
  const unsigned length = end - m_Position;
  KvHandle<KvByteArray> message = KvByteArray::sCreate(length, m_Buffer->getBytes() + m_Position);
  KvErrorStream& errors = KvErrorStream::sGetDefault();
  if (errors.checkDebugLevel(7)) {
    errors.synchronize();
    errors << "\n Begin #################################\n";
    message->display(errors);
    errors << " ################################# end\n";
    errors.release();
  }
  KvInetAddress remote;
  KvInetAddress local;
  unsigned remotePort = 0;
  unsigned localPort = 0;
  if (auto* socketStream = dynamic_cast<KvSocketInputStream*>(m_Source.get())) {
    KvHandle<KvClientSocket> socket = socketStream->getSocket();
    remote = socket->getRemoteAddress();
    remotePort = socket->getRemotePort();
    local = socket->getLocalAddress();
    localPort = socket->getLocalPort();
  }
  m_Position = end;
  m_bLengthKnown = false;
  m_ContentLength = 0;
  m_BodyStart = 0;
  return new KvDatagramPacket(message.get(), 0, length, remote, remotePort, local, localPort);
}

bool KvBufferedInputStream::block() {
  if (readIntoBuffer(0) <= 0) {
    notifyObservers(KvHandle<KvObject>());
    return false;
  }
  try {
    while (isReadComplete()) notifyObservers(getPacket());
  } catch (KvHandle<KvException>& refused) {
    notifyObservers(refused);
    return false;
  }
  return true;
}

void KvBufferedInputStream::onNotification(KvHandle<KvObservable>, KvHandle<KvObject>) {
  if (m_Source->available() != 0) readIntoBuffer(0);
  notifyObservers(KvHandle<KvObject>());
}
