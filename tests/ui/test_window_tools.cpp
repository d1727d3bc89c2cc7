// The enhancement tools and special effects pages of the main window driven
// offscreen by control names: every tool's Preview and Apply against the
// document's own operation, the red-eye pick on the zoomed image, the
// convolution edits and files, the light position picture, and the width the
// region equalisation needs.
#include "Controls.h"
#include "ConvolutionFile.h"
#include "Dialogs.h"
#include "MainWindow.h"
#include "PictureFile.h"
#include "WindowTestSupport.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTemporaryDir>

#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace {

// Builds the kernel that leaves a picture unchanged. The 25 coefficients run row by row through a
// 5 x 5 grid, so index 12 is row 2, column 2, the centre. With 100 there and a divisor of 100,
// each pixel is weighted 100 / 100 = 1. The other coefficients and the addend keep the values a
// default-constructed matrix gives them.
TConvolutionMatrix Identity()
{
    TConvolutionMatrix m;
    m.Coefficients[12] = 100;
    m.Divide = 100;
    return m;
}

// Fixture for the tools pages. Expected pictures come from running the same operation on a
// separate document built by Reference() and converting its planes with Shown(), so the tests
// compare the window with the document code and hold no stored images.
class ToolsTest : public TWindowTest {
protected:
    // Hides the base class version in order to empty the dialog answer once the file is open. A
    // test that opens a file dialog later has to set its own answer, since an empty one counts as
    // a cancelled dialog.
    void OpenImage(const QImage& Image, const QString& Name)
    {
        TWindowTest::OpenImage(Image, Name);
        Dialogs.Answer.clear();
    }
    // A colour ramp with a bright square, so that every filter changes it.
    void OpenPicture(int Width, int Height)
    {
        // The integer ramps stay within 0 to 255: at width 80 the last column gives 79 * 255 / 80
        // = 251. The blue channel wraps at 256, which adds sharp edges in larger pictures. In an
        // 80 x 64 picture the bright block covers columns 26 to 39 and rows 21 to 31.
        QImage image(Width, Height, QImage::Format_RGB32);
        for (int y = 0; y < Height; ++y)
            for (int x = 0; x < Width; ++x)
                image.setPixel(x, y, qRgb(x * 255 / Width, y * 255 / Height, (x * y) % 256));
        for (int y = Height / 3; y < Height / 2; ++y)
            for (int x = Width / 3; x < Width / 2; ++x)
                image.setPixel(x, y, qRgb(250, 240, 230));
        OpenImage(image, QString("ramp%1x%2.png").arg(Width).arg(Height));
    }

    TImageControl* Image(const char* Name) { return Control<TImageControl>(Name); }
    // Sends a full click straight to the control, in the control's own coordinates, so a zoomed
    // image takes zoomed positions. sendEvent delivers synchronously, so the effects of the click
    // can be checked as soon as this returns. The release event reports no button as held, as Qt
    // does once the last button is up.
    void Press(TImageControl* Target, Qt::MouseButton Button, int X, int Y)
    {
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(X, Y),
                          Target->mapToGlobal(QPointF(X, Y)), Button, Button, Qt::NoModifier);
        QApplication::sendEvent(Target, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(X, Y),
                            Target->mapToGlobal(QPointF(X, Y)), Button, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(Target, &release);
    }
    // What the main image shows for planes of the working image's size.
    QImage Shown(const TPixelArray& Planes)
    {
        // The size is read from the working image at the time of the call, so planes of another
        // size, such as a resize preview, must not be passed here.
        return PictureFile::BitmapFromPlanes(Planes, Form->ActiveImage->Width(),
                                             Form->ActiveImage->Height());
    }
    // A document holding a copy of the window's working image.
    std::unique_ptr<TImageDocument> Reference()
    {
        // Call this before the window changes its working image, because it takes the planes as
        // they are now. The light position is stored apart from the planes and has to be carried
        // over separately, or the lighting result would be computed for a different point.
        auto document = std::make_unique<TImageDocument>();
        document->LoadPlanes(Form->ActiveImage->Planes(), Form->ActiveImage->Width(),
                             Form->ActiveImage->Height(), 4);
        document->SetLightCentre(Form->ActiveImage->LightX(), Form->ActiveImage->LightY());
        return document;
    }
};

// ---- Preview and Apply of every tool --------------------------------------------

TEST_F(ToolsTest, PreviewAndApplyOfEveryToolGiveTheDocumentOperationsResult)
{
    // The cases form a chain: each one starts from the picture the previous one left, and control
    // settings carry over from case to case. Reordering them changes both the input pictures and
    // the settings in force.
    OpenPicture(80, 64);
    // Recording has to run before the first Apply, since the loop expects each Apply to add one
    // step to the batch list.
    Item("Startbatchrecording1")->trigger();
    ASSERT_TRUE(Form->Batch.Recording);
    // The middle row becomes -20, 80, 40, which is what the convolution case types into C21, C22
    // and C23. The sum is still 100, matching the divisor, so overall brightness is kept while the
    // picture shifts and sharpens sideways.
    TConvolutionMatrix kernel = Identity();
    kernel.Coefficients[11] = -20;
    kernel.Coefficients[12] = 80;
    kernel.Coefficients[13] = 40;

    // One tool: how a user sets it, the buttons that drive it, the batch code its Apply must
    // record, and the equivalent document call. Arguments in Run that Set does not touch must
    // equal the start values of their controls.
    struct TCase {
        const char* Name;
        std::function<void()> Set;  // the user's settings on the page
        const char* Preview;
        const char* Apply;
        const char* Cancel;
        int Code;
        std::function<void(TImageDocument&)> Run;  // the same on a document
    };
    // Selects an artistic filter through its radio button and checks that the button, the visible
    // settings page and the stored filter number agree. The artistic filters share one set of
    // Preview, Apply and Cancel buttons, so this choice alone decides which of them runs.
    auto artistic = [this](int Index) {
        Control<QRadioButton>(QString("ArtisticRadioButton%1").arg(Index).toLatin1())->click();
        EXPECT_EQ(Control<QStackedWidget>("ArtisticPageControl")->currentIndex(), Index);
        EXPECT_EQ(Form->ActiveGUI->ArtisticFilter, Index);
    };
    // Auto sharpness and auto region share their buttons and strength bar. The first relies on the
    // combo box still being at its start entry, and the second switches it to entry 1, so their
    // order matters. The lambdas capture locals of this test by reference, which is fine because
    // they run before it returns.
    const std::vector<TCase> cases =
        {
            {"noise removal", [&] { Bar("DeNoiseScrollBar")->setValue(70); },
             "DeNoisePreviewButton", "DeNoiseApplyButton", "DeNoiseCancelButton", 7,
             [](TImageDocument& d) { d.ApplyDeNoise(70); }},
            {"artifact removal", [&] { Control<QAbstractButton>("DeRingCheckBox")->click(); },
             "RemoveArtifactPreviewButton", "RemoveArtifactApplyButton",
             "RemoveCompressionArtifactCancelButton", 8,
             [](TImageDocument& d) { d.ApplyArtifactRemoval(true, false, true); }},
            {"equalize",
             [&] {
        Choose("EqualizeComboBox", 1);
        Bar("EqualizeStrengthScrollBar")->setValue(80);
             },
             "EqualizePreviewButton", "EqualizeApplyButton", "EqualizeCancelButton", 9,
             [](TImageDocument& d) { d.ApplyEqualize(1, 80); }},
            {"auto sharpness", [&] { Bar("AutoProcessStrengthScrollBar")->setValue(60); },
             "AutoProcessPreviewButton", "AutoProcessApplyButton", "AutoProcessCancelButton", 10,
             [](TImageDocument& d) { d.ApplyAutoSharpness(60); }},
            {"auto region",
             [&] {
        Choose("AutoProcessComboBox", 1);
        Bar("AutoProcessStrengthScrollBar")->setValue(100);
             },
             "AutoProcessPreviewButton", "AutoProcessApplyButton", "AutoProcessCancelButton", 11,
             [](TImageDocument& d) { d.ApplyAutoRegion(100); }},
                             {"convolution",
                              [&] {
        Edit("C21Edit")->setText("-20");
        Edit("C22Edit")->setText("80");
        Edit("C23Edit")->setText("40");
                              },
                              "ConvolutionPreviewButton", "ConvolutionApplyButton",
                              "ConvolutionCancelButton", 12,
                              [&](TImageDocument& d) { d.ApplyConvolution(kernel); }},
        {"lighting",
         [&] {
        Bar("LightRadiusScrollBar")->setValue(60);
        Bar("BumpMapHeightScrollBar")->setValue(30);
        Bar("AmbienceIntensityScrollBar")->setValue(10);
         },
         "LightPreviewButton", "LightApplyButton", "LightCancelButton", 13,
         [](TImageDocument& d) { d.ApplyLight(10, 30, 50, 50, 100, 60); }},
        {"diffuse glow",
         [&] {
        artistic(0);
        Bar("DGGlowStrengthScrollBar")->setValue(80);
         },
         "ArtisticPreviewButton", "ArtisticApplyButton", "ArtisticCancelButton", 14,
         [](TImageDocument& d) { d.ApplyDiffuseGlow(50, 50, 80); }},
        {"edge detect",
         [&] {
        artistic(1);
        Bar("EdgeRadiusScrollBar")->setValue(4);
         },
         "ArtisticPreviewButton", "ArtisticApplyButton", "ArtisticCancelButton", 15,
         [](TImageDocument& d) { d.ApplyEdgeDetect(100, 4, 100); }},
        {"emboss",
         [&] {
        artistic(2);
        Choose("EmbossTypeComboBox", 3);
         },
         "ArtisticPreviewButton", "ArtisticApplyButton", "ArtisticCancelButton", 16,
         [](TImageDocument& d) { d.ApplyEmboss(2, 100, 3); }},
        {"icey",
         [&] {
        artistic(3);
        Bar("IceyRadiusScrollBar")->setValue(6);
         },
         "ArtisticPreviewButton", "ArtisticApplyButton", "ArtisticCancelButton", 17,
         [](TImageDocument& d) { d.ApplyIcey(6, 100); }},
        {"painting", [&] { artistic(4); }, "ArtisticPreviewButton", "ArtisticApplyButton",
         "ArtisticCancelButton", 18, [](TImageDocument& d) { d.ApplyPainting(2); }},
        };

    // For each tool: preview, cancel, preview again, apply, undo, redo. The reference runs the
    // operation exactly once on the planes from before the first preview, so a window that
    // filtered an already previewed picture would not match it.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        c.Set();
        const TPixelArray before = Form->ActiveImage->Planes();
        auto reference = Reference();
        c.Run(*reference);
        // Without a visible effect, the comparisons below would pass even if a button did nothing.
        ASSERT_NE(reference->Planes(), before) << "the fixture shows no effect";

        Click(c.Preview);
        EXPECT_EQ(MainPicture(), Shown(reference->Planes()));
        EXPECT_EQ(Form->ActiveImage->Planes(), before);  // a preview keeps the working image
        EXPECT_FALSE(Control<QWidget>("ProgressPanel")->isVisible());
        // Cancel must bring back the working picture. The second preview then makes Apply start
        // with a preview on screen, to show that the filter is not applied on top of it.
        Click(c.Cancel);
        EXPECT_EQ(MainPicture(), Shown(before));
        Click(c.Preview);

        // Read afresh for each tool, because undo and redo at the end of the previous round also
        // touch the batch list. The old count is the index of the step that Apply adds.
        const int steps = Form->BatchCount;
        Click(c.Apply);
        EXPECT_EQ(Form->ActiveImage->Planes(), reference->Planes());
        EXPECT_EQ(MainPicture(), Shown(reference->Planes()));
        // Fatal on failure, since the next checks read the list at that index.
        ASSERT_EQ(Form->BatchCount, steps + 1);
        EXPECT_EQ(Form->BatchCodes[steps], c.Code);
        // Code 12 is the convolution, whose step must also keep the kernel so that the recording
        // can be replayed.
        if (c.Code == 12) {
            EXPECT_EQ(Form->BatchMatrices[steps], kernel);
        }
        EXPECT_FALSE(Control<QWidget>("ProgressPanel")->isVisible());

        // The undo step was stored before the filter ran.
        ASSERT_TRUE(Item("Undo1")->isEnabled());
        // Undo must take back the picture and the recorded step together, or a replayed batch
        // would contain a step the user had withdrawn.
        Item("Undo1")->trigger();
        EXPECT_EQ(Form->ActiveImage->Planes(), before);
        EXPECT_EQ(Form->BatchCount, steps);
        // Keep the applied result for the next tool.
        Item("Redo1")->trigger();
        // Fatal on failure, since every later case builds on this picture.
        ASSERT_EQ(Form->ActiveImage->Planes(), reference->Planes());
    }
}

TEST_F(ToolsTest, ToolButtonsDoNothingWithoutAPicture)
{
    // With no image open, each of these clicks has to return without showing a picture or storing
    // an undo step.
    for (const char* button :
         {"RedEyeApplyButton", "DeNoisePreviewButton", "DeNoiseApplyButton",
          "RemoveArtifactPreviewButton", "RemoveArtifactApplyButton", "EqualizePreviewButton",
          "EqualizeApplyButton", "AutoProcessPreviewButton", "AutoProcessApplyButton",
          "ConvolutionPreviewButton", "ConvolutionApplyButton", "LightPreviewButton",
          "LightApplyButton", "ArtisticPreviewButton", "ArtisticApplyButton", "RedEyeCancelButton",
          "LightCancelButton"})
        Click(button);
    Press(Image("LightPositionImage"), Qt::LeftButton, 100, 70);
    EXPECT_TRUE(MainPicture().isNull());
    EXPECT_FALSE(Item("Undo1")->isEnabled());

    // "Select eye" still zooms, but there is no eye to pick.
    Click("RedEyeSelectButton");
    // The bar counts in whole hundreds here: position 4 stands for 400 percent.
    EXPECT_EQ(Bar("ZoomScrollBar")->value(), 4);
    EXPECT_EQ(Form->WindowState.ZoomPercent, 400);
    EXPECT_FALSE(Form->WindowState.EyeSelection);
}

TEST_F(ToolsTest, ToolPreviewAfterAResizePreviewShowsThePictureAtItsOwnSize)
{
    // A resize preview shrinks the image control itself as well as its picture, so the next tool's
    // preview has to restore both.
    OpenPicture(80, 64);
    Control<QTabWidget>("MainPageControl")->setCurrentIndex(0);
    Choose("ImageAdjustmentsComboBox", 4);
    // Only the width is typed. The height follows from the proportions: 64 * 40 / 80 = 32.
    Edit("NewWidthEdit")->setText("40");
    Click("ImageAdjustmentsPreviewButton");
    ASSERT_EQ(Image("MainImage")->size(), QSize(40, 32));
    Click("DeNoisePreviewButton");
    // The tool works from the 80 x 64 working image and not from the 40 x 32 preview that was on
    // screen.
    EXPECT_EQ(MainPicture().size(), QSize(80, 64));
    EXPECT_EQ(Image("MainImage")->size(), QSize(80, 64));
}

TEST_F(ToolsTest, AutoRegionNeedsSixtyFourColumnsButTheStepIsRecorded)
{
    // 63 columns is one short of what the window accepts for this tool.
    OpenPicture(63, 64);
    Item("Startbatchrecording1")->trigger();
    Choose("AutoProcessComboBox", 1);
    const TPixelArray before = Form->ActiveImage->Planes();

    // A preview of another tool is on screen; the refused preview and apply
    // show the working image instead.
    Click("DeNoisePreviewButton");
    // Proves that a foreign preview is on screen, so the next check really shows it being
    // replaced.
    ASSERT_NE(MainPicture(), Shown(before));
    Click("AutoProcessPreviewButton");
    EXPECT_EQ(MainPicture(), Shown(before));

    // Puts a foreign preview back, so that the refused Apply has to clear it as well.
    Click("DeNoisePreviewButton");
    Click("AutoProcessApplyButton");
    EXPECT_EQ(Form->ActiveImage->Planes(), before);
    EXPECT_EQ(MainPicture(), Shown(before));
    // The count is 1 although three previews were made, because previews are not recorded. The
    // refused Apply still records its step and stores an undo step.
    ASSERT_EQ(Form->BatchCount, 1);
    EXPECT_EQ(Form->BatchCodes[0], 11);
    EXPECT_TRUE(Item("Undo1")->isEnabled());

    // Batch replay does not check the width.
    auto reference = Reference();
    // The same operation called directly on a document does change a picture 63 columns wide, so
    // the refusal above is made by the window and not by the operation.
    reference->ApplyAutoRegion(Form->ActiveGUI->AutoProcessStrength);
    EXPECT_NE(reference->Planes(), before);
}

// ---- Red eye ----------------------------------------------------------------------

TEST_F(ToolsTest, RedEyePickAtFourHundredPercentPreviewsAndApplyCorrects)
{
    // The eye is a red disc of radius 4 around (50, 40) on an even grey: a pixel belongs to it
    // when its squared distance from the centre is at most 16. It spans columns 46 to 54 and rows
    // 36 to 44.
    QImage image(100, 80, QImage::Format_RGB32);
    image.fill(qRgb(120, 130, 125));
    for (int y = 36; y <= 44; ++y)
        for (int x = 46; x <= 54; ++x)
            if ((x - 50) * (x - 50) + (y - 40) * (y - 40) <= 16)
                image.setPixel(x, y, qRgb(230, 40, 50));
    OpenImage(image, "eye.png");
    const TPixelArray before = Form->ActiveImage->Planes();
    auto reference = Reference();
    // The reference pick is given in image pixels, while the clicks below are given in zoomed
    // control pixels.
    reference->ApplyRedEye(50, 40);
    ASSERT_NE(reference->Planes(), before);

    // A right click before "Select eye" picks nothing.
    TImageControl* main = Image("MainImage");
    Press(main, Qt::RightButton, 50, 40);
    EXPECT_EQ(MainPicture(), Shown(before));

    Click("RedEyeSelectButton");
    EXPECT_EQ(Form->WindowState.ZoomPercent, 400);
    EXPECT_EQ(main->size(), QSize(400, 320));
    EXPECT_EQ(Control<TPanel>("InfoPanel")->caption(),
              "  Rigt click on the image to select the eye you want to fix.");

    // Another pick first; the last one counts, from the unchanged image.
    Press(main, Qt::RightButton, 40, 40);
    // The zoomed position is divided by four: 40 / 4 = 10.
    EXPECT_EQ(Form->ActiveGUI->EyeX, 10);
    // Neither coordinate is a multiple of 4, which shows that the division rounds down: 203 / 4 =
    // 50.75 gives 50 and 162 / 4 = 40.5 gives 40. Rounding to nearest would put the pick at column
    // 51.
    Press(main, Qt::RightButton, 203, 162);
    EXPECT_EQ(Form->ActiveGUI->EyeX, 50);
    EXPECT_EQ(Form->ActiveGUI->EyeY, 40);
    EXPECT_EQ(MainPicture(), Shown(reference->Planes()));
    // A pick is just a preview; the working image changes on Apply.
    EXPECT_EQ(Form->ActiveImage->Planes(), before);

    Click("RedEyeApplyButton");
    EXPECT_EQ(Form->ActiveImage->Planes(), reference->Planes());
    EXPECT_FALSE(Form->WindowState.EyeSelection);
    EXPECT_EQ(Control<TPanel>("InfoPanel")->caption(), "  Image name: eye.png  /  Size: 100x80");
    EXPECT_TRUE(Item("Undo1")->isEnabled());
    // Apply does nothing once the pick mode has ended.
    Item("Undo1")->trigger();
    Click("RedEyeApplyButton");
    EXPECT_EQ(Form->ActiveImage->Planes(), before);

    // Any control change ends the pick mode; Cancel drops a pick's preview.
    Click("RedEyeSelectButton");
    // Changing an unrelated tool's bar ends the pick mode, so the following right click must leave
    // the picture alone.
    Bar("DeNoiseScrollBar")->setValue(20);
    Press(main, Qt::RightButton, 203, 162);
    EXPECT_EQ(MainPicture(), Shown(before));
    Click("RedEyeSelectButton");
    Press(main, Qt::RightButton, 203, 162);
    EXPECT_EQ(MainPicture(), Shown(reference->Planes()));
    Click("RedEyeCancelButton");
    EXPECT_EQ(MainPicture(), Shown(before));
    EXPECT_FALSE(Form->WindowState.EyeSelection);
    EXPECT_EQ(Control<TPanel>("InfoPanel")->caption(), "  Image name: eye.png  /  Size: 100x80");
}

// ---- Convolution ------------------------------------------------------------------

TEST_F(ToolsTest, ConvolutionEditsAreCheckedOnEveryChange)
{
    // A fresh window must already hold the identity, because each case below is described by how
    // it differs from that kernel.
    EXPECT_EQ(Form->ConvolutionMatrix, Identity());  // checked at the end of start-up

    using TTexts = std::vector<std::pair<const char*, const char*>>;
    // Texts are typed one after another, and the same edit may appear twice, as in the addend
    // case. Coefficients lists just the entries that differ from the identity, by row-by-row
    // index: C13 is 1 * 5 + 3 = 8.
    struct TCase {
        const char* Name;
        TTexts Typed;                                       // in this order
        TTexts Expected;                                    // the texts afterwards
        std::vector<std::pair<int, int32_t>> Coefficients;  // changed from the identity
        int32_t Divide;
        int32_t Add;
    };
    const char* all25[25];
    std::vector<std::string> names;
    for (int i = 0; i < 25; ++i)
        names.push_back("C" + std::to_string(i / 5) + std::to_string(i % 5) + "Edit");
    // A separate loop, because the pointers refer to the characters inside the strings. Taking
    // them while the vector is still growing would leave them dangling when it moves its elements.
    // For the same reason names must not change afterwards.
    for (int i = 0; i < 25; ++i)
        all25[i] = names[i].c_str();
    // The pairs keep the bare pointer, so Text must outlive the table; string literals do.
    auto every = [&](const char* Text) {
        TTexts texts;
        for (const char* name : all25)
            texts.emplace_back(name, Text);
        return texts;
    };
    // Takes the list by value and returns it extended. The added edit comes last, so the divisor
    // is typed after the whole kernel is in place and its sum is taken from the finished kernel.
    auto with = [](TTexts Texts, std::pair<const char*, const char*> More) {
        Texts.push_back(More);
        return Texts;
    };
    // Expected coefficients for kernels filled with one value. All 25 entries are listed, so the
    // identity's 100 at the centre is replaced too.
    std::vector<std::pair<int, int32_t>> ones, largest;
    for (int i = 0; i < 25; ++i) {
        ones.emplace_back(i, 1);
        largest.emplace_back(i, 2147483647);
    }

    // An unreadable coefficient becomes 0. An unreadable divisor becomes the kernel's sum: 25 ones
    // give 25, and the untouched identity gives 100. If that sum is 0, as for 100 - 100, it
    // becomes 1. A readable divisor of 0 becomes 1 directly. Twenty-five times 2147483647 is
    // 53687091175, which is capped at 2147483647. The lowest 32-bit value is written as
    // -2147483647 - 1 because 2147483648 does not fit an int literal.
    const std::vector<TCase> cases = {
        {"letters become 0", {{"C00Edit", "abc"}}, {{"C00Edit", "0"}}, {}, 100, 0},
        {"a lone minus becomes 0", {{"C13Edit", "-"}}, {{"C13Edit", "0"}}, {}, 100, 0},
        {"an empty field becomes 0", {{"C22Edit", ""}}, {{"C22Edit", "0"}}, {{12, 0}}, 100, 0},
        {"signed numbers stay",
         {{"C13Edit", "-7"}, {"C31Edit", "+7"}},
         {{"C13Edit", "-7"}, {"C31Edit", "+7"}},
         {{8, -7}, {16, 7}},
         100,
         0},
        {"hexadecimal is no integer", {{"C13Edit", "0x1F"}}, {{"C13Edit", "0"}}, {}, 100, 0},
        {"the 32-bit range",
         {{"C13Edit", "2147483648"}, {"C14Edit", "-2147483648"}},
         {{"C13Edit", "0"}, {"C14Edit", "-2147483648"}},
         {{9, -2147483647 - 1}},
         100,
         0},
        {"a cleared divisor takes the kernel's sum",
         with(every("1"), {"CDivEdit", ""}),
         {{"CDivEdit", "25"}},
         ones,
         25,
         0},
        {"a kernel summing to 0 divides by 1",
         {{"C02Edit", "-100"}, {"CDivEdit", "x"}},
         {{"CDivEdit", "1"}},
         {{2, -100}},
         1,
         0},
        {"a divisor of 0 becomes 1", {{"CDivEdit", "0"}}, {{"CDivEdit", "1"}}, {}, 1, 0},
        {"a divisor beyond 32 bits",
         {{"CDivEdit", "99999999999"}},
         {{"CDivEdit", "100"}},
         {},
         100,
         0},
        {"the addend",
         {{"CAddEdit", "x"}, {"CAddEdit", "-2048"}},
         {{"CAddEdit", "-2048"}},
         {},
         100,
         -2048},
        {"a sum beyond 32 bits is limited",
         with(every("2147483647"), {"CDivEdit", ""}),
         {{"CDivEdit", "2147483647"}},
         largest,
         2147483647,
         0},
    };

    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // One window serves all cases, so every edit is put back to the identity first. The
        // assertion after it stops the test if something from the previous case remains.
        for (int i = 0; i < 25; ++i)
            Edit(all25[i])->setText(i == 12 ? "100" : "0");
        Edit("CDivEdit")->setText("100");
        Edit("CAddEdit")->setText("0");
        ASSERT_EQ(Form->ConvolutionMatrix, Identity());

        // setText raises the edit's change signal, so each text is checked and corrected as it
        // arrives, before the next one is typed.
        for (const auto& [name, text] : c.Typed)
            Edit(name)->setText(text);
        for (const auto& [name, text] : c.Expected)
            EXPECT_EQ(Edit(name)->text(), text) << name;
        TConvolutionMatrix expected = Identity();
        for (const auto& [index, value] : c.Coefficients)
            expected.Coefficients[index] = value;
        expected.Divide = c.Divide;
        expected.Add = c.Add;
        EXPECT_EQ(Form->ConvolutionMatrix, expected);
    }
}

TEST_F(ToolsTest, ConvolutionFilesRoundTripAndAShortFileChangesNothing)
{
    // Saving the identity: 120 bytes, integers 12 and 25 are 100.
    const QString identityFile = Folder.filePath("identity");
    // The test dialog returns this path as if the user had chosen it.
    Dialogs.Answer = identityFile;
    Click("SaveConvolutionButton");
    ASSERT_EQ(Dialogs.Presets.size(), 1);
    EXPECT_EQ(Dialogs.Presets[0], QDir(Folder.path()).filePath("Convolutions/*.*"));
    QFile saved(identityFile);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QByteArray bytes = saved.readAll();
    // Thirty 32-bit integers: the coefficients at 0 to 24, the divisor at 25, and four more that
    // are 0 for the identity.
    ASSERT_EQ(bytes.size(), 120);
    for (int i = 0; i < 30; ++i) {
        int32_t value;
        // Copying the bytes avoids reading an integer through a char pointer that may not be
        // aligned for it.
        std::memcpy(&value, bytes.constData() + 4 * i, 4);  // little-endian host
        EXPECT_EQ(value, i == 12 || i == 25 ? 100 : 0) << i;
    }

    // A kernel as stored, without checking: a divisor of 0 shows as "0"; the
    // reserved words are kept and written back.
    TConvolutionMatrix stored;
    stored.Coefficients[0] = -5;
    stored.Coefficients[24] = 7;
    stored.Divide = 0;
    stored.Add = 300;
    stored.Reserved[0] = 1;
    stored.Reserved[2] = 3;
    const QString storedFile = Folder.filePath("stored.bin");
    // Written directly and not through the window, because the window would correct the divisor
    // before saving.
    WriteConvolutionFile(storedFile.toStdString(), stored);
    Dialogs.Answer = storedFile;
    Click("LoadConvolutionButton");
    EXPECT_EQ(Dialogs.Presets.last(), QDir(Folder.path()).filePath("Convolutions/*.*"));
    EXPECT_EQ(Form->ConvolutionMatrix, stored);
    EXPECT_EQ(Edit("C00Edit")->text(), "-5");
    EXPECT_EQ(Edit("C22Edit")->text(), "0");
    EXPECT_EQ(Edit("C44Edit")->text(), "7");
    // Had filling the edits run the usual check, this 0 would have turned into 1. Loading
    // therefore has to suspend that check while it fills the fields.
    EXPECT_EQ(Edit("CDivEdit")->text(), "0");
    EXPECT_EQ(Edit("CAddEdit")->text(), "300");

    // Saving checks first: the divisor becomes 1.
    const QString againFile = Folder.filePath("again.bin");
    Dialogs.Answer = againFile;
    Click("SaveConvolutionButton");
    // The kernel sums to -5 + 7 = 2, yet the divisor becomes 1: a readable 0 is replaced by 1, and
    // the sum is used just for text that is not a number.
    EXPECT_EQ(Edit("CDivEdit")->text(), "1");
    TConvolutionMatrix expected = stored;
    expected.Divide = 1;
    EXPECT_EQ(ReadConvolutionFile(againFile.toStdString()), expected);

    // Loading the identity back fills every edit.
    Dialogs.Answer = identityFile;
    Click("LoadConvolutionButton");
    EXPECT_EQ(Form->ConvolutionMatrix, Identity());
    EXPECT_EQ(Edit("C00Edit")->text(), "0");
    EXPECT_EQ(Edit("C22Edit")->text(), "100");
    EXPECT_EQ(Edit("CDivEdit")->text(), "100");

    // A file of 100 bytes: a message, and nothing changes.
    Edit("C11Edit")->setText("9");
    TConvolutionMatrix before = Form->ConvolutionMatrix;
    const QString shortFile = Folder.filePath("short.bin");
    QFile truncated(shortFile);
    ASSERT_TRUE(truncated.open(QIODevice::WriteOnly));
    // 100 bytes hold exactly the 25 coefficients and stop before the divisor. A loader that filled
    // the kernel while reading would already have overwritten it all before noticing the end.
    truncated.write(bytes.left(100));
    // Closing flushes the data, so the window sees all 100 bytes when it opens the file.
    truncated.close();
    Dialogs.Answer = shortFile;
    Click("LoadConvolutionButton");
    EXPECT_EQ(Dialogs.Messages.size(), 1);
    Dialogs.Messages.clear();
    EXPECT_EQ(Form->ConvolutionMatrix, before);
    EXPECT_EQ(Edit("C11Edit")->text(), "9");
    EXPECT_EQ(Edit("C00Edit")->text(), "0");
    // The edits are checked again.
    Edit("C11Edit")->setText("abc");
    // A failed load must leave the checking of edits switched on.
    EXPECT_EQ(Edit("C11Edit")->text(), "0");

    // A cancelled dialog does nothing.
    Dialogs.Answer.clear();
    Edit("C11Edit")->setText("9");
    Click("LoadConvolutionButton");
    EXPECT_EQ(Edit("C11Edit")->text(), "9");
}

// ---- Lighting -----------------------------------------------------------------------

TEST_F(ToolsTest, LightPositionPictureShowsAndTakesTheClickedPoint)
{
    OpenPicture(400, 200);
    auto* mainPages = Control<QTabWidget>("MainPageControl");
    auto* effectPages = Control<QTabWidget>("SpecialEffectsPageControl");
    TImageControl* light = Image("LightPositionImage");
    mainPages->setCurrentIndex(2);
    // The copy is drawn when the lighting page comes into view, and opening the outer page alone
    // does not do that.
    EXPECT_TRUE(light->Picture().isNull());
    effectPages->setCurrentIndex(1);
    // The numbers below depend on this size. A border of 2 pixels on each side leaves 216 x 136
    // for the copy.
    ASSERT_EQ(light->size(), QSize(220, 140));

    // Scale min(136 / 200, 216 / 400) = 0.54: a 216 x 108 copy, centred, with
    // the marker at the centre of the image.
    ASSERT_EQ(light->Picture().size(), QSize(216, 108));
    // The marker has a black centre with white pixels around it, so it stays visible on any
    // background.
    EXPECT_EQ(light->Picture().pixel(108, 54), qRgb(0, 0, 0));
    EXPECT_EQ(light->Picture().pixel(109, 54), qRgb(255, 255, 255));

    // The copy starts at (2, 16) in the control.
    Press(light, Qt::LeftButton, 2 + 162, 16 + 27);
    // The position is kept as half the distance in image pixels from the centre. Column 162 / 0.54
    // = 300 lies 100 right of 200 and gives 50; row 27 / 0.54 = 50 lies 50 above 100 and gives
    // -25.
    EXPECT_EQ(Form->ActiveImage->LightX(), 50);   // (Round(162 / 0.54) - 200) div 2
    EXPECT_EQ(Form->ActiveImage->LightY(), -25);  // (Round(27 / 0.54) - 100) div 2
    EXPECT_EQ(light->Picture().pixel(162, 27), qRgb(0, 0, 0));
    EXPECT_EQ(light->Picture().pixel(161, 26), qRgb(255, 255, 255));

    // The outermost rows and columns of the copy, and beside it, do nothing.
    for (QPoint p : {QPoint(2, 16 + 50), QPoint(2 + 215, 16 + 50), QPoint(2 + 100, 16),
                     QPoint(2 + 100, 16 + 107), QPoint(0, 70), QPoint(219, 70)}) {
        Press(light, Qt::RightButton, p.x(), p.y());
        EXPECT_EQ(Form->ActiveImage->LightX(), 50);
        EXPECT_EQ(Form->ActiveImage->LightY(), -25);
    }

    // The lighting filter uses the position.
    auto reference = Reference();
    ASSERT_EQ(reference->LightX(), 50);
    // No lighting bar has been moved in this test, so these arguments are the start values of the
    // controls.
    reference->ApplyLight(0, 0, 50, 50, 100, 100);
    Click("LightPreviewButton");
    EXPECT_EQ(MainPicture(), Shown(reference->Planes()));

    // Coming back to the page redraws the copy with the stored marker, from
    // the picture as it is now.
    Click("LightApplyButton");
    // Both tab widgets are moved away first, because Qt signals a page change just when the index
    // really changes. Selecting the current page again would redraw nothing.
    effectPages->setCurrentIndex(0);
    mainPages->setCurrentIndex(0);
    // Empties the control, so that a picture found later must have been drawn on return.
    light->ClearPicture();
    mainPages->setCurrentIndex(2);
    effectPages->setCurrentIndex(1);
    ASSERT_EQ(light->Picture().size(), QSize(216, 108));
    EXPECT_EQ(light->Picture().pixel(162, 27), qRgb(0, 0, 0));
    light->ClearPicture();
    // This time the inner tab stays on the lighting page and just the outer one changes, so the
    // redraw has to come from the outer page change.
    mainPages->setCurrentIndex(1);
    mainPages->setCurrentIndex(2);
    EXPECT_EQ(light->Picture().size(), QSize(216, 108));
}

}  // namespace
