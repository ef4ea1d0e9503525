// certiva: the certificate manager of the software token.  It works on the
// key set's files through the token core, not through PKCS#11.
#include <QApplication>

#include "manager/CertivaWindow.h"
#include "manager/ManagerIcons.h"
#include "manager/ManagerStartup.h"
#include "manager/ManagerTexts.h"
#include "manager/QtManagerUi.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Certiva"));
    QApplication::setDesktopFileName(QStringLiteral("certiva"));
    QApplication::setWindowIcon(KeysetIcon());
    InstallManagerTranslation(app);
    int nResult = 0;
    {
        QtManagerUi ui;
        CertivaWindow window(ui);
        window.show();
        nResult = QApplication::exec();
    }
    // Nothing is traced after this.
    StopManagerCore();
    return nResult;
}
