// Texts of the manager, looked up by key (the key is the translation id).
// A key the loaded translation does not hold shows as the key itself.
#pragma once

#include <QString>

class QCoreApplication;

// Replaces the manager's translation by the simplified Chinese one or the
// English one.  False when the compiled-in translation cannot be loaded
// (every text then shows as its key).
bool InstallManagerTranslation(QCoreApplication& app, bool bChinese);
// The same, in the language the user's locale selects (the PIN prompt's
// rule).
bool InstallManagerTranslation(QCoreApplication& app);

QString ManagerText(const char* pszKey);
