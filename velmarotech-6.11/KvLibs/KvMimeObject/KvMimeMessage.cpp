/*
 * Fills a message from a stream or a text, either as parts split at the boundary or as one body
 * without a header when there is no boundary.
 */
#include "KvMimeMessage.h"

#include <cstring>
#include <string>

#include "KvByteArray.h"
#include "KvByteArrayInputStream.h"
#include "KvMimeBasicPart.h"
#include "KvStreamTokenizer.h"

KvMimeMessage::KvMimeMessage(KvInputStream& stream, char* boundary) : KvMimeMultiPart(boundary) { parseMsg(stream); }

KvMimeMessage::KvMimeMessage(char* text, char* boundary) : KvMimeMultiPart(boundary) {
  KvHandle<KvByteArray> bytes = KvByteArray::sCreate(static_cast<unsigned>(text != nullptr ? strlen(text) : 0), text);
  KvHandle<KvByteArrayInputStream> stream(new KvByteArrayInputStream(bytes.get(), 0, 0));
  parseMsg(*stream);
}

void KvMimeMessage::parseMsg(KvInputStream& stream) {
  // Leading white space is dropped, and input with nothing else gives no parts.
  if (KvStreamTokenizer::sDiscardWhite(stream) == -1) return;
  if (!getBoundary().empty()) {
    parse(stream, getBoundary().c_str());
    return;
  }
  std::string body;
  for (int c = stream.read(); c != -1; c = stream.read()) body += static_cast<char>(c);
  KvHandle<KvMimeBasicPart> part(new KvMimeBasicPart);
  // Passing the length keeps zero bytes in the body.
  part->setBodyData(body.data(), static_cast<int>(body.size()));
  addPart(part);
}
