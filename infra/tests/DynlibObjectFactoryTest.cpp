/*
 * Loads real test plug-ins through the factory and checks three things: the object received, the
 * error lines logged, and how many objects remain alive inside the library. The plug-in's path
 * travels through a configuration parameter, or is given to openDynlib directly. Live objects are
 * counted by a function the plug-in exports, which is looked up without loading the library, so
 * the check does not alter what it measures.
 */
#include <quorvel/DynlibObjectFactory>
#include <quorvel/ParameterHashMap>

#include <dlfcn.h>

#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quorvel-testing/CapturingAppender.h"
#include "support/TestPlugin.h"

using namespace Quorvel;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;
using Quorvel::Testing::LogCapture;

namespace {

const char* const s_szLibParam = "test.plugin.lib";

// Looks at a plug-in without loading it: -1 when it is not loaded.
int liveObjects(const char* path) {
  // RTLD_NOLOAD gives a handle only if the library is already in the process. Such a handle adds a
  // reference, which the dlclose below gives back, so looking never keeps a library loaded.
  void* handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return -1;
  auto* live = reinterpret_cast<TestPluginLiveObjects*>(dlsym(handle, "testPluginLiveObjects"));
  // A loaded library that lacks the counting function also gives -1, so loaded() reports it as not
  // loaded.
  const int count = live != nullptr ? live() : -1;
  dlclose(handle);
  return count;
}

bool loaded(const char* path) { return liveObjects(path) >= 0; }

class DynlibObjectFactoryTest : public ::testing::Test {
protected:
  // m_pConfig is declared before m_config and so is set first; the handle is then built from it.
  // Swapping the two declarations would hand m_config an uninitialized pointer.
  DynlibObjectFactoryTest() : m_pConfig(new ParameterHashMap), m_config(m_pConfig) {
    m_pConfig->setIntParameter("test.plugin.answer", 42);
  }

  DynLibObjPtr<TestPlugin> createFromConfig() {
    // The factory is a temporary that ends with this statement, so what is returned has to keep
    // the library usable without it.
    return DynlibObjectFactory<TestPlugin>().createFromConfig(s_szLibParam, m_config, "LoadMethod");
  }
  std::vector<std::string> errors() const { return m_capture.messages(ERROR); }

  // A second way to the object m_config holds, kept because the tests need to change parameters.
  // It must not be deleted and is valid only as long as m_config holds the object.
  ParameterHashMap* m_pConfig;
  TSHandle<ROConfiguration> m_config;
  // Captures from TRACE up, while errors() picks out the ERROR lines.
  LogCapture m_capture{"quorvel.infra.DynlibObjectFactory", TRACE};
};

}  // namespace

TEST_F(DynlibObjectFactoryTest, ObjectOutlivesTheFactoryAndKeepsItsLibrary) {
  m_pConfig->setStringParameter(s_szLibParam, QUORVEL_TEST_PLUGIN_GOOD);
  DynLibObjPtr<TestPlugin> object = createFromConfig();   // the factory is gone already
  ASSERT_FALSE(object.isNull());
  EXPECT_TRUE(errors().empty());
  EXPECT_EQ(object->answer(), 42);
  EXPECT_EQ(liveObjects(QUORVEL_TEST_PLUGIN_GOOD), 1);

  DynLibObjPtr<TestPlugin> copy = object;
  object = DynLibObjPtr<TestPlugin>();
  EXPECT_EQ(copy->answer(), 42);
  // object was replaced by an empty pointer, so this one instance is held by copy alone.
  EXPECT_EQ(liveObjects(QUORVEL_TEST_PLUGIN_GOOD), 1);

  // The last holder deletes the object; the library stays until exit.
  copy = DynLibObjPtr<TestPlugin>();
  // 0 and not -1: the object is gone, but the library is still loaded.
  EXPECT_EQ(liveObjects(QUORVEL_TEST_PLUGIN_GOOD), 0);
}

TEST_F(DynlibObjectFactoryTest, EachFailureLogsItsLineAndGivesNothing) {
  struct Case {
    const char* name;
    std::function<void(ParameterHashMap&)> configure;
    std::vector<std::string> errors;
    // Left null for the cases that fail before any library is opened, as there is nothing to look
    // into.
    const char* plugin;   // checked for leaked objects, when set
  };
  const std::string callFailed = "Error calling creation method \"LoadMethod\"";
  const std::vector<Case> cases = {
      {"absent parameter", [](ParameterHashMap&) {}, {"unable to get parameter test.plugin.lib from config"}, nullptr},
      {"integer parameter", [](ParameterHashMap& c) { c.setIntParameter(s_szLibParam, 7); },
       {"parameter test.plugin.lib is not a string"}, nullptr},
      {"no creation function",
       [](ParameterHashMap& c) { c.setStringParameter(s_szLibParam, QUORVEL_TEST_PLUGIN_NO_LOAD_METHOD); },
       {"Creation method \"LoadMethod\" not found"}, QUORVEL_TEST_PLUGIN_NO_LOAD_METHOD},
      {"result -1 with an object",
       [](ParameterHashMap& c) { c.setStringParameter(s_szLibParam, QUORVEL_TEST_PLUGIN_FAILS); }, {callFailed},
       QUORVEL_TEST_PLUGIN_FAILS},
      {"result 0 without an object",
       [](ParameterHashMap& c) { c.setStringParameter(s_szLibParam, QUORVEL_TEST_PLUGIN_NULL_OBJECT); }, {callFailed},
       QUORVEL_TEST_PLUGIN_NULL_OBJECT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The configuration is shared by all rows, so without this the library path of one row would
    // still be set in the next.
    m_pConfig->clear();
    c.configure(*m_pConfig);
    m_capture.clear();
    EXPECT_TRUE(createFromConfig().isNull());
    // Compares the whole list, so an additional error line fails the row just as a missing one
    // does.
    EXPECT_EQ(errors(), c.errors);
    // The library stays loaded and holds no object: a failed creation
    // that handed one out had it deleted.
    if (c.plugin != nullptr) {
      EXPECT_EQ(liveObjects(c.plugin), 0);
    }
  }
}

TEST_F(DynlibObjectFactoryTest, MissingLibraryLogsTheLoaderText) {
  const std::string missing = "/nonexistent/libmissing.so";
  m_pConfig->setStringParameter(s_szLibParam, missing.c_str());
  EXPECT_TRUE(createFromConfig().isNull());
  // Two lines are expected for one failure: the first joins the .dll name with the loader's text
  // about the plain path, the second names the plain path alone.
  EXPECT_THAT(errors(), ElementsAre(MatchesRegex("failed to open " + missing + "\\.dll : " + missing +
                                                 ": cannot open shared object file: No such file or directory"),
                                    "failed to open dynamic library " + missing));
}

TEST_F(DynlibObjectFactoryTest, CreatesOnlyFromAnOpenLibrary) {
  DynlibObjectFactory<TestPlugin> factory;
  // Nothing has been opened yet, so this must log and return null instead of calling into a
  // library.
  EXPECT_TRUE(factory.createFromOpenDynlib(m_config, "LoadMethod").isNull());
  EXPECT_THAT(errors(), ElementsAre("invoke openDynlib before DynlibObjectFactory"));

  // A copy shares the library the original opened.
  ASSERT_TRUE(factory.openDynlib(QUORVEL_TEST_PLUGIN_GOOD));
  DynlibObjectFactory<TestPlugin> copy = factory;
  // The object exists only within this statement and is deleted at its end.
  EXPECT_EQ(copy.createFromOpenDynlib(m_config, "LoadMethod")->answer(), 42);

  // A failed open leaves the factory without a library.
  m_capture.clear();
  EXPECT_FALSE(factory.openDynlib("/nonexistent/libmissing.so"));
  EXPECT_TRUE(factory.createFromOpenDynlib(m_config, "LoadMethod").isNull());
  EXPECT_THAT(errors(), ElementsAre(::testing::StartsWith("failed to open /nonexistent/libmissing.so.dll : "),
                                    "invoke openDynlib before DynlibObjectFactory"));
  // copy still shares the library that factory gave up when its second open failed.
  EXPECT_TRUE(loaded(QUORVEL_TEST_PLUGIN_GOOD));
}
