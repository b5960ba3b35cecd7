#pragma once
// The whole ledger database, for a caller that works with most of it; one
// that needs a part includes that part's header.

#include "storage/attach_dirs.h"
#include "storage/columns.h"
#include "storage/db_error.h"
#include "storage/kept_counts.h"
#include "storage/ledger_file.h"
#include "storage/records.h"
#include "storage/schema.h"
#include "storage/search.h"
#include "storage/sheets.h"
