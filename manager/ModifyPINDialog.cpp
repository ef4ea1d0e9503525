/*
 * Builds the change-PIN dialog, checks its fields on OK and keeps the accepted PINs in two fixed
 * buffers until GetOldAndNewPIN copies them out. ClickOK validates through FieldBytes and reports
 * each error through ManagerUi, leaving the dialog open. Only when every check passes does it fill
 * the buffers, set m_bClickOK and accept. reject clears the flag and wipes the buffers, done
 * empties the fields, and the destructor wipes the buffers again. Callers run
 * ShowModalWindowFromParent and then GetOldAndNewPIN before the dialog is destroyed.
 */
#include "manager/ModifyPINDialog.h"

#include <cstdlib>
#include <cstring>

#include <QByteArray>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/crypto/SecretMemory.h"
#include "core/token/TokenHandle.h"
#include "manager/ManagerTexts.h"
#include "manager/ManagerUi.h"

namespace {

// A field's text as UTF-8; wiped when it goes.
class FieldBytes {
public:
    explicit FieldBytes(const QLineEdit& field) : m_baText(field.text().toUtf8()) {}
    // The UTF-8 copy is zeroed before the QByteArray releases it, so the PIN does not linger in
    // freed memory.
    ~FieldBytes() { CipherSecureZero(m_baText.data(), static_cast<size_t>(m_baText.size())); }
    FieldBytes(const FieldBytes&) = delete;
    FieldBytes& operator=(const FieldBytes&) = delete;

    // 6 to 16 bytes and no NUL (a pasted one would cut the PIN short).
    bool LengthValid() const
    {
        // The length is counted in UTF-8 bytes, not characters. Six CJK characters take 18 bytes
        // and are rejected, while "123456" takes 6 bytes and passes.
        return m_baText.size() >= TOKEN_PIN_MIN_LEN && m_baText.size() <= TOKEN_PIN_MAX_LEN &&
               std::memchr(m_baText.constData(), 0, static_cast<size_t>(m_baText.size())) == nullptr;
    }
    bool operator==(const FieldBytes& other) const
    {
        // Sizes are compared first, so memcmp only runs over equal lengths and never reads past
        // the shorter text.
        return m_baText.size() == other.m_baText.size() &&
               std::memcmp(m_baText.constData(), other.m_baText.constData(), static_cast<size_t>(m_baText.size())) ==
                   0;
    }
    // Copies the text and a terminator; the caller checked the length.
    void CopyTo(char* pszBuffer) const
    {
        std::memcpy(pszBuffer, m_baText.constData(), static_cast<size_t>(m_baText.size()));
        // The copy needs size + 1 bytes; a text that passed LengthValid, at most 16 bytes, fits
        // the 128-byte buffers.
        pszBuffer[m_baText.size()] = '\0';
    }

private:
    QByteArray m_baText;
};

QLineEdit* NewPasswordField(const char* pszObjectName, QWidget* pParent)
{
    auto* pField = new QLineEdit(pParent);
    pField->setObjectName(QString::fromLatin1(pszObjectName));
    pField->setEchoMode(QLineEdit::Password);
    return pField;
}

char* MallocCopy(const char* pszText)
{
    // The size includes the terminator, so the copy is a complete C string.
    const size_t nSize = std::strlen(pszText) + 1;
    auto* pszCopy = static_cast<char*>(std::malloc(nSize));
    if (pszCopy != nullptr) {
        std::memcpy(pszCopy, pszText, nSize);
    }
    return pszCopy;
}

}  // namespace

ModifyPINDialog::ModifyPINDialog(ManagerUi& ui, long nLeftTimes, QWidget* pParent)
    : QDialog(pParent), m_ui(ui), m_nLeftTimes(nLeftTimes)
{
    // The buffers start zeroed, so they hold empty strings until OK succeeds.
    WipeBuffers();
    setWindowTitle(ManagerText("ModifyPIN"));
    m_pOriginalText = NewPasswordField("OriginalText", this);
    m_pNewText = NewPasswordField("NewText", this);
    m_pRepeatNewText = NewPasswordField("RepeatNewText", this);
    m_pPINInfo = new QLabel(this);
    m_pPINInfo->setObjectName(QStringLiteral("PINInfo"));
    // Plain text keeps a translated label from being taken as markup.
    m_pPINInfo->setTextFormat(Qt::PlainText);
    m_pPINInfo->setText(ManagerText("PINLeftTimes") + QString::number(m_nLeftTimes));

    auto* pForm = new QFormLayout;
    pForm->addRow(ManagerText("OldPINLabel"), m_pOriginalText);
    pForm->addRow(ManagerText("NewPINLabel"), m_pNewText);
    pForm->addRow(ManagerText("RepeatPINLabel"), m_pRepeatNewText);

    auto* pButtons = new QDialogButtonBox(this);
    QPushButton* pOK = pButtons->addButton(ManagerText("OKButtonTitle"), QDialogButtonBox::AcceptRole);
    pOK->setObjectName(QStringLiteral("OKButton"));
    pOK->setDefault(true);
    QPushButton* pCancel = pButtons->addButton(ManagerText("CancelButtonTitle"), QDialogButtonBox::RejectRole);
    pCancel->setObjectName(QStringLiteral("CancelButton"));
    // Cancel is not auto-default, so Enter in a field presses OK.
    pCancel->setAutoDefault(false);
    connect(pOK, &QPushButton::clicked, this, &ModifyPINDialog::ClickOK);
    connect(pCancel, &QPushButton::clicked, this, &ModifyPINDialog::ClickCancel);

    auto* pLayout = new QVBoxLayout(this);
    pLayout->addWidget(m_pPINInfo);
    pLayout->addLayout(pForm);
    pLayout->addWidget(pButtons);
    setMinimumWidth(360);
}

ModifyPINDialog::~ModifyPINDialog()
{
    WipeBuffers();
}

void ModifyPINDialog::WipeBuffers()
{
    CipherSecureZero(m_szOldPIN, sizeof(m_szOldPIN));
    CipherSecureZero(m_szNewPIN, sizeof(m_szNewPIN));
}

void ModifyPINDialog::ShowModalWindowFromParent()
{
    if (parentWidget() != nullptr) {
        // Without a parent, exec keeps its default application modality.
        setWindowModality(Qt::WindowModal);
    }
    exec();
}

void ModifyPINDialog::ClickOK()
{
    const QString strTitle = ManagerText("ModifyPIN");
    FieldBytes stOld(*m_pOriginalText);
    FieldBytes stNew(*m_pNewText);
    FieldBytes stRepeat(*m_pRepeatNewText);
    if (!stOld.LengthValid()) {
        m_ui.ShowAlert(this, strTitle, ManagerText("OldPINLengthError"));
        return;
    }
    if (!stNew.LengthValid()) {
        m_ui.ShowAlert(this, strTitle, ManagerText("NewPINLengthError"));
        return;
    }
    // The repeat field needs no length check of its own, because it must equal the new PIN, which
    // has already passed.
    if (!(stNew == stRepeat)) {
        m_ui.ShowAlert(this, strTitle, ManagerText("NewPINAndRepeatPINNotEqual"));
        return;
    }
    // The buffers are wiped before copying, so a longer PIN from an earlier accepted attempt
    // leaves no bytes behind the new terminator.
    WipeBuffers();
    stNew.CopyTo(m_szNewPIN);
    stOld.CopyTo(m_szOldPIN);
    // This flag is the only thing GetOldAndNewPIN checks to tell an accepted dialog from a
    // cancelled one.
    m_bClickOK = true;
    accept();
}

void ModifyPINDialog::ClickCancel()
{
    reject();
}

void ModifyPINDialog::reject()
{
    // Cancel, Esc and the close button all arrive here, so any of them drops the PINs.
    m_bClickOK = false;
    WipeBuffers();
    QDialog::reject();
}

void ModifyPINDialog::done(int nResult)
{
    // The fields hold PINs; they go with the dialog's window.
    m_pOriginalText->clear();
    m_pNewText->clear();
    m_pRepeatNewText->clear();
    // The fields are emptied before the base class closes the window, on accept and on reject
    // alike.
    QDialog::done(nResult);
}

bool ModifyPINDialog::GetOldAndNewPIN(char** ppszOldPIN, char** ppszNewPIN) const
{
    // On any false return the out pointers are left untouched.
    if (!m_bClickOK || ppszOldPIN == nullptr || ppszNewPIN == nullptr) {
        return false;
    }
    char* pszOld = MallocCopy(m_szOldPIN);
    char* pszNew = MallocCopy(m_szNewPIN);
    if (pszOld == nullptr || pszNew == nullptr) {
        if (pszOld != nullptr) {
            // If only one allocation failed, the other copy is wiped before it is freed.
            CipherSecureZero(pszOld, std::strlen(pszOld));
        }
        if (pszNew != nullptr) {
            CipherSecureZero(pszNew, std::strlen(pszNew));
        }
        std::free(pszOld);
        std::free(pszNew);
        return false;
    }
    *ppszOldPIN = pszOld;
    *ppszNewPIN = pszNew;
    return true;
}
