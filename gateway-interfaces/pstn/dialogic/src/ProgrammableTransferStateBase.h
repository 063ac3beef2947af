// The two states a step of a programmable transfer leads to: the next step
// (or the end of the transfer) on success, the failure end on failure.
#pragma once

#include <string>

namespace Quorvel::Dialogic {

inline constexpr char kProgrammableTransferStateName[] = "PROGRAMMABLE_TRANSFER";
inline constexpr char kProgrammableTransferSuccessStateName[] = "PROGRAMMABLE_TRANSFER_SUCCESS";
inline constexpr char kProgrammableTransferFailureStateName[] = "PROGRAMMABLE_TRANSFER_FAILURE";

class ProgrammableTransferStateBase {
public:
  ProgrammableTransferStateBase() = default;
  ProgrammableTransferStateBase(const char* successStateName, const char* failureStateName)
      : m_strSuccessStateName(successStateName), m_strFailureStateName(failureStateName) {}
  virtual ~ProgrammableTransferStateBase() = default;

  virtual void setSuccessStateName(const char* name) { m_strSuccessStateName = name; }
  virtual const char* getSuccessStateName() const { return m_strSuccessStateName.c_str(); }
  virtual void setFailureStateName(const char* name) { m_strFailureStateName = name; }
  virtual const char* getFailureStateName() const { return m_strFailureStateName.c_str(); }

private:
  std::string m_strSuccessStateName;
  std::string m_strFailureStateName;
};

}  // namespace Quorvel::Dialogic
