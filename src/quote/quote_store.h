#pragma once
// The quote store, one header per concern: where documents live, the error
// log, the format and its stored values, folder names, documents, window
// state and the quote index, calculator states, files of a document, and
// the text functions. Nothing here shows a window.

#include "quote/quote_calc_state.h"
#include "quote/quote_docs.h"
#include "quote/quote_files.h"
#include "quote/quote_format.h"
#include "quote/quote_log.h"
#include "quote/quote_names.h"
#include "quote/quote_paths.h"
#include "quote/quote_text.h"
#include "quote/quote_ui_state.h"
#include "quote/quote_values.h"
