// The records of a registration: validity, with the reason logged, and the
// text forms that the logs show.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quorvel-testing/CapturingAppender.h>

#include "ClientRegistrationData.h"

using Quorvel::ClientRegistrarData;
using Quorvel::ClientRegistrationData;
using Quorvel::Testing::LogCapture;

namespace {

ClientRegistrationData record(const char* aor, const char* registrar, const char* contactUri) {
  ClientRegistrationData data;
  data.setAddressOfRecord(aor);
  ClientRegistrarData kept;
  kept.setLocationURI(registrar);
  data.setRegistrar(kept);
  ClientRegistrationData::Contact contact;
  contact.setContactURI(contactUri);
  data.addContact(contact);
  return data;
}

struct ValidityCase {
  const char* aor;
  const char* registrar;
  const char* contact;
  const char* error;   // empty: valid
};

TEST(ClientRegistrationData, IsValidNamesTheFirstBrokenRule) {
  const ValidityCase cases[] = {
      {"sip:alice@example.com", "sip:registrar.example:5060", "sip:alice@10.0.0.1:5070", ""},
      {"sip:alice@example.com", "sip:10.0.0.2", "tel:+15551234", ""},
      {"alice", "sip:registrar.example", "sip:alice@gw",
       "Invalid sip registration data, address-of-record alice is not a valid SIP URI."},
      {"tel:+15551234", "sip:registrar.example", "sip:alice@gw",
       "Invalid sip registration data, address-of-record tel:+15551234 is not a valid SIP URI."},
      {"sip:alice@example.com", "sip:bob@registrar.example", "sip:alice@gw",
       "Invalid sip registration data, registrar sip:bob@registrar.example is not a valid server URI. Use a valid "
       "SIP URI and ensure that the \"userinfo\" and \"@\" components of the SIP URI are not present."},
      {"sip:alice@example.com", "sip:registrar.example;lr", "sip:alice@gw",
       "Invalid sip registration data, registrar sip:registrar.example;lr is not a valid server URI. Use a valid "
       "SIP URI and ensure that the \"userinfo\" and \"@\" components of the SIP URI are not present."},
      {"sip:alice@example.com", "", "sip:alice@gw",
       "Invalid sip registration data, registrar  is not a valid server URI. Use a valid SIP URI and ensure that "
       "the \"userinfo\" and \"@\" components of the SIP URI are not present."},
      {"sip:alice@example.com", "sip:registrar.example", "alice at gw",
       "Invalid sip registration data, contact URI alice at gw is not a valid URI."},
      {"sip:alice@example.com", "sip:registrar.example", "",
       "Invalid sip registration data, contact URI  is not a valid URI."},
  };
  for (const ValidityCase& c : cases) {
    LogCapture log("quorvel.voip.clientReg.ClientRegistrationData");
    const bool valid = record(c.aor, c.registrar, c.contact).isValid();
    const std::vector<std::string> errors = log.messages(Quorvel::ERROR);
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(valid) << c.aor << " " << c.registrar << " " << c.contact;
      EXPECT_TRUE(errors.empty());
    } else {
      EXPECT_FALSE(valid) << c.error;
      EXPECT_EQ(std::vector<std::string>{c.error}, errors);
    }
  }
}

TEST(ClientRegistrationData, TheQValueMustLieInTheClosedUnitInterval) {
  const struct {
    float q;
    bool valid;
  } cases[] = {{0.0F, true}, {1.0F, true}, {0.5F, true}, {1.5F, false}, {-0.1F, false}};
  for (const auto& c : cases) {
    ClientRegistrationData data = record("sip:a@x", "sip:r", "sip:a@gw");
    ClientRegistrationData::Contact contact = data.getContact();
    contact.setQValue(c.q);
    data.addContact(contact);
    LogCapture log("quorvel.voip.clientReg.ClientRegistrationData");
    EXPECT_EQ(c.valid, data.isValid()) << c.q;
    if (!c.valid) {
      EXPECT_TRUE(log.contains(Quorvel::ERROR,
                               "Invalid sip registration data, contact URI sip:a@gw q value is not not in [0.0,1.0]."));
    }
  }
}

TEST(ClientRegistrationData, StreamFormsShowOnlyTheValuesThatAreSet) {
  ClientRegistrationData data = record("sip:a@x", "sip:r", "sip:a@gw");
  std::ostringstream plain;
  plain << data;
  EXPECT_EQ("address-of-record = sip:a@x, contact URI = sip:a@gw, registrar URI = sip:r, retry interval = 120",
            plain.str());
  ClientRegistrationData::Contact contact = data.getContact();
  contact.setExpirationTime(60);
  contact.setQValue(0.25F);
  data.addContact(contact);
  data.setExpirationTime(3600);
  std::ostringstream full;
  full << data;
  EXPECT_EQ("address-of-record = sip:a@x, expiration time = 3600, contact URI = sip:a@gw, expiration time = 60, "
            "q value = 0.25, registrar URI = sip:r, retry interval = 120",
            full.str());
}

}  // namespace
