#pragma once
// Echo cancellation: the event names only, so far.
#include "dlgsim/values.h"
