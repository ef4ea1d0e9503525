/*
 * Starts tracing, the token library and the token identity in that order, setting the
 * import-certificate strategy to 1 between them. StopManagerCore ends only the tracing.
 */
#include "manager/ManagerStartup.h"

#include "core/token/TokenGlobalData.h"
#include "core/token/TokenIdentity.h"
#include "core/token/TokenInitialize.h"
#include "core/trace/QyraLog.h"

void StartManagerCore()
{
    // Without a configuration there is simply no log.
    qyra_zlog_init_with_config_name(CERTIVA_TRACE_CONFIG);
    TokenInitialize();
    TokenGlobalData::SetImportCertStrategy(1);
    PushTokenIdentity();
}

void StopManagerCore()
{
    qyra_zlog_fini();
}
