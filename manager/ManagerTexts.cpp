/*
 * Keeps at most one installed translator. Each install removes and deletes the previous one before
 * it loads the new file, and a load failure leaves none installed. ManagerText hands the key to
 * qtTrId, so lookups go through whichever translator is current.
 */
#include "manager/ManagerTexts.h"

#include <QCoreApplication>
#include <QTranslator>

#include "core/platform/ChineseLocale.h"

namespace {

// The application's one translator; it lives as long as the application.
QTranslator* g_pTranslator = nullptr;

}  // namespace

bool InstallManagerTranslation(QCoreApplication& app, bool bChinese)
{
    // Repeated calls replace the translator instead of stacking a second one.
    if (g_pTranslator != nullptr) {
        QCoreApplication::removeTranslator(g_pTranslator);
        delete g_pTranslator;
        g_pTranslator = nullptr;
    }
    auto* pTranslator = new QTranslator(&app);
    const QString strFile =
        bChinese ? QStringLiteral(":/i18n/certiva_zh_CN.qm") : QStringLiteral(":/i18n/certiva_en.qm");
    // At this point the old translator is already gone, so a failed load leaves every text showing
    // as its key.
    if (!pTranslator->load(strFile)) {
        delete pTranslator;
        return false;
    }
    QCoreApplication::installTranslator(pTranslator);
    g_pTranslator = pTranslator;
    return true;
}

bool InstallManagerTranslation(QCoreApplication& app)
{
    return InstallManagerTranslation(app, IsChineseLocale());
}

QString ManagerText(const char* pszKey)
{
    return qtTrId(pszKey);
}
