#pragma once
// The premium and rebate calculator: its state and text forms, and its window.

#include "calc/calc_dialog.h"
#include "calc/calc_state.h"
