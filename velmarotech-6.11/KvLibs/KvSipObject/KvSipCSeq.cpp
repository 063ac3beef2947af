/*
 * Draws the default first sequence number, from 0 to 16777214 inclusive.
 */
#include "KvSipCSeq.h"

#include "KvSipRandom.h"

KvSipCSeq::KvSipCSeq() : m_Value(kvSipRandom32() % 16777215U) {}
