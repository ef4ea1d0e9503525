// Keys and a certificate written by OpenSC's pkcs11-tool through the module
// appear in the manager's tree, and a container deleted there is gone for
// the client too.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <QPushButton>
#include <QTest>
#include <QTreeView>

#include "ManagerFixture.h"
#include "ScriptedUi.h"
#include "manager/CertivaWindow.h"
#include "manager/KeySetModel.h"

namespace {

// A sanitized module needs the runtime loaded into the client first.
#ifdef TESSERA_CLIENT_PRELOAD
constexpr const char* kPreload = TESSERA_CLIENT_PRELOAD;
#else
constexpr const char* kPreload = "";
#endif

class ClientKeysTest : public ManagerFixture {
protected:
    // Runs a shell command in the throwaway home; its output, or "" with
    // bOk false when it fails.
    std::string Run(const std::string& strCommand, bool& bOk)
    {
        const std::string strFull = "cd '" + m_home.Path() + "' && " + strCommand + " 2>&1";
        FILE* pPipe = popen(strFull.c_str(), "r");
        std::string strOut;
        if (pPipe == nullptr) {
            bOk = false;
            return strOut;
        }
        char szBuffer[4096];
        size_t nRead = 0;
        while ((nRead = fread(szBuffer, 1, sizeof(szBuffer), pPipe)) > 0) {
            strOut.append(szBuffer, nRead);
        }
        bOk = pclose(pPipe) == 0;
        return strOut;
    }
    std::string Tool(const std::string& strArguments, bool& bOk)
    {
        return Run(std::string("env LD_PRELOAD='") + kPreload + "' ASAN_OPTIONS=detect_leaks=0 pkcs11-tool --module '" +
                       TESSERA_MODULE_PATH + "' " + strArguments,
                   bOk);
    }
};

TEST_F(ClientKeysTest, WrittenByPkcs11ToolShownAndDeletedForIt)
{
    // "key1#1": the signature pair of container "key1".
    const std::string strLogin = "--login --pin 908172 ";
    bool bOk = false;
    std::string strOut = Tool(strLogin + "--keypairgen --key-type rsa:2048 -m RSA-PKCS-KEY-PAIR-GEN "
                                         "--id 6b6579312331 --label key1",
                              bOk);
    ASSERT_TRUE(bOk) << strOut;
    strOut = Tool("--read-object --type pubkey --id 6b6579312331 -o pub.der", bOk);
    ASSERT_TRUE(bOk) << strOut;
    // A certificate of the token's public key, signed by a throwaway key.
    strOut = Run("openssl pkey -pubin -inform DER -in pub.der -out pub.pem && "
                 "openssl req -new -newkey rsa:2048 -nodes -keyout ca.key -subj /CN=key1 -out req.pem && "
                 "printf 'keyUsage=digitalSignature\\n' > ext.cnf && "
                 "openssl x509 -req -in req.pem -signkey ca.key -force_pubkey pub.pem -days 30 "
                 "-extfile ext.cnf -outform DER -out cert.der",
                 bOk);
    ASSERT_TRUE(bOk) << strOut;
    strOut = Tool(strLogin + "--write-object cert.der --type cert --id 6b6579312331 --label key1", bOk);
    ASSERT_TRUE(bOk) << strOut;

    ScriptedUi ui;
    CertivaWindow window(ui);
    CertManagerNode* pContainer = FindNode(window.Model()->RootNode(), "key1");
    ASSERT_NE(pContainer, nullptr);
    EXPECT_EQ(ChildNames(pContainer), std::vector<QString>{"RSA(2048)-Signature"});

    ui.m_fnConfirm = [] { return true; };
    const QModelIndex token = window.Model()->index(pContainer->m_pParent->m_nRow, 0, window.Model()->index(0, 0));
    window.m_nsCertView->selectionModel()->select(window.Model()->index(pContainer->m_nRow, 0, token),
                                                  QItemSelectionModel::ClearAndSelect);
    QTest::mouseClick(window.m_btnDeleteContainer, Qt::LeftButton);
    ASSERT_FALSE(ui.m_vtrAlerts.empty());
    EXPECT_EQ(ui.m_vtrAlerts.back().strMessage, "The key container has been deleted.");
    EXPECT_EQ(FindNode(window.Model()->RootNode(), "key1"), nullptr);

    for (const char* pszType : {"cert", "pubkey"}) {
        strOut = Tool(std::string("--read-object --id 6b6579312331 -o out.der --type ") + pszType, bOk);
        EXPECT_FALSE(bOk) << pszType;
        EXPECT_NE(strOut.find("object not found"), std::string::npos) << strOut;
    }
}

}  // namespace
