/*
 * Turns a remote SDP body into a list of media streams and writes a local SDP body from such a
 * list. On the way in, sCreateSession parses the text, settles one remote address and lets
 * streamOf convert each media description. On the way out, getBody and getBodyLength both go
 * through refresh, which has setLocalBody rebuild the cached text only while it is marked out of
 * date. The time and local address come from two function pointers that all sessions share.
 */
#include "KvMediaSession.h"

#include <cstring>
#include <ctime>
#include <iterator>
#include <string>

#include "KvSdpMsg.h"
#include "KvSdpParseError.h"
#include "KvSdpRtpAttribute.h"
#include "KvSdpText.h"

namespace {

constexpr int kLookupTimeoutMs = 250;
// The index is the KvMediaStream::Type value in both directions, as mediaTypeOf casts an index to
// a type and setLocalBody looks a word up by type. The order must therefore follow the enum:
// "video" at index 1 is VIDEO = 1.
const char* const kMediaTypes[] = {"audio", "video", "text", "image", "application"};

uint64_t clockSeconds() { return static_cast<uint64_t>(time(nullptr)); }
KvInetAddress lookedUpLocalHost() { return KvInetAddress::sGetLocalHost(kLookupTimeoutMs); }

// A new source affects only bodies built afterwards; a cached body keeps its old time and address.
KvMediaSession::SecondsSource secondsSource = clockSeconds;
KvMediaSession::AddressSource addressSource = lookedUpLocalHost;

// The stream type of a media type word; false for another word.
bool mediaTypeOf(const char* word, KvMediaStream::Type& type) {
  for (unsigned i = 0; i < std::size(kMediaTypes); ++i) {
    // The comparison is case-sensitive, and a null word matches nothing. On failure the caller's
    // type is left untouched.
    if (word != nullptr && strcmp(word, kMediaTypes[i]) == 0) {
      type = static_cast<KvMediaStream::Type>(i);
      return true;
    }
  }
  return false;
}

// The session-level "c=" address, else the "o=" address.
KvString remoteAddressText(const KvSdpMsg& msg) {
  KvHandle<KvSdpConnectionField> connection = msg.getConnectionField();
  // A field that is present but has no address counts as missing, so the origin field still gets
  // its turn.
  if (!connection.isNil() && connection->getAddress() != nullptr) return connection->getAddress();
  KvHandle<KvSdpOriginField> origin = msg.getOriginField();
  if (!origin.isNil() && origin->getAddress() != nullptr) return origin->getAddress();
  KvSdpParseError::sThrow("Invalid SDP Message, both Connection field  and Origin Field are missing\n");
}

// Nil for a media type outside kMediaTypes. Codecs come in two passes, first bare numbers from the
// format list, then names from the rtpmap attributes. As addCodec moves a repeated number to the
// end, formats "0 8 101" with an rtpmap for 8 alone give the order 0, 101, 8.
KvHandle<KvMediaStream> streamOf(const KvSdpMediaDescription& description, KvInetAddress address) {
  KvHandle<KvSdpMediaField> media = description.getMediaField();
  KvMediaStream::Type type = KvMediaStream::AUDIO;
  if (!mediaTypeOf(media->getMediaType(), type)) return KvHandle<KvMediaStream>();
  KvHandle<KvMediaStream> stream(new KvMediaStream(type, media->getPort(), address));
  KvString list = media->getMediaFormats();
  for (const char* p = list.c_str(); p != nullptr && *p != '\0';) {
    while (*p == ' ') ++p;
    // Trailing blanks end here; without this test they would add one more codec from an empty
    // text.
    if (*p == '\0') break;
    stream->addCodec(KvCodecDescription(KvSdpText::leadingNumber(p), nullptr));
    while (*p != '\0' && *p != ' ') ++p;
  }
  for (KvHandle<KvSdpField> f = description.getField("a"); !f.isNil(); f = f->getNext()) {
    KvHandle<KvSdpAttributeField> attribute(f);
    // The cast gives null for attributes that were not read as rtpmap, and these are skipped. The
    // field keeps its value object alive while the plain pointer is used.
    auto* rtp = dynamic_cast<KvSdpRtpAttribute*>(attribute->getAttribute().get());
    if (rtp != nullptr) stream->addCodec(KvCodecDescription(rtp->getPayloadType(), rtp->getEncodingName()));
  }
  return stream;
}

}  // namespace

KvMediaSession::KvMediaSession(KvHandle<KvMediaStream> stream) { m_Streams.push_back(stream); }

// Only this marks the body out of date again after it has been built.
void KvMediaSession::addStream(KvHandle<KvMediaStream> stream) {
  m_Streams.push_back(stream);
  m_BodyOutOfDate = true;
}

void KvMediaSession::refresh() {
  if (!m_BodyOutOfDate) return;
  // The flag is cleared after the build, so a build that throws is tried again on the next call.
  setLocalBody();
  m_BodyOutOfDate = false;
}

// The pointer leads into m_Body, so fetch it again after adding a stream.
void* KvMediaSession::getBody() {
  refresh();
  return const_cast<char*>(m_Body.c_str());
}

unsigned KvMediaSession::getBodyLength() {
  refresh();
  return m_BodyLength;
}

// Each argument is handled on its own: a null for one restores its default without touching the
// other.
void KvMediaSession::sSetLocalSources(SecondsSource seconds, AddressSource address) {
  secondsSource = seconds != nullptr ? seconds : clockSeconds;
  addressSource = address != nullptr ? address : lookedUpLocalHost;
}

void KvMediaSession::setLocalBody() {
  // One reading serves the whole body: a source returning 1000 gives "o=user 1000 1000" and
  // "t=1000 0".
  const std::string now = std::to_string(secondsSource());
  // One look-up per body: the default source asks the resolver.
  const KvInetAddress localAddress = addressSource();
  const std::string local = localAddress.getHostAddress();
  std::string body = "v=0\r\no=user " + now + " " + now + " IN IP4 " + local + "\r\ns=SDP Media Session\r\ne=user@" +
                     local + "\r\nt=" + now + " 0\r\nc=IN IP4 " + local + "\r\n";
  if (m_Streams.empty()) KvSdpParseError::sThrow("No Media Streams to create Media Descriptions from");
  for (const KvHandle<KvMediaStream>& stream : m_Streams) {
    // An audio stream on port 5004 with codecs 0 and 8 becomes "m=audio 5004 RTP/AVP 0 8".
    body += std::string("m=") + kMediaTypes[stream->getType()] + " " + std::to_string(stream->getPortNo()) +
            " RTP/AVP";
    for (const KvCodecDescription& codec : stream->getCodecs()) body += " " + std::to_string(codec.getCodecNo());
    body += "\r\n";
    const KvInetAddress address = stream->getInetAddress();
    // A stream gets its own "c=" line only when its address is set and differs from the session's;
    // otherwise the session-level line stands for it.
    if (address.getAddress() != 0 && address != localAddress) {
      body += std::string("c=IN IP4 ") + address.getHostAddress() + "\r\n";
    }
    for (const KvCodecDescription& codec : stream->getCodecs()) {
      if (codec.getCodecName() == nullptr) continue;
      body += "a=rtpmap:" + std::to_string(codec.getCodecNo()) + " " + codec.getCodecName() + "/8000\r\n";
    }
  }
  // The members change only once the text is complete, so an exception earlier on leaves the
  // previous body and length in place.
  m_Body = body.c_str();
  m_BodyLength = m_Body.length();
}

KvHandle<KvMediaSession> KvMediaSession::sCreateSession(void* body, unsigned length) {
  if (body == nullptr || length == 0) return KvHandle<KvMediaSession>();
  const char* text = static_cast<const char*>(body);
  KvSdpText::Cursor read(text, text + length);
  KvSdpMsg msg;
  msg.parse(read);
  // Resolved once, before the loop, for all streams. A body with neither address throws here even
  // if it describes no media.
  const KvInetAddress address(remoteAddressText(msg), kLookupTimeoutMs);
  KvHandle<KvMediaSession> session;
  for (KvHandle<KvSdpMediaDescription> d = msg.getMediaDescription(); !d.isNil(); d = d->getNext()) {
    KvHandle<KvMediaStream> made = streamOf(*d, address);
    if (made.isNil()) continue;  // a media type without a stream type
    // The constructor needs a stream, so the session is made with the first usable one and stays
    // nil if there is none.
    if (session.isNil()) {
      session = new KvMediaSession(made);
    } else {
      session->addStream(made);
    }
  }
  return session;
}
