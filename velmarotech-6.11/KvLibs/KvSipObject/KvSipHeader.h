// Base of every SIP header: the name as received (or the class's full name),
// the kind's number and the next header of the same kind. Turns one header
// line into a chain of header objects, one per comma-separated value of a
// list header, and writes the chain back.
#pragma once

#include "HeaderID.h"
#include "KvHandle.h"
#include "KvInputStream.h"
#include "KvObject.h"
#include "KvOutputStream.h"
#include "KvString.h"

class KvSipHeader : public KvObject {
public:
  using Constructor = KvSipHeader* (*)();

  // Values of one header line, and header values of one message: a line or
  // message with more is malformed.
  static constexpr unsigned MAX_VALUES_PER_HEADER = 256;
  static constexpr unsigned MAX_VALUES_PER_MESSAGE = 1024;

  // Frees the chain after it one header at a time, not one stack frame
  // per value.
  ~KvSipHeader() override;

  // Parses the header line (with its continuation lines) at the stream's
  // position; returns the first header of the line's chain.
  static KvHandle<KvSipHeader> sConstructFrom(KvInputStream& stream);
  // The name must stay valid for the process: the registry keeps the
  // characters themselves. The first registration of a name wins.
  static void sAddConstructor(const char* name, Constructor constructor);
  // Header names compare byte by byte with ASCII letters folded to lower case.
  static int compare(const char* left, const char* right);

  void parse(KvInputStream& stream);
  // Writes this header and every one chained after it.
  void serialize(KvOutputStream& stream) const;

  const KvSipHeader* getNext() const { return m_Next.get(); }
  KvHandle<KvSipHeader> getNext() { return m_Next; }
  const char* getToken() const { return m_Name.c_str(); }
  HeaderID getHeaderID() const { return m_HeaderID; }
  void setHeaderID(HeaderID id) { m_HeaderID = id; }

  virtual const KvString& getExpandedToken() const = 0;
  virtual const KvString& getCompactToken() const { return getExpandedToken(); }

  static constexpr char sDelimeters[] = " \t\r\n\\\"()<>@,;:/[]?={}";
  static const char sWhiteSpace[];
  static const char sTagToken[];
  static const char sQToken[];
  static const char sSIP[];
  static const char sUDP[];
  static const char sTCP[];

  // The string of a class's static name, made on first use so that no
  // initialisation order can find it empty. Every header of the class
  // shares it; it is never freed, so copies count nothing.
  template <const char* Name>
  static const KvString& sTokenString() {
    static const KvString& token = sSharedText(Name);
    return token;
  }
  static const KvString& sSharedText(const char* text);

protected:
  explicit KvSipHeader(const KvString& name) : m_Name(name) {}
  explicit KvSipHeader(HeaderID id) : m_HeaderID(id) {}
  // A copy never carries the chain.
  KvSipHeader(const KvSipHeader& other) : KvObject(other), m_Name(other.m_Name), m_HeaderID(other.m_HeaderID) {}
  KvSipHeader& operator=(const KvSipHeader&) = delete;

  void addNext(KvHandle<KvSipHeader> header);

  // Whether a line of the header holds comma-separated values; a line of
  // any other header (an unknown one too) is one value, commas and all.
  virtual bool isList() const { return false; }
  // Reads one value and stops where the class's syntax ends.
  virtual void doParse(KvInputStream& stream) = 0;
  virtual void doSerialize(KvOutputStream& stream) const = 0;

private:
  friend class KvSipMessage;
  friend class KvSipRequest;

  // An empty header of the class registered under the name, or an unknown
  // header of that name.
  static KvSipHeader* sConstruct(const char* name);
  // Takes the name read from the line, then the values after its colon.
  void parseLine(KvString name, KvInputStream& line);
  void parseRest(KvInputStream& stream);

  KvString m_Name;
  KvHandle<KvSipHeader> m_Next;
  HeaderID m_HeaderID = NO_HEADER;
};
