#pragma once
// The window tests of this program need a QApplication: including this header makes one before
// the first test, offscreen unless a platform is set (a program that has one keeps it).

#include <QApplication>

#include <gtest/gtest.h>

namespace widgettest {

class WidgetEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        if (QCoreApplication::instance())
            return;
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "brevant_tests";
        static char* argv[] = {name, nullptr};
        static QApplication* app = new QApplication(argc, argv);
        (void)app;
    }
};

inline ::testing::Environment* const Registered = ::testing::AddGlobalTestEnvironment(new WidgetEnvironment);

inline bool HaveWidgets()
{
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

}  // namespace widgettest
