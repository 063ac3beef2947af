/*
 * Prints memory accounts as one line each, with or without the name in front. The hash copies its
 * entries into a vector and sorts that, so the container keeps its order while the accounts with
 * the highest peak are listed first.
 */
#include <quorvel/MemAccountInfo>

#include <algorithm>
#include <vector>

namespace Quorvel {

std::ostream& MemAccountInfo::write(std::ostream& os) const {
  return os << "account-id=" << m_uiAccountId << " bytes-allocated=" << m_iBytesAllocated
            << " max-bytes-allocated=" << m_iMaxBytesAllocated;
}

std::ostream& MemAccountInfoWithName::write(std::ostream& os) const {
  os << m_strName << " : ";
  return MemAccountInfo::write(os);
}

std::ostream& MemAccountInfoHash::write(std::ostream& os) const {
  std::vector<MemAccountInfoWithName> accounts;
  accounts.reserve(size());
  for (const auto& [name, info] : *this) accounts.emplace_back(info, name.c_str());
  std::sort(accounts.begin(), accounts.end(), [](const MemAccountInfo& a, const MemAccountInfo& b) {
    return a.m_iMaxBytesAllocated > b.m_iMaxBytesAllocated;
  });
  for (size_t i = 0; i < accounts.size(); ++i) {
    // The line break goes between accounts, so the last line ends without one.
    if (i != 0) os << std::endl;
    accounts[i].write(os);
  }
  return os;
}

}  // namespace Quorvel
