/*
 * Computes, checks and writes the response of Digest authentication. The nonce, URI, method, qop
 * and similar inputs are named entries of one parameter list, filled by a parse, from a challenge
 * or by setters. The response is a digest over the results of generateA1 and generateA2 with the
 * nonce values between them. It is computed on demand from what the list holds at that moment, so
 * every input must be set before serialize or validate is called.
 */
#include "KvSipDigestCredentialsInfo.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "KvByteArrayInputStream.h"
#include "KvException.h"
#include "KvHexEncoding.h"
#include "KvSipDigestScan.h"
#include "MD5.h"

const char KvSipDigestCredentialsInfo::sm_Type[] = "Digest";

namespace {

KvHandle<KvByteArray> md5Of(const std::string& text) {
  unsigned char digest[MD5::MD5_LENGTH];
  // The size is passed along, so zero bytes inside the text are digested too; the session key in
  // generateA1 relies on this.
  MD5().digest(text.data(), static_cast<unsigned>(text.size()), digest);
  return KvByteArray::sCreate(MD5::MD5_LENGTH, digest);
}

std::string hexOf(const KvHandle<KvByteArray>& digest) { return std::string(KvHexEncoding::toHex(digest).c_str()); }

// An empty KvString can return null from c_str(), and a std::string must not be built from null.
std::string textOf(const KvString& text) { return text.empty() ? std::string() : std::string(text.c_str(), text.length()); }

// An absent algorithm is MD5; "MD5-sess" passes too.
void checkAlgorithmName(const KvString& algorithm) {
  if (!algorithm.empty() && std::strncmp(algorithm.c_str(), "MD5", 3) != 0) {
    KvException::sThrow("Unsupported Algorithm !!!");
  }
}

void writeQuoted(KvOutputStream& stream, const char* name, const KvString& value) {
  stream << name << "=\"" << value.c_str() << "\"";
}

}  // namespace

KvSipDigestCredentialsInfo::KvSipDigestCredentialsInfo() : m_Parameters(new KvParameters) {}

KvSipDigestCredentialsInfo::KvSipDigestCredentialsInfo(KvHandle<KvSipDigestChallengeInfo> challenge, const char* username,
                                                       const char* password)
    : KvSipDigestCredentialsInfo() {
  setProperty("realm", challenge->getRealm());
  setProperty("nonce", challenge->getNonce());
  const KvString algorithm = challenge->getAlgorithm();
  checkAlgorithmName(algorithm);
  setProperty("algorithm", algorithm);
  setProperty("opaque", challenge->getOpaque());
  // The offered options get a name of their own because "qop" holds the one choice that setQop
  // makes. Until that choice the digest uses the form without qop.
  setProperty("qopoptions", challenge->getQopOptions());
  setUsername(username);
  setPassword(password);
}

KvHandle<KvSipDigestCredentialsInfo> KvSipDigestCredentialsInfo::sCreateFrom(KvHandle<KvByteArray> text) {
  KvHandle<KvSipDigestCredentialsInfo> credentials(new KvSipDigestCredentialsInfo());
  KvHandle<KvInputStream> stream(new KvByteArrayInputStream(text.get(), 0, 0));
  credentials->parse(*stream);
  return credentials;
}

// Parsed credentials keep the peer's own "response" entry, which validate compares with and
// responseToWrite returns unchanged.
void KvSipDigestCredentialsInfo::parse(KvInputStream& stream) {
  kvSipScanDigestParameters(stream, *m_Parameters, KvSipLastDigestName::LowerCase);
}

void KvSipDigestCredentialsInfo::setDigestURI(KvHandle<KvURI> uri) { setProperty("uri", uri->getString()); }

// Stores qop, cnonce and nonce count together. If qop is null, empty or not found in the
// challenge's options, nothing is changed and the digest keeps its form without them.
void KvSipDigestCredentialsInfo::setQop(const char* qop, const char* cnonce, int nonceCount) {
  if (qop == nullptr || *qop == '\0' || getProperty("qopoptions").indexOf(qop) < 0) return;
  char count[16];
  // Eight hex digits with leading zeros, the same text in the digest and in the header: a count of
  // 10 gives "0000000a".
  std::snprintf(count, sizeof count, "%08x", static_cast<unsigned>(nonceCount));
  setProperty("qop", qop);
  setProperty("cnonce", cnonce);
  setProperty("nc", count);
}

// Keeps only a digest of the body. generateA2 reads it when qop is "auth-int", so in that case the
// body must be set before the response is computed.
void KvSipDigestCredentialsInfo::setEntityBody(const char* body) {
  checkAlgorithm();
  const bool empty = body == nullptr || *body == '\0';
  // The temporary hex string lives until the end of the full expression, so its c_str() stays
  // valid during the call.
  setProperty("entity-body", empty ? "" : hexOf(md5Of(body)).c_str());
}

void KvSipDigestCredentialsInfo::checkAlgorithm() const { checkAlgorithmName(getProperty("algorithm")); }

// Digests "user:realm:password". For "MD5-sess" that result is digested again with the nonce and
// cnonce, so both must be set by then.
KvHandle<KvByteArray> KvSipDigestCredentialsInfo::generateA1() const {
  checkAlgorithm();
  KvHandle<KvByteArray> secret =
      md5Of(textOf(getUsername()) + ":" + textOf(getRealm()) + ":" + textOf(getPassword()));
  if (!(getProperty("algorithm") == "MD5-sess")) return secret;
  // The session key digests the raw bytes of the first digest, zero bytes
  // included.
  std::string session(reinterpret_cast<const char*>(secret->getBytes()), MD5::MD5_LENGTH);
  session += ":" + textOf(getNonce()) + ":" + textOf(getProperty("cnonce"));
  return md5Of(session);
}

// Digests "method:uri", with the body's digest as a third part for "auth-int". The method is read
// from the parameter list like the rest, so it must be stored there first.
KvHandle<KvByteArray> KvSipDigestCredentialsInfo::generateA2() const {
  checkAlgorithm();
  std::string text = textOf(getProperty("method")) + ":" + textOf(getProperty("uri"));
  if (getProperty("qop") == "auth-int") text += ":" + textOf(getProperty("entity-body"));
  return md5Of(text);
}

// With qop "auth" the digested text is A1:nonce:nc:cnonce:auth:A2; without a qop it is
// A1:nonce:A2.
KvHandle<KvByteArray> KvSipDigestCredentialsInfo::getRequestDigest() const {
  checkAlgorithm();
  // A1 and A2 go in as hex text here, unlike the raw bytes that generateA1 uses for its session
  // key.
  std::string text = hexOf(generateA1()) + ":" + textOf(getNonce()) + ":";
  const std::string qop = textOf(getProperty("qop"));
  if (qop == "auth" || qop == "auth-int") {
    text += textOf(getProperty("nc")) + ":" + textOf(getProperty("cnonce")) + ":" + qop + ":";
  }
  text += hexOf(generateA2());
  return md5Of(text);
}

// Replaces the stored user name, password and realm with the caller's and keeps them afterwards.
// The other inputs, such as nonce and uri, stay as they were parsed. A missing response is empty
// and never equals the 32 hex digits computed here, so it gives false; an unsupported algorithm
// throws instead.
bool KvSipDigestCredentialsInfo::validate(const char* username, const char* password, const char* realm) {
  setUsername(username);
  setPassword(password);
  setProperty("realm", realm);
  const KvString expected = KvHexEncoding::toHex(getRequestDigest());
  return getProperty("response") == expected;
}

// A response already in the list is returned as it is, even if other parameters have changed
// since; only without one is it computed.
KvString KvSipDigestCredentialsInfo::responseToWrite() const {
  const KvString parsed = getProperty("response");
  if (!parsed.empty()) return parsed;
  try {
    return KvHexEncoding::toHex(getRequestDigest());
  } catch (KvHandle<KvException>&) {
    // An exception from the digest, as for an unsupported algorithm, leaves the response empty
    // instead of stopping the serialization.
    return {};
  }
}

// Writes the parameters in a fixed order. The first five are written even when empty, algorithm
// and opaque only when they have a value.
void KvSipDigestCredentialsInfo::serialize(KvOutputStream& stream) const {
  writeQuoted(stream, "username", getUsername());
  writeQuoted(stream << ",", "realm", getRealm());
  writeQuoted(stream << ",", "nonce", getNonce());
  writeQuoted(stream << ",", "response", responseToWrite());
  writeQuoted(stream << ",", "uri", getProperty("uri"));
  const KvString algorithm = getProperty("algorithm");
  if (!algorithm.empty()) stream << ",algorithm=" << algorithm.c_str();
  const KvString opaque = getProperty("opaque");
  if (!opaque.empty()) writeQuoted(stream << ",", "opaque", opaque);
  const KvString qop = getProperty("qop");
  // The nonce count and cnonce enter the digest only together with a qop, so without one all three
  // are left out.
  if (qop.empty()) return;
  writeQuoted(stream << ",", "qop", qop);
  stream << ",nc=" << getProperty("nc").c_str();
  writeQuoted(stream << ",", "cnonce", getProperty("cnonce"));
}
