/*
 * Writes the fixed token identity strings into TokenGlobalData, one setter each, so the module and
 * the manager report the same values.
 */
#include "core/token/TokenIdentity.h"

#include "core/token/TokenGlobalData.h"

void PushTokenIdentity()
{
    TokenGlobalData::SetTokenLabel("QYRA P11 V3.0");
    TokenGlobalData::SetManufacturerID("QYRA Co., Ltd");
    TokenGlobalData::SetTokenModel("QYRA P11 V3.0");
    TokenGlobalData::SetDefaultPIN("908172");
    TokenGlobalData::SetP11KeySetFolderName("KeySet_Velmoray");
    TokenGlobalData::SetP11DefaultTokenName("QYRAPkcs11DefaultKey");
}
