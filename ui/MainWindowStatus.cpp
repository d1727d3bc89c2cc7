// What the window says about the picture beyond the status text: "*" in the
// title while Applies are not saved (undoing back to the picture taken in
// or saved clears it), a mark in the status bar while a preview rather than
// the picture is on screen, and one while a batch is being recorded, with
// its step count.
#include "MainWindow.h"

#include "Controls.h"
#include "ui_MainWindow.h"

#include <QBoxLayout>
#include <QLabel>

void TMainWindow::BuildStatusMarks()
{
    auto* layout = qobject_cast<QBoxLayout*>(ui->InfoPanel->layout());
    auto mark = [this, layout](const char* Name, const QString& Tip) {
        auto* label = new QLabel(ui->InfoPanel);
        label->setObjectName(Name);
        label->setToolTip(Tip);
        label->setContentsMargins(6, 0, 6, 0);
        label->hide();
        // After the status text's stretch, before the progress and zoom.
        if (layout)
            layout->insertWidget(1, label);
        return label;
    };
    FPreviewMark = mark("PreviewMark", "The picture shown is a preview; Apply keeps it, Cancel "
                                       "shows the picture again");
    FPreviewMark->setText("Preview, not applied");
    QFont bold = FPreviewMark->font();
    bold.setBold(true);
    FPreviewMark->setFont(bold);
    FRecordingIndicator = mark("RecordingIndicator",
                               "Every Apply is added to the batch until \"Stop batch recording\"");
    FRecordingIndicator->setFont(bold);
    QPalette red = FRecordingIndicator->palette();
    red.setColor(QPalette::WindowText, QColor(200, 0, 0));
    FRecordingIndicator->setPalette(red);
}

void TMainWindow::ShowPreviewMark(bool Shown)
{
    if (FPreviewMark)
        FPreviewMark->setVisible(Shown);
}

void TMainWindow::UpdateRecordingIndicator()
{
    if (!FRecordingIndicator)
        return;
    const bool recording = Batch.Recording;
    FRecordingIndicator->setVisible(recording);
    if (recording)
        FRecordingIndicator->setText(
            QString("Recording batch: %1 step%2").arg(BatchCount).arg(BatchCount == 1 ? "" : "s"));
}

void TMainWindow::NoteApply()
{
    // An Apply after an Undo drops the steps that could be redone, the
    // saved state among them when it was one of those.
    if (FSavedPosition > FHistoryPosition)
        FSavedPosition = -1;
    ++FHistoryPosition;
}

void TMainWindow::NoteHistoryStep(int Step)
{
    FHistoryPosition += Step;
}
