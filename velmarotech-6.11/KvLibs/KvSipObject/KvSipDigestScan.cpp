/*
 * Reads name=value pairs from a stream into a parameter list one character at a time, and splits a
 * header value into scheme and parameter text. One scanner serves one call: step() gathers names
 * and values in a shared buffer and stores a pair at the comma or line feed that ends it, while
 * run() stores a pair still open when the input ends. With realm="a, b", nonce=x the quoted comma
 * stays in the value, so realm is stored at the second comma and nonce at the end of input.
 */
#include "KvSipDigestScan.h"

#include <string>

#include "KvException.h"
#include "KvSipText.h"
#include "KvStreamTokenizer.h"

namespace {

constexpr unsigned kDigestScanLimit = 1024;

// A pair is stored only with a value: empty quotes add nothing.
void storeDigestPair(KvParameters& parameters, const std::string& name, const std::string& value) {
  const std::string trimmedValue = kvSipTrimmed(value);
  if (!trimmedValue.empty()) parameters.setValue(name.c_str(), trimmedValue.c_str());
}

class DigestScanner {
public:
  DigestScanner(KvParameters& parameters, KvSipLastDigestName lastName)
      : m_Parameters(parameters), m_LastName(lastName) {
    m_Collected.reserve(kDigestScanLimit);
  }

  void run(KvInputStream& stream) {
    for (int c = stream.read(); c != -1; c = stream.read()) {
      if (!step(c)) return;
    }
    // A name is still pending here only when the input ended inside a pair, so names ended by a
    // comma or line feed keep their case under either setting.
    if (!m_bNamePending) return;
    std::string name = m_PendingName;
    if (m_LastName == KvSipLastDigestName::LowerCase) {
      for (char& letter : name) letter = static_cast<char>(letter >= 'A' && letter <= 'Z' ? letter - 'A' + 'a' : letter);
    }
    storeDigestPair(m_Parameters, name, token());
  }

private:
  // False when the scan is over.
  bool step(int c) {
    if (c == '"') {
      m_bInQuotes = !m_bInQuotes;
      return true;
    }
    // The first equals sign ends the name; later ones are collected, so nonce=ab== gives the value
    // ab==.
    if (c == '=' && !m_bNamePending) {
      m_PendingName = kvSipTrimmed(token());
      m_bNamePending = true;
      m_TokenStart = m_Collected.size();
      m_LastSeparator = '=';
      return true;
    }
    const bool endOfLine = c == '\n';
    if (endOfLine) m_bEndOfLine = true;
    if (c == ',' || endOfLine) {
      if (m_bInQuotes || m_LastSeparator != '=') {
        collect(c);
        return true;
      }
      storeDigestPair(m_Parameters, m_PendingName, token());
      m_bNamePending = false;
      m_TokenStart = m_Collected.size();
      m_LastSeparator = ',';
      return !m_bEndOfLine;
    }
    if (c != ' ' || m_bInQuotes) collect(c);
    return true;
  }

  void collect(int c) {
    if (m_Collected.size() == kDigestScanLimit) KvException::sThrow("Buffer overflew !!!");
    m_Collected.push_back(static_cast<char>(c));
  }

  std::string token() const { return m_Collected.substr(m_TokenStart); }

  KvParameters& m_Parameters;
  const KvSipLastDigestName m_LastName;
  // Names and values lie here end to end, and the current token runs from m_TokenStart to the end,
  // so that offset must move at each separator.
  std::string m_Collected;
  std::size_t m_TokenStart = 0;
  std::string m_PendingName;
  bool m_bNamePending = false;
  bool m_bInQuotes = false;
  bool m_bEndOfLine = false;
  char m_LastSeparator = '\0';
};

}  // namespace

void kvSipScanDigestParameters(KvInputStream& stream, KvParameters& parameters, KvSipLastDigestName lastName) {
  DigestScanner(parameters, lastName).run(stream);
}

KvSipSchemeAndText kvSipReadSchemeAndText(KvInputStream& stream) {
  const KvString line = KvStreamTokenizer::sGetLine(stream);
  const int space = line.indexOf(" ");
  if (space < 0) return {line, KvByteArray::sCreate(line.c_str()), false};
  // For "Digest realm=x" the space is at 6, so the scheme is Digest and the text starts at 7.
  const auto schemeLength = static_cast<unsigned>(space);
  return {KvString(line.c_str(), schemeLength), KvByteArray::sCreate(line.c_str() + schemeLength + 1), true};
}
