/*
 * Defines the hook's static pointer, null before any dynamic initializer runs.
 */
#include "kvauthentication/KvAuthenticationInterface.h"

KvAuthenticationInterface* KvAuthenticationInterface::sm_AuthenticationInterface = nullptr;
