/*
 * Builds and sends the REGISTER requests of one registration. Binding and unbinding share a single
 * path, sendMsg, and differ only in the expiry they put in the request. The Call-ID is made once
 * in the constructor and the CSeq number grows with each request built, which lets a registrar see
 * the requests as one ordered series. Failures thrown by the SIP stack end here as a false result.
 */
#include "SipClientRegistrationTransMgr.h"

#include <cstdio>
#include <sstream>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Exception>
#include <quorvel/TraceScope>
#include <quorvel/UUID>

#include "KvSipCSeq.h"
#include "KvSipClientTransaction.h"
#include "KvSipContactHeader.h"
#include "KvSipExpiresHeader.h"
#include "KvSipFromHeader.h"
#include "KvSipNameAddress.h"
#include "KvSipRegisterMessage.h"
#include "KvSipStreamOutput.h"
#include "KvSipToHeader.h"
#include "SipClientRegistrationTransProxy.h"

namespace Quorvel {

QUORVEL_FILE_LOGGER(sipClientRegistrationTransMgrLogger, "quorvel.voip.clientReg.SipClientRegistrationTransMgr")

SipClientRegistrationTransMgr::SipClientRegistrationTransMgr()
    : m_logger(sipClientRegistrationTransMgrLogger()), m_strCallId(std::string(UUID())), m_uiCSeq(KvSipCSeq()) {
  TraceScope trace(m_logger, "SipClientRegistrationTransMgr::ctor");
  // Ties this object's log lines to the Call-ID that its requests carry.
  m_logger.logCallId(m_strCallId.c_str());
}

bool SipClientRegistrationTransMgr::addRegistration(SipClientRegistrationTransProxy* proxy,
                                                    const ClientRegistrationDataPtr& data) {
  TraceScope trace(m_logger, "SipClientRegistrationTransMgr::addRegistration");
  return sendMsg(proxy, data, true);
}

bool SipClientRegistrationTransMgr::removeRegistration(SipClientRegistrationTransProxy* proxy,
                                                       const ClientRegistrationDataPtr& data) {
  TraceScope trace(m_logger, "SipClientRegistrationTransMgr::removeRegistration");
  return sendMsg(proxy, data, false);
}

bool SipClientRegistrationTransMgr::sendMsg(SipClientRegistrationTransProxy* proxy,
                                            const ClientRegistrationDataPtr& data, bool bind) {
  TraceScope trace(m_logger, "SipClientRegistrationTransMgr::sendMsg");
  try {
    QUORVEL_DEBUG(m_logger, "Registration data:" << *data);
    QUORVEL_DEBUG(m_logger, "Creating header");
    const char* addressOfRecord = data->getAddressOfRecord().c_str();
    // To and From both carry the address-of-record, as the user registers on their own behalf,
    // while the request URI names the registrar.
    KvHandle<KvSipToHeader> to(new KvSipToHeader(addressOfRecord));
    KvHandle<KvSipFromHeader> from(new KvSipFromHeader(addressOfRecord));
    KvHandle<KvSipNameAddress> requestUri(new KvSipNameAddress(data->getRegistrar().getLocationURI().c_str()));
    const ClientRegistrationData::Contact& contact = data->getContact();
    char contactText[1024];
    std::snprintf(contactText, sizeof contactText, "%s;transport=udp", contact.getContactURI().c_str());
    KvHandle<KvSipContactHeader> contactHeader(new KvSipContactHeader(contactText));
    if (!bind) {
      // An expiry of 0 asks the registrar to remove this contact, whatever time the entry is
      // configured with.
      contactHeader->setExpires("0");
    } else if (contact.getExpirationTime().valid()) {
      // Without a configured time the parameter is left out, and the registrar chooses the
      // duration.
      contactHeader->setExpires(std::to_string(contact.getExpirationTime().getValue()).c_str());
    }
    if (contact.getQValue().valid()) {
      std::ostringstream q;
      q << contact.getQValue().getValue();
      contactHeader->setQValue(q.str().c_str());
    }
    QUORVEL_DEBUG(m_logger, "Creating a register msg");
    KvHandle<KvSipRequest> request(new KvSipRegisterMessage(requestUri, from, to, contactHeader, m_strCallId.c_str(),
                                                            m_uiCSeq, nullptr, nullptr, 0));
    // Counted up as soon as the number is used in a request, before sending, so a request that
    // fails to go out is not followed by one with the same number.
    ++m_uiCSeq;
    // An unbinding request relies on the Contact parameter alone, so the entry's normal lifetime
    // must not appear beside it.
    if (bind && data->getExpirationTime().valid()) {
      request->addHeader(new KvSipExpiresHeader(data->getExpirationTime().getValue()), false);
    }
    QUORVEL_DEBUG(m_logger, "Creating transaction");
    // A new transaction for each request; the proxy goes with it.
    KvHandle<KvSipClientTransaction> transaction(new KvSipClientTransaction(request, proxy));
    QUORVEL_DEBUG(m_logger, "Sending");
    transaction->sendRequest(nullptr, nullptr);
    QUORVEL_DEBUG(m_logger, "Registration msg sent with success.");
    // Means the request was handed to the stack, not that the registrar accepted it; that outcome
    // arrives later as an event for the state machine.
    return true;
  } catch (const KvHandle<KvException>& failure) {
    QUORVEL_ERROR(m_logger, "Exception occured: " << failure);
  } catch (const Exception& failure) {
    QUORVEL_ERROR(sipClientRegistrationTransMgrLogger(), failure);
  }
  return false;
}

}  // namespace Quorvel
