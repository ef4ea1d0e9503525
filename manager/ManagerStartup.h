// What the manager sets up before it reads the key set: tracing from its
// own configuration file, the cryptographic library, and the same token
// settings the module pushes at C_Initialize (the PIN-prompt strategy keeps
// its default).
#pragma once

// Trace configuration read when the manager starts.
constexpr const char* CERTIVA_TRACE_CONFIG = "/tmp/Certiva.conf";

void StartManagerCore();
// Tracing ends after the event loop; nothing is traced afterwards.
void StopManagerCore();
