#include "SoapOAMCommand.h"

#include <memory>

#include <quorvel/AceCleanupLogger>

QUORVEL_FILE_LOGGER(commandLogger, "quorvel.oam.command")

namespace Quorvel {
namespace {

const char* const s_szElementName = "OAMCommand";
const char* const s_szElementType = "SoapOAM:OAMCommand";

struct SoapDeleter {
  void operator()(soap* context) const {
    soap_destroy(context);
    soap_end(context);
    soap_free(context);
  }
};

// Texts pass as UTF-8, unchanged.
std::unique_ptr<soap, SoapDeleter> newSoapContext() {
  return std::unique_ptr<soap, SoapDeleter>(soap_new1(SOAP_C_UTFSTRING));
}

}  // namespace

void SoapOAMCommand::clear() {
  m_strName.clear();
  m_argVector.clear();
}

std::ostream& SoapOAMCommand::writeXML(std::ostream& os) const {
  const auto context = newSoapContext();
  context->os = &os;
  soap_begin_send(context.get());
  soap_serialize(context.get());
  soap_put(context.get(), s_szElementName, s_szElementType);
  soap_end_send(context.get());
  return os;
}

std::istream& SoapOAMCommand::readXML(std::istream& is) {
  if (!is) return is;
  const auto context = newSoapContext();
  context->is = &is;
  // Nothing but blanks left: the end of the input, not a broken command.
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
