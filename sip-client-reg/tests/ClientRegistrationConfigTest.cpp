// The client-registration file: what the reader takes and refuses, what
// the writer writes, and the records made of a document.
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "ClientRegistrationConfig.h"

using Quorvel::ClientRegistrationConfig;

namespace {

const char* const kRegistrar =
    "<registrar><uri>sip:registrar.example:5060</uri><retry_interval_sec>30</retry_interval_sec></registrar>";
const char* const kSecondRegistrar =
    "<registrar><uri>sip:backup.example</uri><retry_interval_sec>7</retry_interval_sec></registrar>";

std::string entry(const std::string& aor, const std::string& contacts = "") {
  return "<registration_entry><address_of_record_uri>" + aor + "</address_of_record_uri>" + contacts +
         "</registration_entry>";
}

std::string contact(const std::string& uri) { return "<contact><uri>" + uri + "</uri></contact>"; }

std::string document(const std::string& body) {
  return "<?xml version=\"1.0\"?>\n<client_registration_config>" + body + "</client_registration_config>";
}

bool read(ClientRegistrationConfig& config, const std::string& text) {
  std::istringstream in(text);
  return config.readXML(in);
}

std::string written(const ClientRegistrationConfig& config) {
  std::ostringstream out;
  EXPECT_TRUE(config.writeXML(out));
  return out.str();
}

TEST(ClientRegistrationConfig, ReadsEntriesAndRegistrarsInAnyOrderAndInterleaved) {
  ClientRegistrationConfig config;
  ASSERT_TRUE(read(config, document(std::string(kRegistrar) + entry("sip:a@x", contact("sip:a@gw")) +
                                    kSecondRegistrar + "<expiration_sec>90</expiration_sec>" + entry("sip:b@x"))));
  ASSERT_EQ(2u, config.registration_USCOREentry.size());
  EXPECT_EQ("sip:a@x", config.registration_USCOREentry[0].address_USCOREof_USCORErecord_USCOREuri);
  EXPECT_EQ("sip:b@x", config.registration_USCOREentry[1].address_USCOREof_USCORErecord_USCOREuri);
  ASSERT_EQ(2u, config.registrar.size());
  EXPECT_EQ("sip:backup.example", config.registrar[1].uri);
  EXPECT_EQ(7, config.registrar[1].retry_USCOREinterval_USCOREsec);
  EXPECT_EQ(90, config.expiration_USCOREsec);
}

TEST(ClientRegistrationConfig, RefusesWhatTheDocumentDoesNotAllow) {
  const std::string expiration = "<expiration_sec>60</expiration_sec>";
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"no expiration", document(kRegistrar)},
      {"two expirations", document(expiration + expiration)},
      {"an unknown element", document(expiration + "<comment>x</comment>")},
      {"an unknown element in an entry", document(entry("sip:a@x", "<q>1</q>") + expiration)},
      {"an entry without address of record", document("<registration_entry/>" + expiration)},
      {"two addresses of record", document(entry("sip:a@x", "<address_of_record_uri>sip:b@x</address_of_record_uri>") + expiration)},
      {"a registrar without retry interval", document("<registrar><uri>sip:r</uri></registrar>" + expiration)},
      {"a contact with two URIs", document(entry("sip:a@x", "<contact><uri>sip:1</uri><uri>sip:2</uri></contact>") + expiration)},
      {"a retry interval that is no number", document("<registrar><uri>sip:r</uri><retry_interval_sec>soon</retry_interval_sec></registrar>" + expiration)},
      {"another root", "<registration>" + expiration + "</registration>"},
      {"a document type declaration",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE client_registration_config [<!ENTITY e \"sip:a@x\">]>\n"
       "<client_registration_config>" + expiration + "</client_registration_config>"},
  };
  for (const auto& c : cases) {
    ClientRegistrationConfig config;
    EXPECT_FALSE(read(config, c.text)) << c.what;
  }
}

TEST(ClientRegistrationConfig, AnEmptyStreamReadsNothingAndAFailedOneIsRefused) {
  ClientRegistrationConfig config;
  std::istringstream empty;
  EXPECT_TRUE(config.readXML(empty));
  EXPECT_TRUE(empty.good());
  EXPECT_TRUE(config.registration_USCOREentry.empty());
  EXPECT_EQ(0, config.expiration_USCOREsec);
  std::istringstream failed(document("<expiration_sec>5</expiration_sec>"));
  failed.setstate(std::ios::failbit);
  EXPECT_FALSE(config.readXML(failed));
}

TEST(ClientRegistrationConfig, ASecondDocumentAddsToTheFirst) {
  ClientRegistrationConfig config;
  ASSERT_TRUE(read(config, document(entry("sip:a@x") + kRegistrar + "<expiration_sec>60</expiration_sec>")));
  ASSERT_TRUE(read(config, document(entry("sip:b@x") + kSecondRegistrar + "<expiration_sec>120</expiration_sec>")));
  EXPECT_EQ(2u, config.registration_USCOREentry.size());
  EXPECT_EQ(2u, config.registrar.size());
  EXPECT_EQ(120, config.expiration_USCOREsec);
}

TEST(ClientRegistrationConfig, WritesEntriesThenRegistrarsThenTheExpirationAndReadsBackEqual) {
  ClientRegistrationConfig config;
  config.addRegistrar("sip:registrar.example", 15);
  config.addRegistrationEntry("sip:a&b@x", "sip:a@gw<1>");
  config.setExpiration(300);
  const std::string text = written(config);
  const auto entryAt = text.find("<registration_entry>");
  const auto registrarAt = text.find("<registrar>");
  const auto expirationAt = text.find("<expiration_sec>300</expiration_sec>");
  ASSERT_NE(std::string::npos, entryAt) << text;
  EXPECT_LT(entryAt, registrarAt) << text;
  EXPECT_LT(registrarAt, expirationAt) << text;
  EXPECT_NE(std::string::npos, text.find("sip:a&amp;b@x")) << text;
  EXPECT_EQ(std::string::npos, text.find("xsi:type")) << text;

  ClientRegistrationConfig again;
  ASSERT_TRUE(read(again, text));
  EXPECT_EQ(text, written(again));
  ASSERT_EQ(1u, again.registration_USCOREentry.size());
  EXPECT_EQ("sip:a@gw<1>", again.registration_USCOREentry[0].contact.at(0).uri);
}

TEST(ClientRegistrationConfig, ClearKeepsTheExpirationAndWriteListsEverything) {
  ClientRegistrationConfig config;
  config.addRegistrar("sip:r1", 10);
  config.addRegistrationEntry("sip:a@x", "sip:a@gw");
  config.setExpiration(60);
  std::ostringstream out;
  config.write(out);
  EXPECT_EQ("Registrar uri = sip:r1, retry interval = 10\n"
            "Registration entry, address_of_record_uri=sip:a@x, contact = sip:a@gw\n"
            "Expiration = 60\n",
            out.str());
  config.clear();
  std::ostringstream cleared;
  config.write(cleared);
  EXPECT_EQ("Expiration = 60\n", cleared.str());
}

struct RecordCase {
  const char* what;
  std::string body;
  const char* contact;
  const char* registrar;
  unsigned retry;
};

TEST(ClientRegistrationConfig, EveryRecordTakesItsLastContactAndTheLastRegistrar) {
  const RecordCase cases[] = {
      {"two registrars", entry("sip:a@x", contact("sip:a@gw")) + kRegistrar + kSecondRegistrar, "sip:a@gw",
       "sip:backup.example", 7},
      {"two contacts", entry("sip:a@x", contact("sip:1@gw") + contact("sip:2@gw")) + kRegistrar, "sip:2@gw",
       "sip:registrar.example:5060", 30},
      {"neither", entry("sip:a@x"), "", "", 120},
  };
  for (const RecordCase& c : cases) {
    ClientRegistrationConfig config;
    ASSERT_TRUE(read(config, document(c.body + "<expiration_sec>45</expiration_sec>"))) << c.what;
    ClientRegistrationConfig::DataVector records;
    ASSERT_TRUE(config.getData(records));
    ASSERT_EQ(1u, records.size()) << c.what;
    const Quorvel::ClientRegistrationData& record = *records.front();
    EXPECT_EQ("sip:a@x", record.getAddressOfRecord()) << c.what;
    EXPECT_EQ(c.contact, record.getContact().getContactURI()) << c.what;
    EXPECT_FALSE(record.getContact().getExpirationTime().valid()) << c.what;
    EXPECT_FALSE(record.getContact().getQValue().valid()) << c.what;
    EXPECT_EQ(c.registrar, record.getRegistrar().getLocationURI()) << c.what;
    EXPECT_EQ(c.retry, record.getRegistrar().getRetryInterval()) << c.what;
    ASSERT_TRUE(record.getExpirationTime().valid()) << c.what;
    EXPECT_EQ(45u, record.getExpirationTime().getValue()) << c.what;
  }
}

TEST(ClientRegistrationConfig, GetDataAppendsOneRecordPerEntryInOrder) {
  ClientRegistrationConfig config;
  ASSERT_TRUE(read(config, document(entry("sip:a@x") + entry("sip:b@x") + "<expiration_sec>5</expiration_sec>")));
  ClientRegistrationConfig::DataVector records;
  records.push_back(std::make_unique<Quorvel::ClientRegistrationData>());
  ASSERT_TRUE(config.getData(records));
  ASSERT_EQ(3u, records.size());
  EXPECT_EQ("sip:a@x", records[1]->getAddressOfRecord());
  EXPECT_EQ("sip:b@x", records[2]->getAddressOfRecord());
  ClientRegistrationConfig none;
  ClientRegistrationConfig::DataVector nothing;
  EXPECT_TRUE(none.getData(nothing));
  EXPECT_TRUE(nothing.empty());
}

}  // namespace
