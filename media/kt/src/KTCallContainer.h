// The engine's active media calls, by call identifier (so that the second
// endpoint of a call joins the first one's media call) and by media id (so
// that an event the board reports for a media id finds its call). Only the
// engine task's thread touches it.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include <quorvel/CountedObjPtr>
#include <quorvel/LoggingIdLogger>
#include <quorvel/ObjectWithLogger>

#include "KTMediaCall.h"

namespace Quorvel {

class KTCallContainer : public ObjectWithLogger<LoggingIdLogger> {
public:
  using CallPtr = CountedObjPtr<KTMediaCall, ReferenceCount>;

  KTCallContainer();
  ~KTCallContainer();

  void addCall(const CallPtr& call);
  // True when the call was in both maps.
  bool removeCall(const CallPtr& call);
  CallPtr find(std::uint32_t mediaId);
  CallPtr find(const char* callId);
  // Kills every media call left and empties both maps.
  void clear();

  std::size_t size() const { return m_CallIDHash.size(); }
  std::size_t sizeByMediaId() const { return m_MediaIDHash.size(); }

private:
  template <class Map, class Key>
  CallPtr findIn(const Map& map, const Key& key, const char* what) const;

  std::unordered_map<std::string, CallPtr> m_CallIDHash;
  std::unordered_map<std::uint32_t, CallPtr> m_MediaIDHash;
};

}  // namespace Quorvel
