/*
 * Brings text into its stored form by field index, passing attachments and non-text through
 * unchanged.
 */
#include "storage/columns.h"

#include "storage/value.h"

namespace storage {

Value stored_field(int index, const Value& value)
{
    if (index == COL_ATTACHMENT || !value.is_text())
        return value;
    return Value(field_text(value.as_text(), index == COL_REMARK));
}

} // namespace storage
