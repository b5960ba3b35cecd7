#pragma once
// "记录信息.txt", the plain-text snapshot of a record in its folder: its text,
// the calculator hooks that add to it, keeping it in step with the ledger,
// and the restore of a whole ledger from the snapshots.

#include "storage/calc_hooks.h"
#include "storage/info_io.h"
#include "storage/info_restore.h"
#include "storage/info_sync.h"
#include "storage/info_text.h"
