// A ManagerUi that records every text the window shows and answers from a
// script.
#pragma once

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <QString>

#include "manager/ManagerUi.h"

class ScriptedUi : public ManagerUi {
public:
    struct _shown {
        QString strTitle;
        QString strMessage;
    };

    void ShowAlert(QWidget* /*pParent*/, const QString& strTitle, const QString& strMessage) override
    {
        m_vtrAlerts.push_back({strTitle, strMessage});
    }
    bool Confirm(QWidget* /*pParent*/, const QString& strTitle, const QString& strMessage) override
    {
        m_vtrQuestions.push_back({strTitle, strMessage});
        return m_fnConfirm ? m_fnConfirm() : false;
    }
    bool AskOldAndNewPIN(QWidget* /*pParent*/, long nLeftTimes, char** ppszOldPIN, char** ppszNewPIN) override
    {
        m_vtrLeftTimesShown.push_back(nLeftTimes);
        std::string strOld;
        std::string strNew;
        if (!m_fnPIN || !m_fnPIN(strOld, strNew)) {
            return false;
        }
        *ppszOldPIN = MallocCopy(strOld);
        *ppszNewPIN = MallocCopy(strNew);
        return true;
    }
    void ShowCertificate(QWidget* /*pParent*/, const _certificateTexts& stTexts) override
    {
        m_vtrCertificates.push_back(stTexts);
    }

    std::vector<_shown> m_vtrAlerts;
    std::vector<_shown> m_vtrQuestions;
    std::vector<long> m_vtrLeftTimesShown;
    std::vector<_certificateTexts> m_vtrCertificates;
    // The answer to a confirmation (NO when unset); may act first.
    std::function<bool()> m_fnConfirm;
    // The PINs the user enters; false cancels.
    std::function<bool(std::string&, std::string&)> m_fnPIN;

private:
    static char* MallocCopy(const std::string& str)
    {
        auto* psz = static_cast<char*>(std::malloc(str.size() + 1));
        std::memcpy(psz, str.c_str(), str.size() + 1);
        return psz;
    }
};
