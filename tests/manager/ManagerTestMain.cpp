// The manager's tests need a QApplication: widgets run on the offscreen
// platform unless the caller chose one (the screenshots run on X).
#include <cstdlib>

#include <QApplication>
#include <gtest/gtest.h>

#include "manager/ManagerTexts.h"

// Fontconfig and Qt's platform plugins keep allocations for the life of
// the process and never release them; nothing else is let through.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n"
           "leak:/qt6/plugins/\n";
}

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    InstallManagerTranslation(app, false);
    return RUN_ALL_TESTS();
}
