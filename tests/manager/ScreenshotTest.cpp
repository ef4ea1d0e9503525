// Screenshots of the real windows on the fixture key set: the whole X
// screen is grabbed, so this runs only on an X server (xvfb-run) with
// TESSERA_SCREENSHOT_DIR naming the folder to write to.
#include <cstdlib>
#include <functional>

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include "ManagerFixture.h"
#include "manager/CertivaWindow.h"
#include "manager/KeySetModel.h"
#include "manager/ManagerTexts.h"
#include "manager/ModifyPINDialog.h"
#include "manager/QtManagerUi.h"
#include "manager/ViewCertDialog.h"

namespace {

// SetUp skips unless TESSERA_SCREENSHOT_DIR is set and the platform is xcb; otherwise it makes the
// folder, then builds the fixture home and key set.
class Screenshot : public ManagerFixture {
protected:
    void SetUp() override
    {
        const char* pszDir = std::getenv("TESSERA_SCREENSHOT_DIR");
        // Without a platform chosen by the caller, main selects offscreen, so this check keeps
        // ordinary runs from grabbing a screen that does not exist.
        if (pszDir == nullptr || pszDir[0] == '\0' || QGuiApplication::platformName() != "xcb") {
            GTEST_SKIP() << "screenshots are taken by make screenshot, on an X server";
        }
        // The folder is taken in the local 8-bit encoding, the way the environment supplies it.
        m_dir = QDir(QString::fromLocal8Bit(pszDir));
        ASSERT_TRUE(m_dir.mkpath("."));
        // The fixture's own SetUp runs only after the checks pass, so a skipped run builds no
        // home.
        ManagerFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(BuildKeySet());
    }
    void TearDown() override
    {
        // Puts the English translation back, since the test installs Chinese, then runs the
        // fixture's own teardown.
        if (!m_dir.path().isEmpty()) {
            InstallManagerTranslation(*qApp, false);
            ManagerFixture::TearDown();
        }
    }

    // The whole X screen, once everything has been drawn.
    void Grab(const char* pszFile)
    {
        // Ten waits of 50 ms, half a second of event processing in all, so moved and resized
        // windows are repainted before the grab.
        for (int i = 0; i < 10; ++i) {
            QTest::qWait(50);
        }
        // Window 0 asks for the whole screen rather than one window, so dialogs on top of the main
        // window are captured too.
        const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
        ASSERT_FALSE(screen.isNull());
        ASSERT_TRUE(screen.save(m_dir.filePath(QString::fromLatin1(pszFile)))) << pszFile;
    }
    void Select(CertivaWindow& window, const QString& strName)
    {
        CertManagerNode* pNode = FindNode(window.Model()->RootNode(), strName);
        ASSERT_NE(pNode, nullptr) << strName.toStdString();
        std::vector<int> vtrRows;
        for (CertManagerNode* p = pNode; p->m_pParent != nullptr; p = p->m_pParent) {
            vtrRows.insert(vtrRows.begin(), p->m_nRow);
        }
        QModelIndex index = window.Model()->index(0, 0);
        for (int nRow : vtrRows) {
            index = window.Model()->index(nRow, 0, index);
        }
        window.m_nsCertView->setCurrentIndex(index);
    }
    void Place(CertivaWindow& window)
    {
        // A fixed size and position keep the screenshots comparable from run to run.
        window.resize(560, 460);
        window.move(20, 20);
        window.show();
        window.activateWindow();
    }
    // Grabs the screen while the dialog of type T is open, then closes it
    // with Esc.
    template <class T>
    void GrabWhileOpen(const char* pszFile, std::function<void()> fnOpen)
    {
        bool bGrabbed = false;
        // Queued the same way as WhenShown, so it runs inside the modal loop that fnOpen starts.
        // reject closes the dialog, which ends that loop and lets fnOpen return.
        QTimer::singleShot(0, [&] {
            T* pDialog = nullptr;
            for (int i = 0; i < 200 && pDialog == nullptr; ++i) {
                for (QWidget* pWidget : QApplication::topLevelWidgets()) {
                    if (auto* p = qobject_cast<T*>(pWidget); p != nullptr && p->isVisible()) {
                        pDialog = p;
                    }
                }
                QTest::qWait(10);
            }
            // An ASSERT here leaves only the lambda, so the failure also shows up through bGrabbed
            // staying false.
            ASSERT_NE(pDialog, nullptr) << pszFile;
            // Each dialog is grabbed at the same spot on the screen.
            pDialog->move(120, 160);
            Grab(pszFile);
            bGrabbed = true;
            pDialog->reject();
        });
        fnOpen();
        EXPECT_TRUE(bGrabbed) << pszFile;
    }

    QDir m_dir;
    QtManagerUi m_ui;
};

TEST_F(Screenshot, MainWindowDialogsAndChinese)
{
    {
        CertivaWindow window(m_ui);
        Place(window);
        Select(window, "RSA(1024)-Signature");
        Grab("main.png");
        GrabWhileOpen<ViewCertDialog>("certificate.png", [&] { window.clickViewCert(); });
        Select(window, kDefaultToken);
        GrabWhileOpen<ModifyPINDialog>("change-pin.png", [&] { window.clickModifyPIN(); });
    }
    // The second window is built after the Chinese translation is installed, so its texts come
    // from that translation.
    ASSERT_TRUE(InstallManagerTranslation(*qApp, true));
    CertivaWindow window(m_ui);
    Place(window);
    Select(window, "SM2(256)-Exchange");
    Grab("main-zh_CN.png");
}

}  // namespace
