// The manager asks for PINs in its own dialogs and hands them to the core
// explicitly, so every prompt the core would show behaves as a cancelled
// one: -1 at once, the out pointer untouched.
#include "core/token/PinCallback.h"

extern "C" int GetUserPIN_callback(int /*initState*/, int /*leftTimes*/, int /*minPINSize*/, int /*maxPINSize*/,
                                   char** /*ppszPIN*/)
{
    return -1;
}
