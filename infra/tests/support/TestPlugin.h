// What the factory's test plug-ins make and export.
#pragma once

#include <quorvel/Object>

class TestPlugin : public Quorvel::Object {
public:
  // The integer "test.plugin.answer" of the configuration the object was made with.
  virtual int answer() const = 0;
};

// Every test plug-in exports this: how many of its objects are alive.
extern "C" using TestPluginLiveObjects = int();
