/*
 * Hands out memory charged to named accounts and keeps each account's current and peak byte
 * counts. An allocation puts an account id and a magic token in front of the caller's block; the
 * release reads them back to find the account and to recognise a live block. Accounts are made on
 * first use and stay until the allocator goes, so an id is an index into the account vector. One
 * mutex guards the list of accounts and each account has its own for its numbers; where both are
 * held, the list's is taken first.
 */
#include <quorvel/AccountMemAllocator>

#include <limits>
#include <string>

#include <quorvel/Assertion>

#include "ProcessAllocatorSettings.h"

namespace Quorvel {

struct AccountMemAllocator::Account {
  Account(std::string_view name, uint32_t id) : m_strName(name), m_info(id) {}

  const std::string m_strName;
  MemAccountInfo m_info;
  mutable ACE_Thread_Mutex m_mutex;   // guards m_info
};

namespace {

constexpr const char* s_szDefaultAccount = "DEFAULT";

// Balances are 32-bit and wrap like the counters they stand for.
int32_t addWrapping(int32_t value, int64_t delta) {
  // Unsigned arithmetic lets the sum wrap: 2147483647 plus 1 gives -2147483648.
  return static_cast<int32_t>(static_cast<uint32_t>(value) + static_cast<uint32_t>(delta));
}

}  // namespace

size_t AccountMemAllocator::NameHash::operator()(std::string_view name) const {
  uint32_t hash = 0;
  // The cast through signed char gives the same hash whether plain char is signed or not; "ab"
  // gives 97 * 5 + 98 = 583.
  for (char c : name) hash = hash * 5 + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
  return hash;
}

AccountMemAllocator::AccountMemAllocator(const Logger& logger, bool passThrough)
    : MemAllocator<ACE_Thread_Mutex>(logger, ProcessAllocatorSettings::s_uiNumSizeClasses, true, passThrough) {}

AccountMemAllocator::~AccountMemAllocator() { logMemAccountingStats(); }

// The reference outlives the lock because each Account is a heap object of its own, which stays
// put when the vector grows.
AccountMemAllocator::Account& AccountMemAllocator::findOrAddAccount(std::string_view name) {
  ACE_Guard<ACE_Thread_Mutex> guard(m_mutex);
  const auto found = m_nameIndex.find(name);
  if (found != m_nameIndex.end()) return *m_memAccountVector[found->second];
  const auto id = static_cast<uint32_t>(m_memAccountVector.size());
  m_memAccountVector.push_back(std::make_unique<Account>(name, id));
  Account& account = *m_memAccountVector.back();
  m_nameIndex.emplace(account.m_strName, id);
  return account;
}

void* AccountMemAllocator::allocate(uint32_t size, const char* accountName) {
  // Without the second test, size plus header could wrap round to a small request.
  if (size == 0 || size > std::numeric_limits<uint32_t>::max() - s_uiHeaderSize) return nullptr;
  if (accountName == nullptr) {
    Assertion::report("in_szAccountName != 0", getLogger(), QUORVEL_FILE, __LINE__);
    accountName = s_szDefaultAccount;
  }
  Account& account = findOrAddAccount(accountName);
  auto* header = static_cast<uint32_t*>(MemAllocator::allocate(size + s_uiHeaderSize));
  if (header == nullptr) return nullptr;
  {
    ACE_Guard<ACE_Thread_Mutex> guard(account.m_mutex);
    MemAccountInfo& info = account.m_info;
    info.m_iBytesAllocated = addWrapping(info.m_iBytesAllocated, size);
    if (info.m_iBytesAllocated > info.m_iMaxBytesAllocated) info.m_iMaxBytesAllocated = info.m_iBytesAllocated;
  }
  header[0] = account.m_info.m_uiAccountId;
  header[1] = getMagicToken();
  // The caller's block starts two 32-bit words, 8 bytes, past the start of the header, and
  // deallocate steps back by the same amount.
  return header + 2;
}

void AccountMemAllocator::deallocate(void* p, uint32_t size, const char* accountName) {
  // allocate gives no block for size 0, so there is nothing to release. The size must be the one
  // given to allocate, since it is taken off the balance and passed on to the base allocator.
  if (p == nullptr || size == 0) return;
  uint32_t* const header = static_cast<uint32_t*>(p) - 2;
  const uint32_t uiMemAccountId = header[0];
  Account* account = nullptr;
  bool magicOK = false;
  bool nameOK = true;
  {
    // Decided under the lock, reported after it: logging may allocate.
    ACE_Guard<ACE_Thread_Mutex> guard(m_mutex);
    if (uiMemAccountId < m_memAccountVector.size()) {
      account = m_memAccountVector[uiMemAccountId].get();
      magicOK = header[1] == getMagicToken();
      if (magicOK) {
        // Spoils the header so that a second release of the block is noticed: while these words
        // stand, its id reads 4294967295, which is no index into the vector.
        header[0] = ~0u;
        header[1] = ~getMagicToken();
        nameOK = accountName == nullptr || account->m_strName == accountName;
      }
    }
  }
  if (account == nullptr) {
    QUORVEL_ERROR(getLogger(), "deallocating memory at " << p << " that has an invalid memory account id : "
                                                         << uiMemAccountId);
    Assertion::report("uiMemAccountId < m_memAccountVector.size()", getLogger(), QUORVEL_FILE, __LINE__);
    return;
  }
  if (!magicOK) {
    // Not a live block of ours (released twice, or never ours): leave it alone.
    Assertion::report("*(pSizeT+1) == getMagicToken()", getLogger(), QUORVEL_FILE, __LINE__);
    return;
  }
  // A wrong name is only reported; the bytes are taken off the account in the header, which is the
  // one that was charged.
  if (!nameOK) {
    QUORVEL_ERROR(getLogger(), "inconsistent account : memory at " << p << " is from account " << account->m_strName
                                                                   << " while the call to deallocate was passed "
                                                                   << accountName);
  }
  {
    ACE_Guard<ACE_Thread_Mutex> guard(account->m_mutex);
    account->m_info.m_iBytesAllocated = addWrapping(account->m_info.m_iBytesAllocated, -int64_t{size});
  }
  MemAllocator::deallocate(header, size + s_uiHeaderSize);
}

bool AccountMemAllocator::getMemAccountInfo(const char* accountName, MemAccountInfo& out) const {
  if (accountName == nullptr) {
    Assertion::report("in_szAccountName != 0", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  ACE_Guard<ACE_Thread_Mutex> guard(m_mutex);
  const auto found = m_nameIndex.find(accountName);
  if (found == m_nameIndex.end()) return false;
  const Account& account = *m_memAccountVector[found->second];
  ACE_Guard<ACE_Thread_Mutex> accountGuard(account.m_mutex);
  out = account.m_info;
  return true;
}

bool AccountMemAllocator::getMemAccountInfo(MemAccountInfoHash& out) const {
  out.clear();
  ACE_Guard<ACE_Thread_Mutex> guard(m_mutex);
  for (const auto& account : m_memAccountVector) {
    ACE_Guard<ACE_Thread_Mutex> accountGuard(account->m_mutex);
    out[account->m_strName] = account->m_info;
  }
  return !out.empty();
}

void AccountMemAllocator::logMemAccountingStats() const {
  // Copied out under the locks and logged after them: logging may allocate.
  std::vector<MemAccountInfoWithName> accounts;
  {
    ACE_Guard<ACE_Thread_Mutex> guard(m_mutex);
    accounts.reserve(m_memAccountVector.size());
    for (const auto& account : m_memAccountVector) {
      ACE_Guard<ACE_Thread_Mutex> accountGuard(account->m_mutex);
      accounts.emplace_back(account->m_info, account->m_strName.c_str());
    }
  }
  for (const auto& account : accounts) {
    QUORVEL_DEBUG(getLogger(),
                  "Memory Account " << account.m_strName << " : max_bytes = " << account.m_iMaxBytesAllocated);
    // A balance other than 0 means allocations and releases did not match: a block of 40 bytes
    // still out shows as 40.
    if (account.m_iBytesAllocated != 0) {
      QUORVEL_WARN(getLogger(), "Memory Account " << account.m_strName << " : balance = " << account.m_iBytesAllocated
                                                  << " byte(s)");
    }
  }
}

AceCleanupAccountMemAllocator::AceCleanupAccountMemAllocator(bool passThrough)
    : AccountMemAllocator(Logger(ProcessAllocatorSettings::s_szLoggerName), passThrough) {
  ACE_Object_Manager::at_exit(static_cast<ACE_Cleanup*>(this), nullptr, "AceCleanupAccountMemAllocator");
}

}  // namespace Quorvel
