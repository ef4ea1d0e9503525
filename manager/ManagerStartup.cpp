#include "manager/ManagerStartup.h"

#include "core/token/TokenGlobalData.h"
#include "core/token/TokenInitialize.h"
#include "core/trace/QyraLog.h"

void StartManagerCore()
{
    // Without a configuration there is simply no log.
    qyra_zlog_init_with_config_name(CERTIVA_TRACE_CONFIG);
    TokenInitialize();
    TokenGlobalData::SetImportCertStrategy(1);
    TokenGlobalData::SetTokenLabel("QYRA P11 V3.0");
    TokenGlobalData::SetManufacturerID("QYRA Co., Ltd");
    TokenGlobalData::SetTokenModel("QYRA P11 V3.0");
    TokenGlobalData::SetDefaultPIN("908172");
    TokenGlobalData::SetP11KeySetFolderName("KeySet_Velmoray");
    TokenGlobalData::SetP11DefaultTokenName("QYRAPkcs11DefaultKey");
}

void StopManagerCore()
{
    qyra_zlog_fini();
}
