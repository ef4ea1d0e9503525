// Texts of the PIN dialog and its alerts, in English and simplified Chinese,
// chosen by IsChineseLocale.
#pragma once

#include "core/platform/ChineseLocale.h"
