// The scripted stand-in pinentry (tests/pinprompt/fake-pinentry) as the
// PIN prompt of libpinveil.so, whether loaded alone or by the module.
#pragma once

#include <string>
#include <vector>

// Makes the stand-in the prompt, logging to strLogPath, in a plain C locale
// without terminal or display; no replies scripted yet.
void UseFakePinentry(const std::string& strLogPath);
// Its replies ('|'-separated) and how it starts ("" normally, "crash",
// "garbage"); empties its log.
void ScriptFakePinentry(const std::string& strLogPath, const std::string& strReplies,
                        const std::string& strStart = "");
// The lines it logged.
std::vector<std::string> FakePinentryLog(const std::string& strLogPath);
