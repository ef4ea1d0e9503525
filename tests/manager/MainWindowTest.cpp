// The main window's actions with scripted answers: button states, delete,
// change PIN and the certificate window.
#include <dlfcn.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include <QItemSelectionModel>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTreeView>
#include <p11-kit/pkcs11.h>

#include "ManagerFixture.h"
#include "ScriptedUi.h"
#include "core/storage/Container.h"
#include "core/token/TokenHandle.h"
#include "manager/CertivaWindow.h"
#include "manager/KeySetModel.h"

namespace {

namespace fs = std::filesystem;

// SetUp runs BuildKeySet, so every test starts with the same key set. The window is made lazily by
// Window(), so a test can change the home or the key set before the first listing.
class MainWindowTest : public ManagerFixture {
protected:
    void SetUp() override
    {
        ManagerFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(BuildKeySet());
    }
    void TearDown() override
    {
        // The window is destroyed before the base TearDown leaves the home, so it does not outlive
        // the home it listed.
        m_pWindow.reset();
        ManagerFixture::TearDown();
    }

    CertivaWindow& Window()
    {
        if (!m_pWindow) {
            // It is built from m_ui, so its questions, dialogs and alerts go to the scripted
            // answers and are recorded there. Construction does the first listing.
            m_pWindow = std::make_unique<CertivaWindow>(m_ui);
        }
        return *m_pWindow;
    }
    // Returns the index of the first node with this caption, found depth-first, or an invalid
    // index when none matches. It is built from the node's row under its parent's index.
    QModelIndex IndexOf(const QString& strName)
    {
        CertManagerNode* pNode = FindNode(Window().Model()->RootNode(), strName);
        if (pNode == nullptr) {
            return QModelIndex();
        }
        return Window().Model()->index(pNode->m_nRow, 0,
                                       pNode->m_pParent == nullptr
                                           ? QModelIndex()
                                           : IndexOfNode(pNode->m_pParent));
    }
    QModelIndex IndexOfNode(CertManagerNode* pNode)
    {
        // The root has no parent and is always top row 0.
        if (pNode->m_pParent == nullptr) {
            return Window().Model()->index(0, 0);
        }
        return Window().Model()->index(pNode->m_nRow, 0, IndexOfNode(pNode->m_pParent));
    }
    void Select(const QString& strName)
    {
        const QModelIndex index = IndexOf(strName);
        ASSERT_TRUE(index.isValid()) << strName.toStdString();
        // ClearAndSelect replaces any earlier selection, so exactly one row is selected. An
        // unknown caption fails the test at the assertion above.
        Window().m_nsCertView->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
    }
    // Change PIN, View certificate, Delete container enabled; Refresh always.
    std::string Buttons()
    {
        // Refresh must be enabled whatever is selected. The returned string has one letter or '-'
        // for each button in P V D order; for example, a token row gives "P--".
        EXPECT_TRUE(Window().m_btnRefresh->isEnabled());
        std::string str;
        str += Window().m_btnModifyPIN->isEnabled() ? "P" : "-";
        str += Window().m_btnViewCert->isEnabled() ? "V" : "-";
        str += Window().m_btnDeleteContainer->isEnabled() ? "D" : "-";
        return str;
    }
    std::vector<QString> Messages() const
    {
        std::vector<QString> vtr;
        // Collects every alert's message in the order shown.
        for (const auto& stAlert : m_ui.m_vtrAlerts) {
            vtr.push_back(stAlert.strMessage);
        }
        return vtr;
    }
    bool ContainerFileExists(const std::string& strName) const
    {
        return fs::exists(ContainerFilePath(kDefaultToken, strName));
    }
    int LeftTimes(const char* pszToken = kDefaultToken)
    {
        // Stays -1 if GetPINInfo does not set it.
        int nLeft = -1;
        EXPECT_EQ(TokenHandle::GetPINInfo(pszToken, &nLeft), 0u);
        return nLeft;
    }

    ScriptedUi m_ui;
    std::unique_ptr<CertivaWindow> m_pWindow;
};

TEST_F(MainWindowTest, ButtonsFollowTheSelectionAndEveryRebuild)
{
    // Nothing is selected at start.
    EXPECT_EQ(Buttons(), "---") << "at start";
    // The window expands the whole tree when it builds it.
    EXPECT_TRUE(Window().m_nsCertView->isExpanded(IndexOf("Both"))) << "expanded all";
    // Each kind of row enables one action at most: the key set none, a token Change PIN, a
    // container Delete, and a certificate View.
    const struct {
        const char* pszRow;
        const char* pszButtons;
    } aCases[] = {
        {"Velmoray Key Set : 2 token(s)", "---"},
        {kDefaultToken, "P--"},
        {"RSA signer", "--D"},
        {"RSA(1024)-Signature", "-V-"},
    };
    for (const auto& t : aCases) {
        Select(t.pszRow);
        EXPECT_EQ(Buttons(), t.pszButtons) << t.pszRow;
    }
    // A model reset drops the selection without telling; the buttons must
    // follow anyway.
    QTest::mouseClick(Window().m_btnRefresh, Qt::LeftButton);
    // Refresh resets the model, and the selection and buttons are cleared with it.
    EXPECT_EQ(Buttons(), "---");
    EXPECT_EQ(Window().SelectedNode(), nullptr);
    // The rebuilt tree is expanded again.
    EXPECT_TRUE(Window().m_nsCertView->isExpanded(IndexOf("RSA signer")));

    // Actions re-check the row: none of these opens anything.
    Select("Both");
    Window().clickViewCert();
    Window().clickModifyPIN();
    Window().doubleClickNode(IndexOf(kDefaultToken));
    Window().doubleClickNode(IndexOf("Both"));
    Select(kDefaultToken);
    Window().clickDeleteContainer();
    EXPECT_TRUE(m_ui.m_vtrCertificates.empty());
    EXPECT_TRUE(m_ui.m_vtrLeftTimesShown.empty());
    EXPECT_TRUE(m_ui.m_vtrQuestions.empty());
}

TEST_F(MainWindowTest, ViewCertificateShowsItsTextsForRSAAndSM2)
{
    Select("RSA(1024)-Signature");
    QTest::mouseClick(Window().m_btnViewCert, Qt::LeftButton);
    // A double click on a certificate row opens the same window as the button. The texts are
    // recorded in call order.
    Window().doubleClickNode(IndexOf("SM2(256)-Exchange"));
    ASSERT_EQ(m_ui.m_vtrCertificates.size(), 2u);
    const _certificateTexts& rsa = m_ui.m_vtrCertificates[0];
    // Self-signed, so subject and issuer match. The subject was made as O then CN and is shown as
    // CN first.
    EXPECT_EQ(rsa.strSubjectDN, "CN=Bob RSA, O=Velmoray");
    EXPECT_EQ(rsa.strIssuerDN, "CN=Bob RSA, O=Velmoray");
    EXPECT_FALSE(rsa.strSerialNO.isEmpty());
    // Both validity dates are 19 characters long.
    EXPECT_EQ(rsa.strValidFrom.size(), 19);
    EXPECT_EQ(rsa.strValidTo.size(), 19);
    const _certificateTexts& sm2 = m_ui.m_vtrCertificates[1];
    EXPECT_EQ(sm2.strSubjectDN, "CN=Alice SM2, O=Velmoray, C=CN");
}

// A certificate that does not parse still opens the window, empty.
TEST_F(MainWindowTest, UnreadableCertificateOpensTheWindowEmpty)
{
    // On kSecondToken, so it does not disturb the kDefaultToken rows. Only the exchange slot holds
    // the bytes that do not parse, so the container's one child is captioned "Exchange".
    ASSERT_NO_FATAL_FAILURE(MakeContainer(kSecondToken, "Broken", KEY_TYPE_SM2, {}, {0x30, 0x03, 0x02, 0x01, 0x01}));
    Select("Exchange");
    EXPECT_EQ(Buttons(), "-V-");
    // A certificate of unknown family gets no icon.
    EXPECT_TRUE(Window().Model()->data(IndexOf("Exchange"), Qt::DecorationRole).isNull());
    Window().clickViewCert();
    ASSERT_EQ(m_ui.m_vtrCertificates.size(), 1u);
    const _certificateTexts& stTexts = m_ui.m_vtrCertificates[0];
    for (const QString& str : {stTexts.strSubjectDN, stTexts.strIssuerDN, stTexts.strSerialNO, stTexts.strValidFrom,
                               stTexts.strValidTo}) {
        EXPECT_TRUE(str.isEmpty()) << str.toStdString();
    }
}

TEST_F(MainWindowTest, DeleteAsksAndOnlyYesDeletes)
{
    const std::string strNoCert = "No certificate";
    // The default confirmation answers no.
    Select("No certificate");
    QTest::mouseClick(Window().m_btnDeleteContainer, Qt::LeftButton);
    ASSERT_EQ(m_ui.m_vtrQuestions.size(), 1u);
    EXPECT_EQ(m_ui.m_vtrQuestions[0].strTitle, "Delete Container");
    EXPECT_EQ(m_ui.m_vtrQuestions[0].strMessage,
              "Delete this key container and its keys and certificates:No certificate");
    EXPECT_TRUE(ContainerFileExists(strNoCert)) << "NO deletes nothing";
    EXPECT_TRUE(m_ui.m_vtrAlerts.empty());
    // Even after no, the tree is rebuilt and the selection is dropped.
    EXPECT_EQ(Buttons(), "---") << "the tree was rebuilt";
    EXPECT_TRUE(Window().m_nsCertView->isExpanded(IndexOf("Both")));

    // From here every question is answered yes.
    m_ui.m_fnConfirm = [] { return true; };
    Select("No certificate");
    QTest::mouseClick(Window().m_btnDeleteContainer, Qt::LeftButton);
    EXPECT_FALSE(ContainerFileExists(strNoCert));
    EXPECT_EQ(Messages(), std::vector<QString>{"The key container has been deleted."});
    EXPECT_EQ(FindNode(Window().Model()->RootNode(), "No certificate"), nullptr);
    // Deleting a container leaves the token count unchanged.
    EXPECT_EQ(Window().Model()->RootNode()->m_strName, "Velmoray Key Set : 2 token(s)");

    // A binary name is deleted by its bytes, not by the text shown.
    Select("0xA1B2");
    QTest::mouseClick(Window().m_btnDeleteContainer, Qt::LeftButton);
    EXPECT_FALSE(ContainerFileExists(kBinaryName));
    EXPECT_EQ(Messages().back(), "The key container has been deleted.");
    EXPECT_EQ(FindNode(Window().Model()->RootNode(), "0xA1B2"), nullptr);
}

// A file that cannot be removed (here a folder in its place: permission
// bits would not stop root) is reported, and the tree is rebuilt.
TEST_F(MainWindowTest, DeleteThatFailsIsReported)
{
    const std::string strPath = ContainerFilePath(kDefaultToken, "RSA signer");
    // Runs after the question is asked. It swaps the container's file for a folder at the same
    // path so the removal fails.
    m_ui.m_fnConfirm = [&] {
        fs::remove(strPath);
        fs::create_directory(strPath);
        return true;
    };
    Select("RSA signer");
    QTest::mouseClick(Window().m_btnDeleteContainer, Qt::LeftButton);
    EXPECT_EQ(Messages(), std::vector<QString>{"The key container could not be deleted."});
    EXPECT_TRUE(fs::is_directory(strPath));
    // The folder is not listed as a container, so the rebuilt tree drops the row.
    EXPECT_EQ(FindNode(Window().Model()->RootNode(), "RSA signer"), nullptr) << "rebuilt from disk";
}

// The confirmation runs an event loop: whatever happens there (here a
// refresh that frees every node), the container named in the question goes.
TEST_F(MainWindowTest, DeleteUsesTheNamesCopiedBeforeTheQuestion)
{
    // Inside the confirmation, a refresh frees every node and another container is selected. The
    // delete must still remove "RSA signer", the one it asked about.
    m_ui.m_fnConfirm = [&] {
        Window().clickRefresh();
        Select("Both");
        return true;
    };
    Select("RSA signer");
    Window().clickDeleteContainer();
    EXPECT_FALSE(ContainerFileExists("RSA signer"));
    EXPECT_TRUE(ContainerFileExists("Both"));
    EXPECT_EQ(Messages(), std::vector<QString>{"The key container has been deleted."});
}

// An application still holding the container cannot write it back.
TEST_F(MainWindowTest, DeletedContainerStaysDeletedAfterAFlushedWrite)
{
    // An open Container object for "Both", made before the delete. After the delete, its flushed
    // write must fail and must not create the file again.
    std::unique_ptr<Container> pHeld(Container::CreateRegisteredContainer(kDefaultToken, "Both", true));
    ASSERT_NE(pHeld, nullptr);
    m_ui.m_fnConfirm = [] { return true; };
    Select("Both");
    Window().clickDeleteContainer();
    ASSERT_FALSE(ContainerFileExists("Both"));
    const std::string strKey = "private key";
    EXPECT_NE(pHeld->WriteFileInfo(AT_SIGNATURE, reinterpret_cast<const unsigned char*>(strKey.data()),
                                   static_cast<int>(strKey.size()), KEYINFOID_PRIVATEKEY, true),
              0u);
    EXPECT_FALSE(ContainerFileExists("Both"));
}

TEST_F(MainWindowTest, ChangePIN)
{
    // Cancelled: nothing else happens.
    Select(kDefaultToken);
    // The default PIN dialog cancels. It was still shown with the six tries of a fresh token.
    QTest::mouseClick(Window().m_btnModifyPIN, Qt::LeftButton);
    EXPECT_EQ(m_ui.m_vtrLeftTimesShown, std::vector<long>{6});
    EXPECT_TRUE(m_ui.m_vtrAlerts.empty());

    // A wrong old PIN spends a try, and the message says how many are left.
    m_ui.m_fnPIN = [](std::string& strOld, std::string& strNew) {
        strOld = "111111";
        strNew = "24681357";
        return true;
    };
    Select(kDefaultToken);
    Window().clickModifyPIN();
    EXPECT_EQ(Messages(), std::vector<QString>{"The PIN could not be changed. Attempts left : 5!"});
    EXPECT_EQ(m_ui.m_vtrAlerts[0].strTitle, "Change PIN");
    // The lost try is read back from the token itself, not only from the message.
    EXPECT_EQ(LeftTimes(), 5);

    m_ui.m_fnPIN = [](std::string& strOld, std::string& strNew) {
        strOld = "908172";
        strNew = "24681357";
        return true;
    };
    // The token is still selected. The dialog shows 5, and a correct change sets the count back to
    // 6.
    Window().clickModifyPIN();
    EXPECT_EQ(m_ui.m_vtrLeftTimesShown.back(), 5);
    EXPECT_EQ(Messages().back(), "The PIN has been changed.");
    EXPECT_EQ(LeftTimes(), 6);
}

TEST_F(MainWindowTest, ChangePINOnALockedTokenOpensNoDialog)
{
    // Six wrong old PINs use up all six tries.
    for (int i = 0; i < 6; ++i) {
        TokenHandle::ChangePIN(kSecondToken, "000000", "12345678");
    }
    ASSERT_EQ(LeftTimes(kSecondToken), 0);
    Select(kSecondToken);
    Window().clickModifyPIN();
    // With no tries left, the PIN dialog is not shown at all.
    EXPECT_EQ(Messages(), std::vector<QString>{"The PIN is locked: no attempts are left."});
    EXPECT_TRUE(m_ui.m_vtrLeftTimesShown.empty());

    // Without the token's .config, GetPINInfo fails and a different message is shown.
    fs::remove(KeySetPath() + "/" + kSecondToken + "/.config");
    Window().clickModifyPIN();
    EXPECT_EQ(Messages().back(), "The PIN state of the token could not be read.");
}

// The token the module made: tries spent through C_Login show in the
// dialog, and after the change C_Login takes the new PIN only.
TEST_F(MainWindowTest, ChangePINOnTheTokenTheModuleMade)
{
    // A fresh home without the SetUp key set, so the window later lists the token the module made.
    m_home.Leave();
    m_home.Enter();
    void* hModule = dlopen(TESSERA_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(hModule, nullptr) << dlerror();
    auto pfnGetFunctionList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(hModule, "C_GetFunctionList"));
    ASSERT_NE(pfnGetFunctionList, nullptr);
    CK_FUNCTION_LIST_PTR p11 = nullptr;
    ASSERT_EQ(pfnGetFunctionList(&p11), CKR_OK);
    ASSERT_EQ(p11->C_Initialize(nullptr), CKR_OK);
    CK_SESSION_HANDLE hSession = 0;
    // Opens an RW session on slot 1.
    ASSERT_EQ(p11->C_OpenSession(1, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &hSession), CKR_OK);
    auto login = [&](const char* pszPIN) {
        CK_RV rv = p11->C_Login(hSession, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(pszPIN)),
                                std::strlen(pszPIN));
        if (rv == CKR_OK) {
            // Logs out after a good login so the next call is a fresh login.
            p11->C_Logout(hSession);
        }
        return rv;
    };
    EXPECT_EQ(login("000000"), CKR_PIN_INCORRECT);
    // Two wrong logins take the tries from 6 to 4.
    EXPECT_EQ(login("111111"), CKR_PIN_INCORRECT);

    m_ui.m_fnPIN = [](std::string& strOld, std::string& strNew) {
        strOld = "908172";
        strNew = "13572468";
        return true;
    };
    Select(kDefaultToken);
    Window().clickModifyPIN();
    // The dialog shows the 4 tries left after the module's failed logins.
    EXPECT_EQ(m_ui.m_vtrLeftTimesShown, std::vector<long>{4});
    EXPECT_EQ(Messages(), std::vector<QString>{"The PIN has been changed."});

    EXPECT_EQ(login("13572468"), CKR_OK);
    // After the change, the old PIN is refused.
    EXPECT_EQ(login("908172"), CKR_PIN_INCORRECT);
    p11->C_CloseSession(hSession);
    p11->C_Finalize(nullptr);
}

TEST_F(MainWindowTest, FailedFirstListingIsShownAndRefreshRecovers)
{
    // A fresh home without the SetUp key set, so the first listing can be made to fail.
    m_home.Leave();
    m_home.Enter();
    const std::string strKeySet = KeySetPath();
    fs::create_directories(fs::path(strKeySet).parent_path());
    // The file is put in place before Window() makes the window, so it breaks the window's first
    // listing.
    std::ofstream(strKeySet) << "not a folder";
    EXPECT_EQ(Window().Model()->RootNode()->m_strName, "Velmoray Key Set");
    // The status bar message ends with the hex error code.
    EXPECT_TRUE(Window().statusBar()->currentMessage().startsWith("The key set could not be read (0x"));

    fs::remove(strKeySet);
    ASSERT_NO_FATAL_FAILURE(BuildKeySet());
    Window().clickRefresh();
    EXPECT_EQ(Window().Model()->RootNode()->m_strName, "Velmoray Key Set : 2 token(s)");
    // A good refresh clears the message and expands the tree again.
    EXPECT_TRUE(Window().statusBar()->currentMessage().isEmpty());
    EXPECT_TRUE(Window().m_nsCertView->isExpanded(IndexOf("Both")));
}

}  // namespace
