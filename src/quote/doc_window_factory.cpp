#include "quote/doc_windows.h"

namespace quote {

DocWindowFactory default_doc_window_factory()
{
    return {};
}

} // namespace quote
