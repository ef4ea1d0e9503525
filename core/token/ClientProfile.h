// Which answers the module gives where PKCS#11 clients and the token's own
// rules part: the token's own profile (the default) or the standard client
// profile, which answers as PKCS#11 v2.20 and the everyday clients of Linux
// (NSS, OpenSC's pkcs11-tool, the OpenSSL engine, GnuTLS, PyKCS11) expect.
//
// Chosen once per C_Initialize, in this order: the environment variable
// TESSERA_PROFILE ("design" or "standard"); a "profile = standard" line in
// $XDG_CONFIG_HOME/tessera/tessera.conf (XDG_CONFIG_HOME defaults to
// ~/.config; the file is taken only when it is the user's own or root's
// and writable by nobody else, as the trace configuration is); otherwise
// the token's own profile. An unknown value is traced and means the
// token's own profile.
#pragma once

// Reads the choice and keeps it until the next call; traced.
void LoadClientProfile();

// True while the standard client profile is in effect.
bool IsStandardProfile();
