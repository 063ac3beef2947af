// The four constant transition tables of the SIP transactions and their
// state, input and action numbers. Only the message-driven inputs are ever
// looked up; timer expiries change the state by hand in the transactions.
#pragma once

#include <cstdint>

namespace KvSipTransition {

enum State {
  KV_INITIAL = 0,
  KV_CALLING = 1,
  KV_PROCEEDING = 2,
  KV_FINAL_STATUS = 3,
  KV_TERMINATED = 4,
  KV_COMPLETED = 5,
  KV_ANY_STATE = 6,
  KV_END_OF_TABLE = 7,
  KV_STATE_END = 8
};

enum Input {
  KV_START = 0,
  KV_T1 = 1,
  KV_T4 = 2,
  KV_Tn = 3,
  KV_T1_EXPIRED = 4,
  KV_T4_EXPIRED = 5,
  KV_TIMEOUT = 6,
  KV_INVITE = 7,
  KV_CANCEL = 8,
  KV_CANCEL_TIMER = 9,
  KV_ACK = 10,
  KV_REQUEST = 11,
  KV_PROVISIONAL = 12,
  KV_FINAL = 13,
  KV_INPUT_END = 14
};

enum Action {
  KV_UNDEFINED = -1,
  KV_NO_ACTION = 0,
  KV_SEND_REQUEST = 1,
  KV_RESEND_ACK = 4,
  KV_ISSUE_CANCEL = 6,
  KV_ISSUE_PROVISIONAL = 7,
  KV_ISSUE_FINAL = 8,
  KV_ON_PROVISIONAL = 10,
  KV_ON_FINAL = 12,
  KV_ON_REQUEST = 13,
  KV_ON_ACK = 14,
  KV_ON_CANCEL = 15,
  KV_REMOVE = 16
};

constexpr int ROWS = 7;
constexpr int COLUMNS = 14;

struct Cell {
  int32_t action;
  int32_t next;
};

using Table = Cell[ROWS][COLUMNS];

// The stored form's number of each table, and the tables themselves.
enum Kind : uint8_t { CLIENT_INVITE = 1, SERVER_INVITE = 2, CLIENT_NON_INVITE = 3, SERVER_NON_INVITE = 4 };

const Table& sTable(Kind kind);
// Any number other than the four reads as the server non-INVITE table.
Kind sKindOf(uint8_t stored);
const char* sTableName(Kind kind);
// "Unknown state" outside the six states a transaction takes.
const char* sStateName(int state);

}  // namespace KvSipTransition

// Texts for users of the stack, in enumeration order.
extern const char StateToText[9][16];
extern const char InputToText[15][16];
extern const char ActionToText[10][23];
