/*
 * Holds the state machines of four kinds of SIP transaction as constant data, read as
 * table[state][input]. A cell gives the number of an action to carry out and the state to enter
 * afterwards; nothing here performs the action or stores the state. A stored kind number goes
 * through sKindOf, and the Kind it yields selects the table in sTable. The remaining code supplies
 * names as text. Rows and columns must keep the order of the State and Input enumerations, because
 * a lookup goes by position alone.
 */
#include "KvSipTransitionTable.h"

namespace KvSipTransition {

namespace {

// An input without a transition in that state. The action equals KV_UNDEFINED, and -1 is no row of
// a table, so the action has to be tested before the next state is used.
constexpr Cell __ = {-1, -1};
constexpr Cell c(int action, int next) { return {action, next}; }

// Columns: START T1 T4 Tn T1_EXPIRED T4_EXPIRED TIMEOUT INVITE CANCEL
// CANCEL_TIMER ACK REQUEST PROVISIONAL FINAL.
constexpr Table kClientInvite = {
    {c(1, 1), __, __, __, __, __, __, __, __, __, __, __, __, __},
    {__, c(1, 1), __, __, c(16, 4), __, c(16, 4), __, c(6, 1), c(16, 4), __, __, c(10, 2), c(12, 3)},
    {__, c(0, 2), __, __, c(16, 4), __, c(16, 4), __, c(6, 2), c(16, 4), __, __, c(10, 2), c(12, 3)},
    {__, c(0, 3), __, __, c(0, 3), c(0, 3), c(16, 4), __, c(0, 3), __, c(4, 5), __, c(0, 3), c(0, 3)},
    {__, __, __, __, __, __, __, __, __, __, __, __, __, __},
    {__, c(0, 5), __, __, __, __, c(16, 4), __, c(0, 5), __, __, __, c(0, 5), c(4, 5)},
    {__, __, __, __, c(16, 4), __, __, __, c(0, 6), c(0, 6), __, __, __, __},
};

// A first REQUEST in row 0 gives (13, 1), KV_ON_REQUEST and KV_CALLING. A repeat in row 1 gives
// (0, 1) and is absorbed, but once a provisional has led to row 2 it gives (7, 2), which issues
// the provisional again.
constexpr Table kServerInvite = {
    {__, __, __, __, __, __, __, c(0, 1), __, __, __, c(13, 1), __, __},
    {__, __, __, __, __, __, c(16, 4), c(0, 1), c(15, 3), __, __, c(0, 1), c(7, 2), c(8, 4)},
    {__, __, c(7, 2), __, __, __, __, c(7, 2), c(15, 3), __, __, c(7, 2), c(7, 2), c(8, 4)},
    {__, __, c(8, 3), __, __, c(16, 4), c(16, 4), c(8, 3), c(0, 3), __, c(14, 5), c(8, 3), __, c(0, 3)},
    {__, __, __, __, __, __, __, __, __, __, __, __, __, __},
    {__, __, __, __, __, __, c(16, 4), __, c(0, 5), __, c(0, 5), c(0, 5), __, __},
    {__, __, c(0, 6), c(16, 4), __, c(16, 4), __, c(0, 6), c(0, 6), __, __, __, __, __},
};

// The ACK column is empty here, so a final response leads straight to KV_COMPLETED with (12, 5).
// The client INVITE table goes to KV_FINAL_STATUS with (12, 3) instead and reaches KV_COMPLETED
// through its ACK cell (4, 5).
constexpr Table kClientNonInvite = {
    {c(1, 1), __, __, __, __, __, __, __, __, __, __, __, __, __},
    {__, c(1, 1), __, __, c(16, 4), __, c(16, 4), __, c(6, 1), c(16, 4), __, c(0, 1), c(10, 2), c(12, 5)},
    {__, c(1, 2), __, __, __, __, __, __, c(6, 2), c(16, 4), __, __, c(10, 2), c(12, 5)},
    {__, __, __, __, __, __, __, __, __, __, __, __, __, c(0, 3)},
    {__, __, __, __, __, __, __, __, __, __, __, __, __, __},
    {__, __, __, c(16, 4), __, __, c(16, 4), __, __, __, __, __, c(0, 5), c(0, 5)},
    {__, c(0, 6), __, __, c(16, 4), __, __, __, __, c(0, 6), __, __, __, c(16, 4)},
};

// A final response gives (8, 5); a repeated REQUEST in row 5 then gives (8, 5) again, so the final
// is issued once more without a change of state.
constexpr Table kServerNonInvite = {
    {__, __, __, __, __, __, __, __, __, __, __, c(13, 1), __, __},
    {__, __, __, __, c(16, 4), __, c(16, 4), __, c(6, 5), __, __, c(0, 1), c(7, 2), c(8, 5)},
    {__, __, __, __, __, __, __, __, c(6, 5), __, __, c(7, 2), c(7, 2), c(8, 5)},
    {__, __, __, __, __, __, __, __, __, __, __, c(8, 3), __, __},
    {__, __, __, __, __, __, __, __, __, __, __, __, __, __},
    {__, __, __, __, __, __, c(16, 4), __, c(8, 5), __, __, c(8, 5), __, __},
    {__, __, c(0, 6), c(16, 4), __, __, __, __, __, __, __, __, __, __},
};

}  // namespace

const Table& sTable(Kind kind) {
  switch (kind) {
    case CLIENT_INVITE: return kClientInvite;
    case SERVER_INVITE: return kServerInvite;
    case CLIENT_NON_INVITE: return kClientNonInvite;
    case SERVER_NON_INVITE: break;
  }
  return kServerNonInvite;
}

// The range is tested on the raw number before the cast, so the result is one of the four
// enumerators: 2 gives SERVER_INVITE, 0 or 9 gives SERVER_NON_INVITE.
Kind sKindOf(uint8_t stored) {
  return stored >= CLIENT_INVITE && stored <= SERVER_NON_INVITE ? static_cast<Kind>(stored) : SERVER_NON_INVITE;
}

const char* sTableName(Kind kind) {
  switch (kind) {
    case CLIENT_INVITE: return "ClientInviteTable";
    case SERVER_INVITE: return "ServerInviteTable";
    case CLIENT_NON_INVITE: return "ClientNonInviteTable";
    case SERVER_NON_INVITE: return "ServerNonInviteTable";
  }
  return "UnknownTable";
}

const char* sStateName(int state) {
  switch (state) {
    case KV_INITIAL: return "KV_INITIAL";
    case KV_CALLING: return "KV_CALLING";
    case KV_PROCEEDING: return "KV_PROCEEDING";
    case KV_FINAL_STATUS: return "KV_FINAL_STATUS";
    case KV_TERMINATED: return "KV_TERMINATED";
    case KV_COMPLETED: return "KV_COMPLETED";
    default: return "Unknown state";
  }
}

}  // namespace KvSipTransition

// The longest names have 15 characters and fill the 16 bytes with their terminator.
const char StateToText[9][16] = {"KV_INITIAL",   "KV_CALLING",   "KV_PROCEEDING",   "KV_FINAL_STATUS", "KV_TERMINATED",
                                 "KV_COMPLETED", "KV_ANY_STATE", "KV_END_OF_TABLE", "KV_STATE_END"};
const char InputToText[15][16] = {"KV_START",      "KV_T1",      "KV_T4",          "KV_Tn",     "KV_T1_EXPIRED",
                                  "KV_T4_EXPIRED", "KV_TIMEOUT", "KV_INVITE",      "KV_CANCEL", "KV_CANCEL_TIMER",
                                  "KV_ACK",        "KV_REQUEST", "KV_PROVISIONAL", "KV_FINAL",  "KV_INPUT_END"};
const char ActionToText[10][23] = {"KV_NO_ACTION",        "KV_SEND_REQUEST", "KV_SEND_INVITE",
                                   "KV_SEND_ACK",         "KV_SEND_OK",      "KV_PROC_CANCEL",
                                   "KV_SEND_PROVISIONAL", "KV_SEND_FINAL",   "KV_SEND_FINAL_RESPONSE",
                                   "KV_ACTION_END"};
