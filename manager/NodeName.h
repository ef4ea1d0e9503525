// How a token or container name, raw bytes from the key set, is shown.
// Container names often come from CKA_ID values, which are binary.
#pragma once

#include <QByteArray>
#include <QString>

// Valid UTF-8 without control or format characters as it is; anything
// else as "0x" and upper-case hex of the bytes.
QString NodeDisplayName(const QByteArray& baName);
