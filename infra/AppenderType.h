// Makes an appender class of the gateway known to log4cplus's property
// configurator under its type name (Appender::getTypeName()), once: the
// configurator then makes it from the appender's properties.
#pragma once

#include <memory>

#include <log4cplus/appender.h>
#include <log4cplus/helpers/property.h>
#include <log4cplus/spi/factory.h>

namespace Quorvel {

template <class Appender>
void registerAppenderType() {
  class Factory final : public log4cplus::spi::AppenderFactory {
  public:
    log4cplus::SharedAppenderPtr createObject(const log4cplus::helpers::Properties& properties) override {
      return log4cplus::SharedAppenderPtr(new Appender(properties));
    }
    const log4cplus::tstring& getTypeName() const override {
      static const log4cplus::tstring name(Appender::getTypeName());
      return name;
    }
  };
  auto& registry = log4cplus::spi::getAppenderFactoryRegistry();
  if (!registry.exists(Appender::getTypeName())) registry.put(std::make_unique<Factory>());
}

}  // namespace Quorvel
