// The readable text of an HTTP status code, for the fetcher's log lines:
// "<category> status code, <code> - <reason phrase>".
#pragma once

#include <ostream>

#include <quorvel/OutputStreamable>
#include <quorvel/StaticMemAllocator>

namespace Quorvel {

class HTTPStatusCode : public OutputStreamable {
public:
  // The class of a code: its hundreds.
  class Category : public OutputStreamable {
  public:
    explicit Category(int classNumber) : m_iClassNumber(classNumber) {}
    std::ostream& write(std::ostream& os) const override;
    QUORVEL_STATIC_MEM_ACCOUNT("HTTPStatusCode::Category")

  private:
    int m_iClassNumber;
  };

  // The code with its reason phrase.
  class Definition : public OutputStreamable {
  public:
    explicit Definition(int code) : m_iCode(code) {}
    std::ostream& write(std::ostream& os) const override;
    QUORVEL_STATIC_MEM_ACCOUNT("HTTPStatusCode::Definition")

  private:
    int m_iCode;
  };

  explicit HTTPStatusCode(int code) : m_category(code / 100), m_definition(code) {}
  std::ostream& write(std::ostream& os) const override;
  QUORVEL_STATIC_MEM_ACCOUNT("HTTPStatusCode")

private:
  Category m_category;
  Definition m_definition;
};

}  // namespace Quorvel
