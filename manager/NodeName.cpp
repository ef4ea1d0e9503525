#include "manager/NodeName.h"

#include <QList>
#include <QStringDecoder>

namespace {

bool IsShowable(const QString& strText)
{
    for (const uint ch : strText.toUcs4()) {
        const QChar::Category eCategory = QChar::category(ch);
        if (eCategory == QChar::Other_Control || eCategory == QChar::Other_Format ||
            eCategory == QChar::Other_Surrogate || eCategory == QChar::Other_NotAssigned) {
            return false;
        }
    }
    return true;
}

}  // namespace

QString NodeDisplayName(const QByteArray& baName)
{
    // A leading byte order mark is kept, so that it counts as a format
    // character instead of vanishing.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    const QString strText = decoder.decode(baName);
    if (!baName.isEmpty() && !decoder.hasError() && IsShowable(strText)) {
        return strText;
    }
    return QStringLiteral("0x") + QString::fromLatin1(baName.toHex().toUpper());
}
