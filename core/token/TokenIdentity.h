// The token's fixed identity, shared by the module and the manager.
#pragma once

// Pushes label, manufacturer, model, default PIN and the key set's folder and
// default token names into TokenGlobalData. The strategies stay the caller's.
void PushTokenIdentity();
