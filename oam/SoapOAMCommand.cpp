#include "SoapOAMCommand.h"

#include <memory>

#include <quorvel/AceCleanupLogger>

QUORVEL_FILE_LOGGER(commandLogger, "quorvel.oam.command")

namespace Quorvel {
namespace {

const char* const s_szElementName = "OAMCommand";
const char* const s_szElementType = "SoapOAM:OAMCommand";

// A context is large (over 160 KB): each thread reuses one. Texts pass as
// UTF-8, unchanged.
class SoapContext {
public:
  SoapContext() { soap_init1(&m_soap, SOAP_C_UTFSTRING); }
  ~SoapContext() { soap_done(&m_soap); }
  SoapContext(const SoapContext&) = delete;
  SoapContext& operator=(const SoapContext&) = delete;
  soap* get() { return &m_soap; }

private:
  soap m_soap;
};

// The calling thread's context for one use, emptied again afterwards.
class SoapUse {
public:
  SoapUse() : m_pSoap(threadContext().get()) { soap_begin(m_pSoap); }
  ~SoapUse() {
    soap_destroy(m_pSoap);
    soap_end(m_pSoap);
    m_pSoap->is = nullptr;
    m_pSoap->os = nullptr;
  }
  SoapUse(const SoapUse&) = delete;
  SoapUse& operator=(const SoapUse&) = delete;
  soap* get() const { return m_pSoap; }
  soap* operator->() const { return m_pSoap; }

private:
  // Made on the thread's first use; only a pointer is thread-local.
  static SoapContext& threadContext() {
    thread_local const std::unique_ptr<SoapContext> context = std::make_unique<SoapContext>();
    return *context;
  }

  soap* m_pSoap;
};

}  // namespace

void SoapOAMCommand::clear() {
  m_strName.clear();
  m_argVector.clear();
}

std::ostream& SoapOAMCommand::writeXML(std::ostream& os) const {
  const SoapUse context;
  context->os = &os;
  soap_begin_send(context.get());
  soap_serialize(context.get());
  soap_put(context.get(), s_szElementName, s_szElementType);
  soap_end_send(context.get());
  return os;
}

std::istream& SoapOAMCommand::readXML(std::istream& is) {
  if (!is) return is;
  const SoapUse context;
  context->is = &is;
  // No element begins before the input ends: the end of the input, not a
  // broken command.
  if (soap_begin_recv(context.get()) != SOAP_OK && context->error == SOAP_EOF) {
    is.clear();
    return is;
  }
  clear();
  if (context->error != SOAP_OK || soap_get(context.get(), s_szElementName, nullptr) == nullptr) {
    QUORVEL_ERROR(commandLogger(), "soap_get failure");
    return is;
  }
  soap_end_recv(context.get());
  if (is.eof()) is.clear();
  return is;
}

}  // namespace Quorvel
