// The input stream on every TCP connection of the stack: a growing read
// buffer in front of a source, with mark and reset, that cuts the byte
// stream into whole SIP messages by the blank line and Content-Length and
// hands each out as a KvDatagramPacket.
//
// A message whose header block, or header block and body, is larger than
// MAX_MESSAGE is refused with a stack exception: the connection carrying
// it is to be closed. A message without Content-Length ends at its blank
// line (a stream must carry Content-Length).
#pragma once

#include "KvByteArray.h"
#include "KvDatagramPacket.h"
#include "KvInputStream.h"

class KvBufferedInputStream : public KvInputStream {
public:
  static constexpr unsigned MAX_MESSAGE = 65536;
  static constexpr unsigned MIN_REFILL = 8192;
  static constexpr unsigned MAX_GROWTH = 49152;

  // size 0: no buffer until the first refill.
  KvBufferedInputStream(KvInputStream* source, unsigned size);

  // One refill; what the source delivered, 0, or -1 at its end.
  int readIntoBuffer(unsigned minimum);

  using KvInputStream::read;
  int read() override;
  unsigned read(void* buffer, unsigned count, unsigned offset) override;
  unsigned skip(unsigned count) override;
  unsigned available() override { return m_Count - m_Position; }
  bool markSupported() override { return true; }
  void mark(unsigned limit) override;
  // Once per mark; throws "mark limit exceeded" without an active mark.
  void reset() override;

  KvHandle<KvInputStream> getInputStream() const { return m_Source; }
  unsigned char* getBuffer() { return m_Buffer.isNil() ? nullptr : m_Buffer->getBytes(); }
  unsigned getBufferLength() const { return m_Buffer.isNil() ? 0 : m_Buffer->length(); }

  // Whether the unread bytes hold a whole message; throws when the message
  // passes MAX_MESSAGE.
  bool isReadComplete();
  // The message isReadComplete found, with the ends of the source's socket
  // (zero ends for other sources).
  KvHandle<KvDatagramPacket> getPacket();

  // Refills once and notifies the observers with each whole message; at the
  // end of the source, or for a refused message, notifies them once more
  // (with nothing, or the exception) and returns false.
  bool block() override;
  void onNotification(KvHandle<KvObservable> source, KvHandle<KvObject> data) override;

private:
  // The Content-Length name ends at `last` (just before the colon).
  bool namesContentLength(unsigned last) const;
  [[noreturn]] static void refuse();

  KvHandle<KvByteArray> m_Buffer;
  unsigned m_Position = 0;
  unsigned m_Count = 0;
  unsigned m_MarkPosition = 0;
  unsigned m_MarkLimit = 0;
  KvHandle<KvInputStream> m_Source;
  unsigned m_BodyStart = 0;
  unsigned m_ContentLength = 0;
  bool m_bLengthKnown = false;
};
