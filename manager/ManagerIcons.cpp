/*
 * Each function makes a new QIcon. The key set, key and container icons take the theme's named
 * icon with a bundled resource as fallback, while the two certificate icons always use the bundled
 * images.
 */
#include "manager/ManagerIcons.h"

QIcon KeysetIcon()
{
    return QIcon::fromTheme(QStringLiteral("drive-harddisk"), QIcon(QStringLiteral(":/icons/Keyset.png")));
}

QIcon KeyIcon()
{
    return QIcon::fromTheme(QStringLiteral("dialog-password"), QIcon(QStringLiteral(":/icons/Key.png")));
}

QIcon ContainerIcon()
{
    return QIcon::fromTheme(QStringLiteral("folder"), QIcon(QStringLiteral(":/icons/Container.png")));
}

QIcon RSACertIcon()
{
    return QIcon(QStringLiteral(":/icons/RSACert.png"));
}

QIcon SM2CertIcon()
{
    return QIcon(QStringLiteral(":/icons/SM2Cert.png"));
}
