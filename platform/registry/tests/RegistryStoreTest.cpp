/*
 * Exercises the registry store through its public methods: parsing, lookup without regard to case,
 * subkey listing, the buffer contract of queryValue() and the process-wide instance. The tests
 * check a store directly or through the query() helper. The last test changes process-wide state,
 * namely the environment variable and the shared store, so it clears both at its end.
 */
#include <registry/RegistryStore.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>
#include <unistd.h>

#include <gtest/gtest.h>

using registry::QueryStatus;
using registry::RegistryStore;

namespace {

// Checks the status and returns the value. When a failure is expected the buffer is not read, as
// nothing was copied into it. Values must fit 63 characters plus the terminator.
std::string query(const RegistryStore& store, const std::string& key, const std::string& name,
                  QueryStatus expected = QueryStatus::OK) {
  char buffer[64];
  std::size_t size = sizeof buffer;
  EXPECT_EQ(store.queryValue(key, name, buffer, size), expected) << key << " " << name;
  return expected == QueryStatus::OK ? std::string(buffer) : std::string();
}

}  // namespace

TEST(RegistryStore, ParsesLinesCommentsAndBlanks) {
  RegistryStore store;
  store.loadText(
      "# a comment\n"
      "! another\n"
      "\n"
      "  SOFTWARE\\quorvel\\Gateway\\MakeCall =  /opt/x y.prm \r\n"
      "SOFTWARE\\Other\\Empty=\n"
      "no backslash here = 1\n"
      "SOFTWARE\\quorvel\\Gateway\\NoEquals\n");
  // The key's trailing backslash is ignored, the blank inside the value is kept and the "\r" is
  // trimmed.
  EXPECT_EQ(query(store, "SOFTWARE\\quorvel\\Gateway\\", "MakeCall"), "/opt/x y.prm");
  EXPECT_EQ(query(store, "SOFTWARE\\Other", "Empty"), "");
  query(store, "SOFTWARE\\quorvel\\Gateway", "NoEquals", QueryStatus::NOT_FOUND);
  EXPECT_TRUE(store.keyExists("SOFTWARE\\quorvel\\Gateway"));
  EXPECT_TRUE(store.keyExists("SOFTWARE\\quorvel"));  // a parent key exists too
  // Part of a key name must not match "Gateway".
  EXPECT_FALSE(store.keyExists("SOFTWARE\\quorvel\\Gate"));
}

TEST(RegistryStore, KeysAndNamesIgnoreCase) {
  RegistryStore store;
  store.setValue("SOFTWARE\\Quorvel\\Gateway\\", "Value", "v");
  EXPECT_EQ(query(store, "software\\QUORVEL\\gateway", "VALUE"), "v");
  EXPECT_TRUE(store.keyExists("SOFTWARE\\QUORVEL\\GATEWAY\\"));
}

TEST(RegistryStore, SubkeysAreTheDirectChildrenAsFirstSpelledInFileOrder) {
  RegistryStore store;
  store.loadText(
      "SOFTWARE\\Boards\\Zeta\\ParameterFile = a\n"
      "SOFTWARE\\Boards\\Alpha\\AdditionalInformation\\x = b\n"
      "SOFTWARE\\Boards\\ZETA\\Inner\\y = c\n"
      "SOFTWARE\\Boards\\Own = d\n"
      "SOFTWARE\\BoardsElsewhere\\Beta\\z = e\n");
  // "ZETA" folds into the earlier "Zeta", "Own" is a value and not a key, and "BoardsElsewhere"
  // merely shares the first letters.
  EXPECT_EQ(store.subkeys("software\\boards\\"), (std::vector<std::string>{"Zeta", "Alpha"}));
  EXPECT_EQ(store.subkeys("SOFTWARE\\Boards\\zeta"), std::vector<std::string>{"Inner"});
  EXPECT_EQ(store.subkeys("SOFTWARE\\Boards\\Alpha"), std::vector<std::string>{"AdditionalInformation"});
  EXPECT_TRUE(store.subkeys("SOFTWARE\\Boards\\Zeta\\Inner").empty());
  EXPECT_TRUE(store.subkeys("SOFTWARE\\Nothing").empty());
}

TEST(RegistryStore, QueryReportsTheRoomNeededIncludingTheTerminator) {
  RegistryStore store;
  store.setValue("K", "v", "abcd");
  char buffer[5];
  // "abcd" needs 4 + 1 = 5 bytes, so a room of 4 fails and 5 succeeds.
  std::size_t size = 4;
  EXPECT_EQ(store.queryValue("K", "v", buffer, size), QueryStatus::MORE_DATA);
  EXPECT_EQ(size, 5u);
  size = 5;
  ASSERT_EQ(store.queryValue("K", "v", buffer, size), QueryStatus::OK);
  EXPECT_STREQ(buffer, "abcd");
}

TEST(RegistryStore, ProcessStoreComesFromTheFileNamedInTheEnvironment) {
  char path[] = "/tmp/registry-test-XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::close(fd);
  // The temporary stream closes at the end of the statement, so the line is in the file before the
  // store reads it.
  std::ofstream(path) << "SOFTWARE\\quorvel\\Gateway\\Media=/srv/media\n";

  ::setenv(RegistryStore::fileEnvironmentVariable(), path, 1);
  // Drops a store loaded earlier in the process; otherwise instance() would return it without
  // looking at the variable.
  RegistryStore::setInstance(nullptr);
  EXPECT_EQ(query(*RegistryStore::instance(), "SOFTWARE\\quorvel\\Gateway", "Media"), "/srv/media");

  // An injected store replaces it; null goes back to the file.
  auto injected = std::make_shared<RegistryStore>();
  RegistryStore::setInstance(injected);
  EXPECT_EQ(RegistryStore::instance(), injected);
  RegistryStore::setInstance(nullptr);
  std::remove(path);
  ::setenv(RegistryStore::fileEnvironmentVariable(), "/nonexistent/registry.properties", 1);
  EXPECT_FALSE(RegistryStore::instance()->keyExists("SOFTWARE\\quorvel\\Gateway"));
  ::unsetenv(RegistryStore::fileEnvironmentVariable());
  RegistryStore::setInstance(nullptr);
}
