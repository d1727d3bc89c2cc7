// The main window driven offscreen by its control names, with the dialogs
// answered through the window's dialog interface.
#include "Controls.h"
#include "FullDisk.h"
#include "MainWindow.h"
#include "PictureFile.h"
#include "SettingsTable.h"
#include "WindowTestSupport.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QScrollBar>
#include <QTabWidget>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <deque>
#include <fstream>
#include <memory>
#include <optional>

namespace {

// Answers file dialogs from a queue (nullopt: the user cancels) and keeps
// every message shown.
class TScriptedDialogs : public TRecordingDialogs {
public:
    // Each Execute takes one entry from the front, so a queued answer serves a single dialog. An
    // empty queue cancels just as nullopt does.
    std::deque<std::optional<QString>> Answers;
    // Counts cancelled dialogs too, so a test can tell a command that asked and was cancelled from
    // one that never asked.
    int Runs = 0;
    QString LastPreset;

    bool Execute(TFileDialog& Dialog) override
    {
        // The count and the preset are noted before an answer is looked up, so a cancelled dialog
        // leaves its trace as well.
        ++Runs;
        LastPreset = Dialog.FileName;
        if (Answers.empty())
            return false;
        // Taken as a copy, because pop_front destroys the queue's element and a reference to it
        // would dangle.
        const std::optional<QString> answer = Answers.front();
        Answers.pop_front();
        if (!answer)
            return false;
        Dialog.FileName = *answer;
        return true;
    }
};

// Counts the emissions of one signal.
struct TSignalCount {
    int Count = 0;
    // The lambda takes no arguments, which Qt allows for a signal that carries some, so one
    // counter type fits them all. It counts through the address of this object, so a copy of the
    // counter would not count along.
    template <typename Sender, typename Signal>
    TSignalCount(Sender* Object, Signal Which)
    {
        QObject::connect(Object, Which, [this] { ++Count; });
    }
    int count() const { return Count; }
};

// The file of an empty list: the count, then five name lines. Two spaces stand for an unused
// entry, and every line ends in CR LF.
const QByteArray EmptyConfig = "0\r\n  \r\n  \r\n  \r\n  \r\n  \r\n";

// The window is not made in SetUp, so a test can first prepare the configuration file. No TearDown
// checks the messages either: a test that expects none, or a certain one, has to look at
// Dialogs.Messages itself.
class MainWindowTest : public TWindowFixture<TScriptedDialogs> {
protected:
    // The application object must exist before any widget is built.
    void SetUp() override { TestApplication(); }

    // A new window over the configuration folder; Config, when given, is
    // written as "Pictorel.ini" first.
    TMainWindow& MakeForm(const std::optional<QByteArray>& Config = std::nullopt)
    {
        // The file object ends with this block, which flushes and closes it before the window
        // below reads the configuration.
        if (Config) {
            QFile file(Folder.filePath("Pictorel.ini"));
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(*Config);
        }
        // On a second call in one test the new window is built first, and the old one is destroyed
        // by the assignment. Pointers to controls of the old window are invalid from then on. Runs
        // are waited for, so a picture is loaded by the time Open returns.
        Form = std::make_unique<TMainWindow>(WaitingWindowOptions(Folder.path(), &Dialogs));
        // Qt reports a child of a hidden window as not visible, so the checks with isVisible()
        // need the window shown.
        Form->show();
        return *Form;
    }

    // A flat picture file of the given size and colour.
    QString MakePicture(const QString& Name, int Width, int Height, QColor Color = Qt::gray)
    {
        // No format is passed to save below, so Qt picks it from the suffix of Name: "cat.bmp"
        // becomes a BMP file, "p1.png" a PNG.
        QImage image(Width, Height, QImage::Format_RGB32);
        image.fill(Color);
        const QString path = Folder.filePath(Name);
        EXPECT_TRUE(image.save(path));
        return path;
    }

    QByteArray ConfigContent()
    {
        // Opened without the Text flag, so the line ends arrive as they are in the file and CR LF
        // can be compared exactly.
        QFile file(Folder.filePath("Pictorel.ini"));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll();
    }

    QString InfoText() { return Control<TPanel>("InfoPanel")->caption(); }

    // The dialog takes the queued answer during the trigger. If the command starts no dialog, the
    // answer stays in the queue for the next one.
    void Open(const QString& Path)
    {
        Dialogs.Answers.push_back(Path);
        Item("Open1")->trigger();
    }
    std::vector<bool> RecentVisible()
    {
        // For an action, isVisible() tells whether the item is to appear in its menu, so the menu
        // need not be open.
        std::vector<bool> visible;
        for (const char* name : {"Recent1", "Recent2", "Recent3", "Recent4", "Recent5"})
            visible.push_back(Item(name)->isVisible());
        return visible;
    }
};

TEST_F(MainWindowTest, FirstStartWritesTheDefaultFileAndShowsTheDesignedWindow)
{
    TMainWindow& form = MakeForm();
    // The folder was empty before, so the window itself must have written this file while
    // starting.
    EXPECT_EQ(ConfigContent(), EmptyConfig);
    EXPECT_EQ(RecentVisible(), std::vector<bool>(5, false));
    EXPECT_EQ(form.WindowState.RecentCount, 0);
    EXPECT_EQ(form.BatchSettings.size(), 256u);

    EXPECT_EQ(form.windowTitle(), "Pictorel v0.27.112 (beta)");
    EXPECT_EQ(form.size(), QSize(795, 606));
    EXPECT_EQ(Control<QTabWidget>("MainPageControl")->width(), 256);
    EXPECT_EQ(Control<QTabWidget>("MainPageControl")->currentIndex(), 0);
    EXPECT_EQ(InfoText(), "  No image loaded");
    EXPECT_FALSE(Control<TPanel>("ProgressPanel")->isVisible());
    EXPECT_EQ(Control<TPanel>("ProgressPanel")->caption(), "  Rendering filter");
    EXPECT_EQ(Control<QProgressBar>("ProgressBar")->maximum(), 64);
    EXPECT_EQ(Control<TPanel>("ZoomPanel")->caption(), "Zoom:");
    EXPECT_FALSE(Control<TImageControl>("AboutImage")->isVisible());
    EXPECT_FALSE(Control<QScrollBar>("SmartSharpenBlurToleranceScrollBar")->isEnabled());

    // Menu items: caption, shortcut, enabled and checked at start.
    struct TItem {
        const char* Name;
        const char* Caption;
        const char* Shortcut;
        bool Enabled;
    };
    for (const TItem& i :
         {TItem{"Open1", "Open", "Ctrl+O", true},
          TItem{"Saveas1", "Save as", "Ctrl+Shift+S", false},
          TItem{"Exit1", "Exit", "Alt+F4", true}, TItem{"Undo1", "Undo", "Ctrl+Z", false},
          TItem{"Redo1", "Redo", "Ctrl+Shift+Z", false},
          TItem{"Startbatchrecording1", "Start batch recording", "", false},
          TItem{"Applybatch1", "Apply batch on a folder", "", false},
          TItem{"N251", "25%", "Ctrl+1", true}, TItem{"N4001", "400%", "Ctrl+5", true},
          TItem{"Showstatusbar1", "Show status bar", "Alt+S", true},
          TItem{"Showtoolbar1", "Show toolbar", "Alt+T", true},
          TItem{"LevelsGama1", "Levels / Gama", "", true},
          TItem{"Setupfilterengine1", "Set video preferences", "", true},
          TItem{"Help2", "Help", "F1", true}}) {
        // Names the item in a failure message; without it a failed check in this loop would not
        // say which row it belongs to.
        SCOPED_TRACE(i.Name);
        EXPECT_EQ(PlainCaption(Item(i.Name)->text()), i.Caption);
        // toString() gives the portable form by default, so the expected text does not depend on
        // the platform or the language.
        EXPECT_EQ(Item(i.Name)->shortcut().toString(), i.Shortcut);
        EXPECT_EQ(Item(i.Name)->isEnabled(), i.Enabled);
    }
    EXPECT_TRUE(Item("N1001")->isChecked());
    EXPECT_TRUE(Item("Showstatusbar1")->isChecked());
    EXPECT_TRUE(Item("Showtoolbar1")->isChecked());
}

// Every control that feeds the settings record starts with the range and
// default that the record's table declares.
TEST_F(MainWindowTest, ControlsMatchTheSettingsTable)
{
    MakeForm();
    // The loop runs over the table, so a field added there is checked here without a change to
    // this test. The class of the widget found decides what Min, Max and Default are compared
    // with.
    for (const TSettingField& field : SettingFields()) {
        SCOPED_TRACE(field.Control);
        QObject* control = Form->findChild<QObject*>(field.Control);
        ASSERT_NE(control, nullptr);
        if (auto* bar = qobject_cast<QScrollBar*>(control)) {
            EXPECT_EQ(bar->minimum(), field.Min);
            // Only the upper limit is left out for a crop field; its minimum and default are still
            // compared.
            if (std::string(field.Name).find("Crop") == std::string::npos) {
                EXPECT_EQ(bar->maximum(), field.Max);  // crop maxima follow the picture
            }
            EXPECT_EQ(bar->value(), field.Default);
        } else if (auto* box = qobject_cast<QComboBox*>(control)) {
            // The field holds the index of the chosen item, from 0 to Max, so a Max of 3 needs 4
            // items.
            EXPECT_EQ(box->count(), field.Max + 1);
            EXPECT_EQ(box->currentIndex(), field.Default);
        } else if (auto* check = qobject_cast<QCheckBox*>(control)) {
            // The table keeps defaults as numbers; any value but 0 means checked.
            EXPECT_EQ(check->isChecked(), field.Default != 0);
        } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
            EXPECT_EQ(edit->text(), QString::number(field.Default));
        } else if (auto* group =
                       Form->findChild<QButtonGroup*>(QString(field.Control) + "Buttons")) {
            // The buttons are held by a separate object named after the control with "Buttons"
            // added, such as ArtisticRadioGroupButtons. As with a combo box, indexes 0 to Max need
            // Max + 1 buttons.
            EXPECT_EQ(group->buttons().size(), field.Max + 1);
            EXPECT_EQ(RadioGroupIndex(group), field.Default);
        } else {
            // Fields fed by the window itself (the red-eye pick on MainImage).
            EXPECT_NE(qobject_cast<TImageControl*>(control), nullptr);
        }
    }
}

TEST_F(MainWindowTest, ConfigurationFileContentsAreReadAsWritten)
{
    struct TCase {
        const char* Name;
        QByteArray Content;
        // The count as it was read, not limited to the five entries: 7 stays 7. Entry i, counted
        // from 0, is shown when i is below it.
        int Count;
        std::vector<bool> Visible;
        // The captions of all five entries, those of hidden ones included.
        std::vector<QString> Names;
    };
    const std::vector<TCase> cases = {
        {"count 3 shows three entries, blanks included",
         "3\r\n/p/a.jpg\r\n/p/b.jpg\r\n  \r\n  \r\n  \r\n",
         3,
         {true, true, true, false, false},
         {"/p/a.jpg", "/p/b.jpg", "  ", "  ", "  "}},
        {"count 7 shows all five",
         "7\r\n/1\r\n/2\r\n/3\r\n/4\r\n/5\r\n",
         7,
         {true, true, true, true, true},
         {"/1", "/2", "/3", "/4", "/5"}},
        {"empty count reads as 0, names still read",
         "\r\n/x.png\r\n/y.png\r\n  \r\n  \r\n  \r\n",
         0,
         {false, false, false, false, false},
         {"/x.png", "/y.png", "  ", "  ", "  "}},
        {"missing lines are unused entries",
         "2\n/only.jpg\n",
         2,
         {true, true, false, false, false},
         {"/only.jpg", "  ", "  ", "  ", "  "}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case overwrites the file of the case before and starts a new window over it.
        MakeForm(c.Content);
        EXPECT_EQ(Form->WindowState.RecentCount, c.Count);
        EXPECT_EQ(RecentVisible(), c.Visible);
        const char* items[] = {"Recent1", "Recent2", "Recent3", "Recent4", "Recent5"};
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(PlainCaption(Item(items[i])->text()), c.Names[i]);
        // Both lists count from 0, so this is the second entry. It is kept even when hidden: with
        // an empty count, "/y.png" is still stored here.
        EXPECT_EQ(Form->WindowState.RecentFiles[1], c.Names[1].toStdString());
    }
}

TEST_F(MainWindowTest, ASpecialFileAsConfigurationIsRefusedAndTheWindowStarts)
{
    // A FIFO would block the start for ever, a device be read without end.
    const QString ini = Folder.filePath("Pictorel.ini");
    for (const char* kind : {"fifo", "device"}) {
        SCOPED_TRACE(kind);
        // Clears the path for the next kind, since neither mkfifo nor link replaces an existing
        // file. In the first round there is nothing to remove and the failure does not matter. For
        // a link, the link itself goes, not its target.
        QFile::remove(ini);
        if (std::string(kind) == "fifo")
            ASSERT_EQ(::mkfifo(QFile::encodeName(ini).constData(), 0600), 0);
        else
            ASSERT_TRUE(QFile::link("/dev/zero", ini));
        // Dialogs outlives each window, so without this the second round would also count the
        // message of the first.
        Dialogs.Messages.clear();
        MakeForm();
        // An ASSERT, since the next check reads Messages[0], which must exist.
        ASSERT_EQ(Dialogs.Messages.size(), 1);
        EXPECT_TRUE(Dialogs.Messages[0].contains(std::string(kind) == "fifo"
                                                     ? "is a FIFO (named pipe), not a regular file"
                                                     : "is a device, not a regular file"))
            << Dialogs.Messages[0].toStdString();
        // The start went on after the refusal, with an empty recent list.
        EXPECT_EQ(RecentVisible(), std::vector<bool>(5, false));
    }
}

// Stands apart from MainWindowTest because the configuration folder has to lie on the disk that is
// filled, not in the fixture's temporary folder.
class WindowFullDiskTest : public ::testing::TestWithParam<TFullDiskKind> {};

TEST_P(WindowFullDiskTest, ARecentListThatCannotBeWrittenSaysWhyAndKeepsTheOldFile)
{
    TestApplication();
    TFullDisk disk;
    std::string why;
    // Where this kind of full disk cannot be set up, the test is skipped with the reason and does
    // not fail.
    if (!disk.Prepare(GetParam(), "window", why))
        GTEST_SKIP() << why;
    // The picture lies outside the full disk, so reading it works and only the writing of the list
    // can fail.
    QTemporaryDir pictures;
    // Large enough to be taken in: only a picture that opens joins the list.
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::gray);
    const QString picture = pictures.filePath("p.png");
    ASSERT_TRUE(image.save(picture));
    const QByteArray config = "1\r\n/old.jpg\r\n  \r\n  \r\n  \r\n  \r\n";
    // The stream is a temporary that ends with this statement, so the old file is complete and
    // closed before Fill takes the remaining space.
    std::ofstream(disk.Path("Pictorel.ini"), std::ios::binary) << config.toStdString();
    disk.Fill();

    TScriptedDialogs dialogs;
    TMainWindowOptions options;
    options.ConfigFolder = QFile::decodeName(disk.Folder().c_str());
    options.Dialogs = &dialogs;
    options.WaitForRuns = true;  // the picture is read before Open returns
    TMainWindow form(options);
    dialogs.Answers.push_back(picture);
    form.findChild<QAction*>("Open1")->trigger();
    ASSERT_EQ(dialogs.Messages.size(), 1);
    EXPECT_TRUE(dialogs.Messages[0].contains("No space left on device"))
        << dialogs.Messages[0].toStdString();
    // Compared byte for byte: a writer that emptied the old file before finding the disk full
    // would fail here.
    EXPECT_EQ(FileBytes(disk.Path("Pictorel.ini")), config.toStdString());
}

// Each kind becomes a test of its own, named after the kind, so one can be skipped while the other
// runs.
INSTANTIATE_TEST_SUITE_P(, WindowFullDiskTest,
                         ::testing::Values(TFullDiskKind::Tmpfs, TFullDiskKind::Shim),
                         [](const auto& param) { return FullDiskKindName(param.param); });

// Six pictures go into five places, so p1.png drops out at the sixth.
TEST_F(MainWindowTest, RecentListKeepsFiveNewestAndRewritesTheFile)
{
    MakeForm();
    QStringList files;
    for (int i = 1; i <= 6; ++i)
        files << MakePicture(QString("p%1.png").arg(i), 32, 32);
    // Each dialog opens before its picture joins the list. The sixth is therefore preset with
    // files[4], the newest name at that moment, and not with files[5].
    for (int i = 0; i < 6; ++i)
        Open(files[i]);
    EXPECT_TRUE(Dialogs.Messages.isEmpty()) << Dialogs.Messages.join('\n').toStdString();
    // The dialog is preset with the newest name.
    EXPECT_EQ(Dialogs.LastPreset, files[4]);
    // Newest first, from p6.png down to p2.png; the count stays at 5.
    const QByteArray expected = "5\r\n" + files[5].toUtf8() + "\r\n" + files[4].toUtf8() + "\r\n" +
                                files[3].toUtf8() + "\r\n" + files[2].toUtf8() + "\r\n" +
                                files[1].toUtf8() + "\r\n";
    EXPECT_EQ(ConfigContent(), expected);
    EXPECT_EQ(RecentVisible(), std::vector<bool>(5, true));
    EXPECT_EQ(Item("Recent5")->text(), files[1]);

    // A name already in the list keeps the order and the file.
    Open(files[3]);
    // files[3] is third in the list and stays there; opening it again does not move it to the
    // front.
    EXPECT_EQ(ConfigContent(), expected);
    // So does opening from the menu.
    Item("Recent4")->trigger();
    EXPECT_EQ(ConfigContent(), expected);
    // The fourth entry is files[2], which is p3.png, so the panel shows that the menu item really
    // opened it.
    EXPECT_EQ(InfoText(), "  Image name: p3.png  /  Size: 32x32");
}

TEST_F(MainWindowTest, CountAboveFiveIsWrittenBackUnchanged)
{
    MakeForm("7\r\n/1\r\n/2\r\n/3\r\n/4\r\n/5\r\n");
    const QString file = MakePicture("new.png", 20, 20);
    Open(file);
    // The new name goes to the front and "/5" falls off the end. The 7 is neither cut to 5 nor
    // raised to 8.
    EXPECT_EQ(ConfigContent(), "7\r\n" + file.toUtf8() + "\r\n/1\r\n/2\r\n/3\r\n/4\r\n");
}

TEST_F(MainWindowTest, TakingInAPictureSetsPanelsAndStates)
{
    TMainWindow& form = MakeForm();
    const QString path = MakePicture("cat.bmp", 640, 480);
    Open(path);
    EXPECT_EQ(form.ActiveImage->Width(), 640);
    EXPECT_EQ(form.ActiveImage->Height(), 480);
    EXPECT_EQ(InfoText(), "  Image name: cat.bmp  /  Size: 640x480");
    EXPECT_EQ(Control<TPanel>("InfoPanel")->toolTip(), path);
    EXPECT_EQ(Control<TPanel>("OriginalWidthPanel")->caption(), "Original width: 640");
    EXPECT_EQ(Control<TPanel>("OriginalHeightPanel")->caption(), "Original height: 480");
    EXPECT_EQ(Control<QLineEdit>("NewWidthEdit")->text(), "640");
    EXPECT_EQ(Control<QLineEdit>("NewHeightEdit")->text(), "480");
    EXPECT_DOUBLE_EQ(form.WindowState.AspectRatio, 640.0 / 480.0);
    EXPECT_TRUE(Item("Saveas1")->isEnabled());
    EXPECT_TRUE(Item("Startbatchrecording1")->isEnabled());
    // Taking in a picture is not a step that can be undone.
    EXPECT_FALSE(Item("Undo1")->isEnabled());
    // Larger than the image area: fitted into it ("Fit"), centred.
    auto* image = Control<TImageControl>("MainImage");
    auto* panel = Control<TPanel>("ImagePanel");
    // The sizes below hold only for a picture that does not fit, so the test stops here if the
    // panel is wide enough for it.
    ASSERT_GT(640, panel->width());
    EXPECT_TRUE(form.FitZoomChosen());
    const int percent = form.WindowState.ZoomPercent;
    // The smaller of the two whole percentages wins, so both sides fit. A panel of 500x500 would
    // give 78 for the width and 104 for the height; at 78 % the picture is 499x374, each side
    // rounded down.
    EXPECT_EQ(percent, std::min(panel->width() * 100 / 640, panel->height() * 100 / 480));
    EXPECT_EQ(image->size(), QSize(640 * percent / 100, 480 * percent / 100));
    EXPECT_EQ(image->pos(), QPoint((panel->width() - image->width()) / 2,
                                   (panel->height() - image->height()) / 2));
}

// The limit applies to the size at the chosen zoom, not to the picture's own size, so the same
// file is refused at 25 % and taken at 100 %.
TEST_F(MainWindowTest, PicturesBelowSixteenPixelsAtTheZoomAreRefused)
{
    TMainWindow& form = MakeForm();
    // At 25 % this is 15x20, so the width alone is too small; one short side is enough for a
    // refusal.
    const QString narrow = MakePicture("narrow.png", 60, 80);
    Item("N251")->trigger();
    Open(narrow);  // 15 pixels wide at 25 %
    EXPECT_EQ(form.ActiveImage->Width(), 0);
    EXPECT_TRUE(Control<TImageControl>("MainImage")->Picture().isNull());
    EXPECT_EQ(InfoText(), "  No image loaded");

    Item("N1001")->trigger();
    Open(narrow);
    EXPECT_EQ(form.ActiveImage->Width(), 60);

    // Refused while a picture is loaded: that picture and its history stay.
    const QString big = MakePicture("big.png", 200, 100, QColor(10, 200, 30));
    Open(big);
    // Gives the loaded picture a history, so that losing it to the refused one would show in
    // CanUndo().
    form.ActiveImage->StoreUndoStep();
    Item("N251")->trigger();
    Open(narrow);
    EXPECT_EQ(form.ActiveImage->Width(), 200);
    EXPECT_TRUE(form.ActiveImage->CanUndo());
    auto* image = Control<TImageControl>("MainImage");
    EXPECT_EQ(image->Picture().size(), QSize(200, 100));
    // The zoom of 25 % stays chosen, and the loaded picture follows it: 200x100 is shown as 50x25.
    EXPECT_EQ(image->size(), QSize(50, 25));
    EXPECT_EQ(image->Picture().pixel(0, 0), QColor(10, 200, 30).rgb());
    // Index 2 is 100 %. The change makes the window write the panel anew, so a name wrongly taken
    // over from the refused picture would appear.
    Choose("ZoomComboBox", 2);
    EXPECT_EQ(InfoText(), "  Image name: big.png  /  Size: 200x100");
}

TEST_F(MainWindowTest, FailedLoadOrSaveReportsAndKeepsThePicture)
{
    TMainWindow& form = MakeForm();
    const QString good = MakePicture("good.png", 40, 30, QColor(50, 60, 70));
    Open(good);
    // The undo step lets the test see that a failed load leaves the history alone too.
    form.ActiveImage->StoreUndoStep();
    const QString before = InfoText();

    QFile broken(Folder.filePath("broken.jpg"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a picture");
    // Closed so that the bytes are in the file before the window reads it.
    broken.close();
    Open(broken.fileName());
    ASSERT_EQ(Dialogs.Messages.size(), 1);
    EXPECT_EQ(form.ActiveImage->Width(), 40);
    EXPECT_TRUE(form.ActiveImage->CanUndo());
    EXPECT_EQ(Control<TImageControl>("MainImage")->Picture().size(), QSize(40, 30));
    Choose("ZoomComboBox", 2);  // any control change rewrites the panel
    EXPECT_EQ(InfoText(), before);

    // The folder does not exist, so the file cannot be created and the save has to fail.
    Dialogs.Answers.push_back(Folder.filePath("missing/folder/out"));
    Item("Saveas1")->trigger();
    // The message of the failed load is still in the list, so the save adds the second one.
    EXPECT_EQ(Dialogs.Messages.size(), 2);
    EXPECT_EQ(form.ActiveImage->Width(), 40);
}

TEST_F(MainWindowTest, ADecoderThatCrashesIsReportedAndThePictureAndItsHistoryStay)
{
    TMainWindow& form = MakeForm();
    Open(MakePicture("good.png", 40, 30, QColor(50, 60, 70)));
    form.ActiveImage->StoreUndoStep();
    // Both pictures are made, and the first one opened, before the variables are set, so the crash
    // hits this load alone.
    const QString other = MakePicture("other.png", 20, 10, QColor(1, 2, 3));
    // The test build of the decoder, made to crash once confined.
    setenv("PICTOREL_DECODER", PICTOREL_DECODER_TEST_MODES, 1);
    setenv("PICTOREL_DECODER_TEST_MODE", "crash", 1);
    Open(other);
    // The variables belong to the whole process and would reach later tests. They are removed
    // before the first check, because a failed ASSERT leaves the test at once.
    unsetenv("PICTOREL_DECODER_TEST_MODE");
    unsetenv("PICTOREL_DECODER");
    ASSERT_EQ(Dialogs.Messages.size(), 1);
    EXPECT_TRUE(Dialogs.Messages[0].contains("other.png"));
    EXPECT_TRUE(
        Dialogs.Messages[0].contains("the PNG decoder stopped: it crashed (segmentation fault)"))
        << Dialogs.Messages[0].toStdString();
    EXPECT_EQ(form.ActiveImage->Width(), 40);
    EXPECT_TRUE(form.ActiveImage->CanUndo());
    EXPECT_EQ(Control<TImageControl>("MainImage")->Picture().pixel(0, 0), QColor(50, 60, 70).rgb());
    Dialogs.Messages.clear();
}

TEST_F(MainWindowTest, SaveAsWritesTheWorkingImageAsJpeg)
{
    TMainWindow& form = MakeForm();
    Open(MakePicture("source.png", 48, 32, QColor(100, 150, 200)));
    struct TCase {
        const char* Typed;
        const char* Written;
    };
    // ".jpg" is added unless the name already ends in exactly that, in lower case. So "upper.JPG"
    // does not count as having the suffix and becomes "upper.JPG.jpg".
    for (const TCase& c : {TCase{"result", "result.jpg"}, TCase{"named.jpg", "named.jpg"},
                           TCase{"upper.JPG", "upper.JPG.jpg"}}) {
        SCOPED_TRACE(c.Typed);
        // A full-size preview on screen is replaced by the working image.
        QImage preview(48, 32, QImage::Format_RGB32);
        // Black is far from the picture's colour, so a save that took the picture on screen would
        // fail the colour checks below.
        preview.fill(Qt::black);
        Control<TImageControl>("MainImage")->SetPicture(preview);
        Dialogs.Answers.push_back(Folder.filePath(c.Typed));
        Item("Saveas1")->trigger();
        const QString written = Folder.filePath(c.Written);
        ASSERT_TRUE(QFile::exists(written));
        const QImage saved = PictureFile::LoadBitmap(written.toStdString());
        EXPECT_EQ(saved.size(), QSize(48, 32));
        const QColor centre = saved.pixelColor(24, 16);
        // JPEG is lossy, so each channel may differ by up to 3 even for a flat colour.
        EXPECT_NEAR(centre.red(), 100, 3);
        EXPECT_NEAR(centre.green(), 150, 3);
        EXPECT_NEAR(centre.blue(), 200, 3);
    }
    // The file exists under the extended name only, not also under the typed one.
    EXPECT_FALSE(QFile::exists(Folder.filePath("upper.JPG")));
    EXPECT_TRUE(Dialogs.Messages.isEmpty());
    (void)form;
}

TEST_F(MainWindowTest, ZoomControlsStayInStep)
{
    TMainWindow& form = MakeForm();
    Open(MakePicture("zoom.png", 100, 60));
    auto* bar = Control<QScrollBar>("ZoomScrollBar");
    auto* box = Control<QComboBox>("ZoomComboBox");
    auto* image = Control<TImageControl>("MainImage");
    const char* items[] = {"N251", "N501", "N1001", "N2001", "N4001"};
    // After a change made through any one control, this checks the others, the shown size and the
    // stored index against the same zoom. Indexes 0 to 4 stand for 25, 50, 100, 200 and 400 %.
    auto expectZoom = [&](int index, QSize size) {
        EXPECT_EQ(bar->value(), index);
        EXPECT_EQ(box->currentIndex(), index);
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(Item(items[i])->isChecked(), i == index) << items[i];
        EXPECT_EQ(image->size(), size);
        EXPECT_EQ(form.WindowState.ZoomIndex, index);
    };
    Choose("ZoomComboBox", 3);
    expectZoom(3, QSize(200, 120));
    // Setting the value raises valueChanged just as dragging does, so the window takes this as a
    // change of zoom.
    bar->setValue(0);
    expectZoom(0, QSize(25, 15));
    Item("N4001")->trigger();
    expectZoom(4, QSize(400, 240));
    Item("N4001")->trigger();  // choosing the checked item keeps it checked
    expectZoom(4, QSize(400, 240));
    // Only the user's choice in the combo box is a change.
    box->setCurrentIndex(1);
    // setCurrentIndex does not emit activated, the signal that Choose sends by hand. The box now
    // shows 50 % while the bar and the picture stay at 400 %.
    EXPECT_EQ(bar->value(), 4);
    EXPECT_EQ(image->size(), QSize(400, 240));
}

TEST_F(MainWindowTest, LeftButtonPansTheImageAndResizeRecentres)
{
    TMainWindow& form = MakeForm();
    Open(MakePicture("pan.png", 100, 80));
    auto* image = Control<TImageControl>("MainImage");
    const QPoint centred = image->pos();
    // The mouse handlers are called directly with the button and a position. The image moves by
    // the difference from the press: from (10, 10) to (30, 25) is (20, 15).
    form.MainImageMouseDown(Qt::LeftButton, 10, 10);
    form.MainImageMouseMove(30, 25);
    EXPECT_EQ(image->pos(), centred + QPoint(20, 15));
    form.MainImageMouseUp(Qt::LeftButton, 30, 25);
    // After the release a move no longer drags the image.
    form.MainImageMouseMove(90, 90);
    EXPECT_EQ(image->pos(), centred + QPoint(20, 15));
    // A press of the right button starts no drag.
    form.MainImageMouseDown(Qt::RightButton, 0, 0);
    form.MainImageMouseMove(50, 50);
    EXPECT_EQ(image->pos(), centred + QPoint(20, 15));

    form.resize(900, 700);
    auto* panel = Control<TPanel>("ImagePanel");
    // The shift of (20, 15) is gone: the place is worked out anew from the new panel size and the
    // 100x80 picture.
    EXPECT_EQ(image->pos(), QPoint((panel->width() - 100) / 2, (panel->height() - 80) / 2));
}

TEST_F(MainWindowTest, AboutDisablesEveryMenuAndRestoresItsStates)
{
    TMainWindow& form = MakeForm();
    QMenuBar* bar = Control<QMenuBar>("MainMenu");
    // One menu is disabled beforehand, so that putting the states back can be told from simply
    // enabling every menu.
    Control<QMenu>("Edit1")->menuAction()->setEnabled(false);
    // The status bar is switched off for the same reason: it must still be off after the about
    // picture.
    Item("Showstatusbar1")->trigger();  // status bar off before the about picture
    ASSERT_FALSE(Control<TPanel>("InfoPanel")->isVisible());

    Item("About1")->trigger();
    for (QAction* top : bar->actions())
        EXPECT_FALSE(top->isEnabled()) << top->text().toStdString();
    EXPECT_FALSE(Control<QTabWidget>("MainPageControl")->isVisible());
    EXPECT_FALSE(Control<TImageControl>("MainImage")->isVisible());
    auto* about = Control<TImageControl>("AboutImage");
    auto* panel = Control<TPanel>("ImagePanel");
    EXPECT_TRUE(about->isVisible());
    EXPECT_EQ(about->Picture().size(), QSize(512, 512));
    // 256 is half of the picture's 512, so its centre lies on the centre of the panel.
    EXPECT_EQ(about->pos(), QPoint(panel->width() / 2 - 256, panel->height() / 2 - 256));
    // No menu works meanwhile, shortcuts included.
    Item("Open1")->trigger();
    // No dialog was opened although the item was triggered directly.
    EXPECT_EQ(Dialogs.Runs, 0);

    form.AboutImageClick();
    EXPECT_FALSE(Control<QMenu>("Edit1")->menuAction()->isEnabled());
    EXPECT_TRUE(Control<QMenu>("File1")->menuAction()->isEnabled());
    EXPECT_TRUE(Control<QMenu>("Help1")->menuAction()->isEnabled());
    EXPECT_FALSE(Control<TPanel>("InfoPanel")->isVisible());
    EXPECT_TRUE(Control<QTabWidget>("MainPageControl")->isVisible());
    EXPECT_TRUE(Control<TImageControl>("MainImage")->isVisible());
    EXPECT_FALSE(about->isVisible());
    Item("Open1")->trigger();
    // No answer is queued, so the dialog is cancelled; the count alone shows that the command
    // works again.
    EXPECT_EQ(Dialogs.Runs, 1);
}

TEST_F(MainWindowTest, HelpOpensTheShippedGuide)
{
    QUrl opened;
    TMainWindowOptions options = WaitingWindowOptions(Folder.path(), &Dialogs);
    bool browser = true;
    // Stands in for the browser and captures by reference, so the flag can be changed between two
    // triggers. Both variables are declared before the window and so outlive it.
    options.OpenUrl = [&](const QUrl& Url) {
        opened = Url;
        return browser;
    };
    TMainWindow form(options);
    form.findChild<QAction*>("Help2")->trigger();
    ASSERT_TRUE(opened.isLocalFile());
    EXPECT_TRUE(QFile::exists(opened.toLocalFile())) << opened.toString().toStdString();
    // The copy in the build tree the program runs from, not the source folder.
    EXPECT_EQ(opened.toLocalFile(),
              QDir::cleanPath(QCoreApplication::applicationDirPath() + "/../docs/guide.html"));
    EXPECT_TRUE(Dialogs.Messages.isEmpty());

    // No browser: a message says where the guide is.
    browser = false;
    form.findChild<QAction*>("Help2")->trigger();
    ASSERT_EQ(Dialogs.Messages.size(), 1);
    EXPECT_EQ(Dialogs.Messages[0], "No browser could open the user guide. It is at " +
                                       QDir::toNativeSeparators(opened.toLocalFile()) + ".");
}

// The control behaviours the handlers rely on.
TEST_F(MainWindowTest, ControlsRaiseChangeEventsOnlyOnRealChanges)
{
    MakeForm();
    auto* bar = Control<QScrollBar>("DeNoiseScrollBar");
    TSignalCount barChanges(bar, &QScrollBar::valueChanged);
    // Disabled by hand, to see which of the two calls below enables the bar again.
    bar->setEnabled(false);
    // Setting the position it already has neither raises the signal nor enables the bar.
    SetScrollBarPosition(bar, 50);  // the current position
    EXPECT_EQ(barChanges.count(), 0);
    EXPECT_FALSE(bar->isEnabled());
    SetScrollBarPosition(bar, 500);  // limited to the maximum, then moved
    EXPECT_EQ(bar->value(), 100);
    EXPECT_EQ(barChanges.count(), 1);
    EXPECT_TRUE(bar->isEnabled());

    auto* edit = Control<QLineEdit>("CDivEdit");
    TSignalCount editChanges(edit, &QLineEdit::textChanged);
    // The field already holds "100", its starting text, and a line edit raises textChanged only
    // when the text differs.
    edit->setText("100");
    EXPECT_EQ(editChanges.count(), 0);
    edit->setText("25");
    EXPECT_EQ(editChanges.count(), 1);

    auto* check = Control<QCheckBox>("DeBlockCheckBox");
    TSignalCount checkChanges(check, &QCheckBox::toggled);
    // The box starts checked, so this changes nothing.
    check->setChecked(true);
    EXPECT_EQ(checkChanges.count(), 0);
    check->setChecked(false);
    EXPECT_EQ(checkChanges.count(), 1);

    auto* box = Control<QComboBox>("EmbossTypeComboBox");
    TSignalCount boxChoices(box, &QComboBox::activated);
    // activated reports a choice by the user only, which is why the fixture's Choose has to emit
    // it itself.
    box->setCurrentIndex(2);
    EXPECT_EQ(boxChoices.count(), 0);

    auto* radio = Form->findChild<QButtonGroup*>("ArtisticRadioGroupButtons");
    ASSERT_NE(radio, nullptr);
    TSignalCount radioClicks(radio, &QButtonGroup::idToggled);
    SetRadioGroupIndex(radio, 0);
    EXPECT_EQ(radioClicks.count(), 0);
    SetRadioGroupIndex(radio, 3);
    EXPECT_EQ(RadioGroupIndex(radio), 3);
    // In an exclusive group idToggled is raised for the button that goes off as well as for the
    // one that goes on, so one move may count more than once.
    EXPECT_GE(radioClicks.count(), 1);

    // A page whose tab is hidden can still be shown.
    auto* pages = Control<QTabWidget>("MainPageControl");
    EXPECT_FALSE(pages->isTabVisible(4));
    pages->setCurrentIndex(4);
    EXPECT_EQ(pages->currentIndex(), 4);
    // Checks the page itself too, since the index alone would not prove that its contents are on
    // screen.
    EXPECT_TRUE(Control<QWidget>("SelectInputFolderTabSheet")->isVisible());
}

}  // namespace
