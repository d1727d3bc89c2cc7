// Qt's image plugins need an application object. Including this header gives
// the test program one, made before its first test (once, however many of
// its files include it).
#pragma once

#include <QCoreApplication>

#include <gtest/gtest.h>

class TQtCoreEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "pictorel_test";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            new QCoreApplication(argc, argv);
    }
};

inline const auto* const QtCoreEnvironment =
    ::testing::AddGlobalTestEnvironment(new TQtCoreEnvironment);
