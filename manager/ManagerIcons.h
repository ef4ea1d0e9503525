// The five node icons.  The key set, token and container icons follow the
// desktop's icon theme where it has them; the bundled images stand in
// otherwise.  The key set icon is also the application's icon.
#pragma once

#include <QIcon>

QIcon KeysetIcon();
QIcon KeyIcon();
QIcon ContainerIcon();
QIcon RSACertIcon();
QIcon SM2CertIcon();
