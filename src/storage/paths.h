#pragma once
// The program folder: every data and settings file of the ledger side lives
// beside the executable, so an installation can be copied as one folder.

#include <QString>

namespace storage {

// The folder of the running executable, links resolved; fixed at the first call,
// which may happen before the application object exists.
const QString& APP_DIR();

// A read-only resource travelling with the program (the window icon, …);
// whether the file exists is not checked.
QString resource(const QString& name);

// The path of a file in the program folder.
QString app_file(const QString& name);

// Tests point the program folder at a temporary one; users get no such option.
void override_app_dir(const QString& dir);

} // namespace storage
