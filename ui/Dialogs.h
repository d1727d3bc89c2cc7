// The window's dialogs. A file dialog is a small record that keeps its file
// name, initial folder, filter and title between runs (the information panel
// reads the open dialog's file name long after it closed); running it and
// showing a message go through TDialogs, so tests can answer without a real
// dialog on screen.
#pragma once

#include <QString>

class QWidget;

struct TFileDialog {
    enum TKind { Open, Save };
    TKind Kind = Open;
    QString Title;
    QString Filter;  // Qt name filter, e.g. "JPEG image (*.jpg)"
    QString InitialDir;
    QString FileName;  // preset before the run, the chosen name after it
};

// The answers to "save the changes first?".
enum class TUnsavedAnswer { Save, Discard, Cancel };

class TDialogs {
public:
    virtual ~TDialogs() = default;
    // Runs Dialog modally; true when the user confirmed a file, whose name is
    // then in Dialog.FileName.
    virtual bool Execute(TFileDialog& Dialog) = 0;
    // Asks for a folder, starting at Folder; true with the choice in Folder.
    virtual bool ChooseFolder(QString& Folder) = 0;
    // An error message; the handler that raised it has stopped.
    virtual void ShowMessage(const QString& Text) = 0;
    // A report of what a run did (where its files went).
    virtual void ShowInformation(const QString& Text) = 0;
    // A question answered Yes (true) or No.
    virtual bool AskYesNo(const QString& Text) = 0;
    // Before unsaved work would be thrown away: Save, Discard or Cancel.
    virtual TUnsavedAnswer AskUnsaved(const QString& Text) = 0;
};

// The real dialogs of the desktop.
class TStandardDialogs : public TDialogs {
public:
    explicit TStandardDialogs(QWidget* Parent) : FParent(Parent) {}
    bool Execute(TFileDialog& Dialog) override;
    bool ChooseFolder(QString& Folder) override;
    void ShowMessage(const QString& Text) override;
    void ShowInformation(const QString& Text) override;
    bool AskYesNo(const QString& Text) override;
    TUnsavedAnswer AskUnsaved(const QString& Text) override;

private:
    QWidget* FParent;
};
