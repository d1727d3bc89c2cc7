/*
 * Puts the window's questions and messages on screen as Qt's ready-made modal dialogs over
 * FParent. Each call blocks until the user answers, and the questions turn Qt's result into a bool
 * or a TUnsavedAnswer. A cancelled file or folder choice returns false and leaves the caller's
 * record or folder as it was.
 */
#include "Dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

bool TStandardDialogs::Execute(TFileDialog& Dialog)
{
    // The preset name may carry its folder; otherwise start in InitialDir.
    QString start = Dialog.FileName.trimmed().isEmpty() ? QString() : Dialog.FileName;
    // A bare "a.txt" with InitialDir "convolutions" starts at "convolutions/a.txt"; an absolute
    // name ignores InitialDir.
    if (!Dialog.InitialDir.isEmpty() && QFileInfo(start).isRelative())
        start = start.isEmpty() ? Dialog.InitialDir : Dialog.InitialDir + "/" + start;
    // Qt's own overwrite question is off because ChooseSaveName may still add an extension, and
    // asks about the final name itself.
    const QString chosen =
        Dialog.Kind == TFileDialog::Open
            ? QFileDialog::getOpenFileName(FParent, Dialog.Title, start, Dialog.Filter)
            : QFileDialog::getSaveFileName(FParent, Dialog.Title, start, Dialog.Filter, nullptr,
                                           QFileDialog::DontConfirmOverwrite);
    if (chosen.isEmpty())
        return false;
    Dialog.FileName = chosen;
    return true;
}

bool TStandardDialogs::ChooseFolder(QString& Folder)
{
    const QString chosen = QFileDialog::getExistingDirectory(FParent, QString(), Folder);
    if (chosen.isEmpty())
        return false;
    Folder = chosen;
    return true;
}

void TStandardDialogs::ShowMessage(const QString& Text)
{
    QMessageBox::critical(FParent, QApplication::applicationName(), Text);
}

void TStandardDialogs::ShowInformation(const QString& Text)
{
    QMessageBox::information(FParent, QApplication::applicationName(), Text);
}

bool TStandardDialogs::AskYesNo(const QString& Text)
{
    // No is the default button, so pressing Enter at once does not agree.
    return QMessageBox::question(FParent, QApplication::applicationName(), Text,
                                 QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

TUnsavedAnswer TStandardDialogs::AskUnsaved(const QString& Text)
{
    switch (QMessageBox::warning(FParent, QApplication::applicationName(), Text,
                                 QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel,
                                 QMessageBox::Save)) {
    case QMessageBox::Save:
        return TUnsavedAnswer::Save;
    case QMessageBox::Discard:
        return TUnsavedAnswer::Discard;
    // Closing the box or pressing Escape lands here too, so the unsaved work is kept.
    default:
        return TUnsavedAnswer::Cancel;
    }
}
