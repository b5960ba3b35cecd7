// The report window over all quote documents; until it is built, asking for
// it shows nothing.

#include "quote/quote_sheet.h"

namespace quote {

void show_report(QWidget*) { }

} // namespace quote
