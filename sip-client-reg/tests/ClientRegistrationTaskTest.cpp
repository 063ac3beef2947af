// The registrator's configuration, and the task and its machines where no
// registrar takes part.
#include <fstream>

#include "ClientRegistrationTestSupport.h"

using namespace ClientRegTest;

namespace {

// broken.xml is well-formed XML with an empty registrar element, so it opens and then fails on its
// content, which gives a different message from the file that is never created.
TEST(ClientRegistrator, ConfigureReportsWhyItHasNoFile) {
  Quorvel::Testing::TempDir dir;
  std::ofstream(dir.file("broken.xml")) << "<client_registration_config><registrar/></client_registration_config>";
  const struct {
    const char* file;   // null: the key is not set
    const char* level;
    std::string line;
  } cases[] = {
      {nullptr, "DEBUG",
       "Sip client registration config file not set (parameter quorvel.sip.clientRegistration.configFile)"},
      {"missing.xml", "ERROR", "Error opening file " + dir.file("missing.xml")},
      {"broken.xml", "ERROR",
       "Error processing client registration configuration file.Ensure that file " + dir.file("broken.xml") +
           " is valid and contains all the required parameters"},
  };
  for (const auto& c : cases) {
    LogCapture log("quorvel.voip.clientReg.ClientRegistrator");
    Quorvel::ParameterHashMap configuration;
    // With a null name the parameter stays absent, and that case is expected at DEBUG rather than
    // ERROR.
    if (c.file != nullptr) {
      configuration.setStringParameter("quorvel.sip.clientRegistration.configFile", dir.file(c.file).c_str());
    }
    Quorvel::ClientRegistrator registrator;
    EXPECT_FALSE(registrator.configure(configuration, Quorvel::ClientRegistrator::FactoryPtr())) << c.line;
    EXPECT_TRUE(log.contains(std::string(c.level) == "DEBUG" ? Quorvel::DEBUG : Quorvel::ERROR, c.line)) << c.line;
    // Unconfigured, it has nothing to register (and no factory to ask).
    EXPECT_TRUE(registrator.registerAll());
  }
}

class ClientRegistrationTaskTest : public testing::Test {
protected:
  // A failed ASSERT here skips the test body, but googletest still runs TearDown. Waiting for
  // RUNNING_STATE keeps a test from using the factory while its task is still starting.
  void SetUp() override {
    clearListenPoints();
    ASSERT_TRUE(m_Factory.start());
    ASSERT_TRUE(kvEventually([this] { return m_Factory.getTaskState() == Quorvel::Task::RUNNING_STATE; }));
  }
  // Some tests have already stopped the task themselves, so stop and waitUntilDone run a second
  // time here and must tolerate it.
  void TearDown() override {
    m_Factory.stop();
    m_Factory.waitUntilDone();
    EXPECT_TRUE(m_Log.failedAssertions().empty());
  }

  // Builds a record whose only varying part is the address. The one-second retry interval is what
  // the retry test measures against. The caller gets a raw pointer, which the tests pass to
  // registerUser and do not delete.
  static Quorvel::ClientRegistrationData* record(const char* aor) {
    auto* data = new Quorvel::ClientRegistrationData;
    data->setAddressOfRecord(aor);
    Quorvel::ClientRegistrarData registrar;
    registrar.setLocationURI("sip:127.0.0.1:9");
    registrar.setRetryInterval(1);
    data->setRegistrar(registrar);
    Quorvel::ClientRegistrationData::Contact contact;
    contact.setContactURI("sip:gw@127.0.0.1");
    data->addContact(contact);
    return data;
  }

  // Declared before the factory, so it is capturing before the factory is built and is destroyed
  // after it.
  LogCapture m_Log{"quorvel.voip.clientReg", Quorvel::DEBUG};
  Quorvel::ClientRegistrationFactory m_Factory;
};

TEST_F(ClientRegistrationTaskTest, AStopWithNoMachinesCompletesAtOnce) {
  ASSERT_TRUE(m_Factory.stop());
  // Running the wait on another thread lets wait_for report whether it returned within 20 seconds.
  auto done = std::async(std::launch::async, [this] { return m_Factory.waitUntilDone(); });
  ASSERT_EQ(std::future_status::ready, done.wait_for(std::chrono::seconds(20)));
  EXPECT_TRUE(m_Log.contains(Quorvel::DEBUG, "All active state machines are already stopped."));
  EXPECT_EQ("Sip Client Registration", std::string(m_Factory.getTaskName()));
}

TEST_F(ClientRegistrationTaskTest, ARegisterThatCannotBeSentIsRetriedAndItsProxyReleasedAtOnce) {
  // Without a listen point the stack cannot put a Via on the REGISTER.
  std::unique_ptr<Quorvel::ClientRegistrationIf> registration(m_Factory.getRegistration());
  ASSERT_TRUE(registration->registerUser(record("sip:alice@127.0.0.1")));
  ASSERT_TRUE(m_Log.waitFor(Quorvel::ERROR, "Error sending register message"));
  // From the first failure itself, not from after the waits that follow it.
  const auto failed = std::chrono::steady_clock::now();
  EXPECT_TRUE(m_Log.waitFor(Quorvel::DEBUG, "Registering --> WaitingToRetryState"));
  EXPECT_TRUE(m_Log.waitFor(Quorvel::DEBUG, "RegistrationSM is still being reference by someone. Cannot delete."));
  // Both earlier waits must come before this, as clearing drops their messages. Afterwards a match
  // for the send error can only be a new attempt, not the first failure.
  m_Log.clear();
  ASSERT_TRUE(m_Log.waitFor(Quorvel::ERROR, "Error sending register message"));
  // The clock started once the first error had been seen, slightly after it was logged, so the
  // bound is 900 ms rather than the full 1000 ms interval.
  EXPECT_GE(std::chrono::steady_clock::now() - failed, std::chrono::milliseconds(900));
  // Waiting to retry, the machine stops at once.
  ASSERT_TRUE(m_Log.waitFor(Quorvel::DEBUG, "Registering --> WaitingToRetryState"));
  ASSERT_TRUE(m_Factory.stop());
  auto done = std::async(std::launch::async, [this] { return m_Factory.waitUntilDone(); });
  ASSERT_EQ(std::future_status::ready, done.wait_for(std::chrono::seconds(20)));
  EXPECT_TRUE(m_Log.contains(Quorvel::DEBUG, "WaitingToRetryState --> RegIdle"));
}

TEST_F(ClientRegistrationTaskTest, AnInvalidRecordIsRefusedAndAnUnregisterBeforeAnyRegisterIsIgnored) {
  std::unique_ptr<Quorvel::ClientRegistrationIf> registration(m_Factory.getRegistration());
  // The address has no "sip:" scheme, unlike the one in the retry test. The same registration
  // object is used again below, so the refusal must leave it usable.
  EXPECT_FALSE(registration->registerUser(record("alice")));
  EXPECT_TRUE(m_Log.contains(Quorvel::ERROR, "Invalid registration data."));
  // Returns true although nothing was registered; the log checks below show that the request
  // reached the initial state and sent nothing.
  EXPECT_TRUE(registration->unregisterUser());
  // Dropping the registration is what sets off the move to RegIdle, so it has to come before the
  // waits.
  registration.reset();
  // Released from its initial state: killed, out of service, erased.
  EXPECT_TRUE(m_Log.waitFor(Quorvel::DEBUG, "RegInitialState --> RegIdle"));
  EXPECT_TRUE(m_Log.waitFor(Quorvel::DEBUG, "Reducing the number of OOS state machine to:0"));
  EXPECT_TRUE(m_Log.contains(Quorvel::DEBUG, "In initial state processing :eUNREGISTER"));
  // Checked only after the machine has gone idle and been counted out, so that an unregister
  // message sent on the way would already be in the log.
  EXPECT_FALSE(m_Log.contains(Quorvel::DEBUG, "Sending an unregister message"));
}

}  // namespace
