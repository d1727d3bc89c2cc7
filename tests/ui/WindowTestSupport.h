// What every window test needs: one QApplication for the test program, a
// dialog stand-in that answers file dialogs and keeps the messages shown, and
// a fixture holding a main window that finds its controls by name.
#pragma once

#include "Controls.h"
#include "Dialogs.h"
#include "MainWindow.h"
#include "Mnemonics.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDropEvent>
#include <QFile>
#include <QGroupBox>
#include <QImage>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>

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

// Keeps every message shown and every question asked, and answers the
// questions; the file dialogs are answered by the classes built on it.
class TRecordingDialogs : public TDialogs {
public:
    QStringList Messages;
    bool ChooseFolder(QString&) override { return false; }
    void ShowMessage(const QString& Text) override { Messages << Text; }
    QStringList Informations;
    void ShowInformation(const QString& Text) override { Informations << Text; }
    // Questions asked, in order; Yes/No and unsaved-work answers are taken
    // from the front of their lists, Yes and Discard when they are empty.
    QStringList Questions;
    std::deque<bool> YesNoAnswers;
    std::deque<TUnsavedAnswer> UnsavedAnswers;
    bool AskYesNo(const QString& Text) override
    {
        Questions << Text;
        if (YesNoAnswers.empty())
            return true;
        const bool answer = YesNoAnswers.front();
        YesNoAnswers.pop_front();
        return answer;
    }
    TUnsavedAnswer AskUnsaved(const QString& Text) override
    {
        Questions << Text;
        if (UnsavedAnswers.empty())
            return TUnsavedAnswer::Discard;
        const TUnsavedAnswer answer = UnsavedAnswers.front();
        UnsavedAnswers.pop_front();
        return answer;
    }
};

// Answers every file dialog with Answer (empty: the user cancels), keeps the
// name each dialog was opened with, every message shown and every question
// asked.
class TAnswerDialogs : public TRecordingDialogs {
public:
    QString Answer;
    QStringList Presets;

    // Answers for the next runs, taken before Answer (an empty one cancels).
    std::deque<QString> NextAnswers;

    bool Execute(TFileDialog& Dialog) override
    {
        Presets << Dialog.FileName;
        QString answer = Answer;
        if (!NextAnswers.empty()) {
            answer = NextAnswers.front();
            NextAnswers.pop_front();
        }
        if (answer.isEmpty())
            return false;
        Dialog.FileName = answer;
        return true;
    }
};

// The options of a window with its configuration in ConfigFolder, its
// dialogs answered by Dialogs, whose runs end before the command that starts
// them returns.
inline TMainWindowOptions WaitingWindowOptions(const QString& ConfigFolder, TDialogs* Dialogs)
{
    TMainWindowOptions options;
    options.ConfigFolder = ConfigFolder;
    options.Dialogs = Dialogs;
    options.WaitForRuns = true;
    return options;
}

// A picture with a different colour at every pixel, of any size.
inline QImage RampPicture(int Width, int Height, int Shift = 0)
{
    QImage image(Width, Height, QImage::Format_RGB32);
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x)
            image.setPixel(x, y, qRgb(x * 255 / Width, y * 255 / Height, (x + y + Shift) % 256));
    return image;
}

// A fixture holding a main window, its configuration folder and its dialogs
// (of type TDialogsType), that finds the window's controls by name and works
// them as the user would.
template <class TDialogsType>
class TWindowFixture : public ::testing::Test {
protected:
    template <typename T>
    T* Control(const char* Name)
    {
        T* control = Form->findChild<T*>(Name);
        EXPECT_NE(control, nullptr) << Name;
        return control;
    }
    QAction* Item(const char* Name) { return Control<QAction>(Name); }
    QScrollBar* Bar(const char* Name) { return Control<QScrollBar>(Name); }
    QLineEdit* Edit(const char* Name) { return Control<QLineEdit>(Name); }
    QString Title(const char* Name) { return Control<QGroupBox>(Name)->title(); }
    void Click(const char* Name) { Control<QPushButton>(Name)->click(); }
    // The user picks a combo box item.
    void Choose(const char* Name, int Index)
    {
        QComboBox* box = Control<QComboBox>(Name);
        box->setCurrentIndex(Index);
        emit box->activated(Index);
    }

    QTemporaryDir Folder;
    TDialogsType Dialogs;
    std::unique_ptr<TMainWindow> Form;
};

// A main window shown offscreen, its configuration in a folder of its own and
// its dialogs answered by Dialogs. Unless a test says otherwise (by
// overriding TearDown), no message box may have been shown.
class TWindowTest : public TWindowFixture<TAnswerDialogs> {
protected:
    void SetUp() override
    {
        TestApplication();
        ShowWindow();
    }
    // A new window over the test folder, shown (the caller has closed any
    // window before it).
    void ShowWindow()
    {
        Form = std::make_unique<TMainWindow>(WaitingWindowOptions(Folder.path(), &Dialogs));
        Form->show();
    }
    // A new window over the same configuration folder, as at the next start.
    void Restart()
    {
        Form.reset();
        ShowWindow();
    }
    // Opens Path as the user would, through the Open dialog.
    void Open(const QString& Path)
    {
        Dialogs.Answer = Path;
        Item("Open1")->trigger();
        Dialogs.Answer.clear();
    }
    void TearDown() override
    {
        EXPECT_TRUE(Dialogs.Messages.isEmpty()) << Dialogs.Messages.join('\n').toStdString();
    }

    // Saves Image under Name in the test folder and opens it as the user would.
    void OpenImage(const QImage& Image, const QString& Name)
    {
        Dialogs.Answer = Folder.filePath(Name);
        ASSERT_TRUE(Image.save(Dialogs.Answer));
        Item("Open1")->trigger();
        // The load goes on a worker in a window that does not wait for runs.
        while (Form->RunActive())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        ASSERT_EQ(Form->ActiveImage->Width(), Image.width());
    }
    // Opens a colour ramp of the given size (every filter changes it
    // visibly), saved as ramp<Width>x<Height>.png.
    void OpenPicture(int Width, int Height)
    {
        OpenImage(RampPicture(Width, Height), QString("ramp%1x%2.png").arg(Width).arg(Height));
        Dialogs.Answer.clear();
    }
    // The picture an image control shows; the main image's.
    const QImage& Picture(const char* Name) { return Control<TImageControl>(Name)->Picture(); }
    const QImage& MainPicture() { return Picture("MainImage"); }
    // Drops Path on the window; true when the drop was taken.
    bool Drop(const QString& Path)
    {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(Path)});
        QDragEnterEvent enter(QPoint(400, 300), Qt::CopyAction, &data, Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(Form.get(), &enter);
        if (!enter.isAccepted())
            return false;
        QDropEvent drop(QPointF(400, 300), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(Form.get(), &drop);
        return drop.isAccepted();
    }
    // Writes Bytes as the file Name in the test folder; its path.
    QString WriteFile(const QString& Name, const QByteArray& Bytes)
    {
        const QString path = Folder.filePath(Name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
        file.write(Bytes);
        return path;
    }
};

// Holds every worker at its start until opened; with Fail set, the worker
// then fails as a filter out of memory would.
struct TGate {
    std::mutex Lock;
    std::condition_variable Changed;
    bool Open = false;
    bool Fail = false;
    int Waiting = 0;
    void Pass()
    {
        std::unique_lock lock(Lock);
        ++Waiting;
        Changed.notify_all();
        Changed.wait(lock, [this] { return Open; });
        if (Fail)
            throw std::runtime_error("not enough memory for the filter");
    }
    void Release()
    {
        std::lock_guard lock(Lock);
        Open = true;
        Changed.notify_all();
    }
    // Closed again for the next run.
    void Close()
    {
        std::lock_guard lock(Lock);
        Open = false;
        Waiting = 0;
    }
    void WaitForWorker()
    {
        std::unique_lock lock(Lock);
        Changed.wait(lock, [this] { return Waiting > 0; });
    }
};

// A window whose runs go on their worker while the test goes on, each
// worker held at its start by Gate.
class TGatedWindowTest : public TWindowTest {
protected:
    void SetUp() override
    {
        TestApplication();
        TMainWindowOptions options;
        options.ConfigFolder = Folder.path();
        options.Dialogs = &Dialogs;
        options.OnWorkerStart = [this] { Gate.Pass(); };
        options.OnFolderFileDone = [this](int, int) { ++FilesDone; };
        // Open unless a test closes it.
        LoadGate.Release();
        options.OnFolderFileLoad = [this](const std::string&) { LoadGate.Pass(); };
        Form = std::make_unique<TMainWindow>(options);
        Form->show();
    }
    void TearDown() override
    {
        Gate.Release();
        LoadGate.Release();
        TWindowTest::TearDown();
    }
    // Every worker ended, a cancelled one included.
    void WaitForWorkers()
    {
        while (Form->LiveRuns() > 0)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }

    TGate Gate;
    // Holds each picture of a folder run before it is read.
    TGate LoadGate;
    // Pictures a folder run has finished, counted on its worker.
    std::atomic<int> FilesDone{0};
};
