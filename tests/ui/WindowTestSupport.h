// What every window test needs: one QApplication for the test program, and a
// dialog stand-in that answers file dialogs and keeps the messages shown.
#pragma once

#include "Dialogs.h"

#include <QApplication>
#include <QStringList>

// The test program's application object, made on first use (offscreen).
inline QApplication& TestApplication()
{
    static int argc = 1;
    static char name[] = "test_ui";
    static char* argv[] = {name, nullptr};
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        return *app;
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// Answers every file dialog with Answer (empty: the user cancels), keeps the
// name each dialog was opened with, and every message shown.
class TAnswerDialogs : public TDialogs {
public:
    QString Answer;
    QStringList Presets;
    QStringList Messages;

    bool Execute(TFileDialog& Dialog) override
    {
        Presets << Dialog.FileName;
        if (Answer.isEmpty())
            return false;
        Dialog.FileName = Answer;
        return true;
    }
    bool ChooseFolder(QString&) override { return false; }
    void ShowMessage(const QString& Text) override { Messages << Text; }
};
