// Filters and loads off the GUI thread. A Preview, an Apply or a replay on
// the picture runs on a worker thread, on a copy of the working image in a document of
// its own, with the settings as they were when the button was pressed. The
// worker touches no widget: its progress and its end reach the window as
// queued calls. Meanwhile every command that could start another run, load,
// save or close is disabled, so no click waits in the queue to run later.
// Cancel (the page's Cancel button, Esc) stops the worker at its next
// progress report and drops its result: the picture, its history and the
// batch are exactly as before the command. A run that ends commits on the
// GUI thread: the document takes an Apply's result (its undo step and the
// copy's picture) in one call.
// An Open reads the file on a worker in the same way (no copy of the picture
// is made), so Cancel also ends the decoder program reading it.
#include "MainWindow.h"

#include "Controls.h"
#include "PictureFile.h"
#include "ThreadAnnotations.h"
#include "ui_MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QThread>

#include <cmath>

struct TMainWindow::TRun {
    // Every core, or the count PICTOREL_THREADS names.
    TRunContext Context{ThreadsFromEnvironment(0)};
    std::unique_ptr<TImageDocument> Document;
    TWork Work;
    TCommit Commit;
    TCommit Abandoned;
    std::function<void()> Ended;
    // What the copy showed last through its completion event (a preview).
    bool Completed = false;
    TPixelArray Shown;
    int ShownWidth = 0;
    int ShownHeight = 0;
    std::exception_ptr Error;
    std::atomic<int> Position{0};
    QThread* Thread = nullptr;
    bool Finished = false;
    // Tells this run's queued calls from those of the runs before it.
    uint64_t Serial = 0;
};

QList<QObject*> TMainWindow::RunBlockedCommands() const
{
    QList<QObject*> commands;
    for (QPushButton* button : findChildren<QPushButton*>()) {
        const QString name = button->objectName();
        if (name.endsWith("PreviewButton") || name.endsWith("ApplyButton") ||
            name == "LoadConvolutionButton" || name == "SaveConvolutionButton" ||
            name == "RedEyeSelectButton" || name == "InputOkButton" ||
            name == "PreviewFrameButton" || name == "VideoFileButton" ||
            name == "VideoOutputFileButton")
            commands << button;
    }
    commands << ui->SelectFrameScrollBar;
    for (QAction* item : {ui->Open1, ui->Openrecent1->menuAction(), ui->Saveas1, ui->Exit1,
                          ui->Undo1, ui->Redo1, ui->Startbatchrecording1, ui->Stopbatchrecording1,
                          ui->Continuebatchrecording1, ui->Applybatch1, ui->Applybatchonthisimage1,
                          Savebatch1, Loadbatch1, ui->Enablevideopreview1})
        commands << item;
    for (int i = 1; i <= 5; ++i)
        commands << RecentItem(i);
    return commands;
}

static bool CommandEnabled(const QObject* Command)
{
    if (auto* action = qobject_cast<const QAction*>(Command))
        return action->isEnabled();
    // The button's own state, not its group's: a button in a disabled group
    // (red-eye removal while recording) must not come back disabled for good.
    return !static_cast<const QWidget*>(Command)->testAttribute(Qt::WA_ForceDisabled);
}

static void SetCommandEnabled(QObject* Command, bool Enabled)
{
    if (auto* action = qobject_cast<QAction*>(Command))
        action->setEnabled(Enabled);
    else
        static_cast<QWidget*>(Command)->setEnabled(Enabled);
}

void TMainWindow::StartRun(TWork Work, TCommit Commit, bool Preview, std::function<void()> Ended,
                           TCommit Abandoned, TRunKind Kind)
{
    if (FRun)
        return;  // the commands are disabled; a program call is refused too
    auto run = std::make_shared<TRun>();
    run->Serial = ++FRunSerial;
    run->Work = std::move(Work);
    run->Commit = std::move(Commit);
    run->Ended = std::move(Ended);
    run->Abandoned = std::move(Abandoned);
    run->Document = std::make_unique<TImageDocument>();
    TImageDocument& copy = *run->Document;
    const bool filter = Kind == TRunKind::Filter;
    if (filter)
        copy.LoadPlanes(ActiveImage->Planes(), ActiveImage->Width(), ActiveImage->Height(), 0);
    copy.SetLightCentre(ActiveImage->LightX(), ActiveImage->LightY());
    copy.SetRunContext(&run->Context);
    TRun* raw = run.get();
    copy.OnCompleted = [raw, Preview](TImageDocument*, TRenderTarget, const TPixelArray& Planes,
                                      int Width, int Height) {
        raw->Completed = true;
        if (Preview) {
            raw->Shown.CopyFrom(Planes, Height, Width);
            raw->ShownWidth = Width;
            raw->ShownHeight = Height;
        }
    };
    // Each report is a chance to stop; only a new bar position is sent on.
    copy.OnProgress = [this, raw, post = RunPost(run->Serial)](double Fraction) {
        raw->Context.CheckCancel();
        const int position = int(std::nearbyint(Fraction * 64.0));
        if (raw->Position.exchange(position) != position)
            post([this, position] { OnProgress(position / 64.0); });
    };

    // The commands a run blocks, with the states they go back to.
    FRunBlocked.clear();
    FFocusBeforeRun = QApplication::focusWidget();
    for (QObject* command : RunBlockedCommands()) {
        // A hidden item (a recent file not in use) reads as disabled: it is
        // left alone, or it would stay disabled once shown.
        if (auto* item = qobject_cast<QAction*>(command); item && !item->isVisible())
            continue;
        FRunBlocked.emplace_back(command, CommandEnabled(command));
        SetCommandEnabled(command, false);
    }
    ShowProgressPanel();

    run->Thread = QThread::create([raw, started = filter ? FOptions.OnWorkerStart : nullptr] {
        try {
            if (started)
                started();
            raw->Work(*raw->Document);
            raw->Context.CheckCancel();
        } catch (...) {
            raw->Error = std::current_exception();
        }
    });
    connect(run->Thread, &QThread::finished, this, [this, run] { FinishRun(run); });
    FRun = run;
    FLiveRuns.push_back(run);
    run->Thread->start();
    if (FOptions.WaitForRuns)
        WaitForRun();
}

namespace {

// A call from a run's worker to the GUI thread, with the run it belongs to.
// Made whole before it is posted, so that the hand-over to the GUI thread
// can be told to ThreadSanitizer (Qt's queue is not built with it).
struct TRunCallEvent : QEvent {
    static QEvent::Type Kind()
    {
        static const int kind = QEvent::registerEventType();
        return QEvent::Type(kind);
    }
    TRunCallEvent(uint64_t RunSerial, std::function<void()> RunCall)
        : QEvent(Kind()), Serial(RunSerial), Call(std::move(RunCall))
    {
    }
    uint64_t Serial;
    std::function<void()> Call;
};

}  // namespace

TMainWindow::TRunPost TMainWindow::RunPost(uint64_t Serial)
{
    return [this, Serial](std::function<void()> Call) {
        auto* event = new TRunCallEvent(Serial, std::move(Call));
        HandedOver(event);
        QCoreApplication::postEvent(this, event);
    };
}

void TMainWindow::customEvent(QEvent* Event)
{
    if (Event->type() != TRunCallEvent::Kind())
        return QMainWindow::customEvent(Event);
    auto* call = static_cast<TRunCallEvent*>(Event);
    TakenOver(call);
    // A call of a run that has ended (a cancelled one's worker goes on for
    // a while) is dropped.
    if (FRun && FRun->Serial == call->Serial)
        Guard(call->Call);
}

TMainWindow::TRunPost TMainWindow::NextRunPost()
{
    return RunPost(FRunSerial + 1);
}

void TMainWindow::AfterWorkers(std::function<void()> Call)
{
    if (!FRun && FLiveRuns.empty()) {
        Call();
        return;
    }
    FAfterWorkers.push_back(std::move(Call));
}

void TMainWindow::RunAfterWorkers()
{
    if (FRun || !FLiveRuns.empty())
        return;
    std::vector<std::function<void()>> calls;
    calls.swap(FAfterWorkers);
    for (const std::function<void()>& call : calls)
        Guard(call);
}

void TMainWindow::SettleWorkers()
{
    // Every cancelled run's worker ends (it stops at its next report) and is
    // finished here, with what waited for it.
    while (!FLiveRuns.empty() && FLiveRuns.front() != FRun) {
        const std::shared_ptr<TRun> run = FLiveRuns.front();
        run->Thread->wait();
        FinishRun(run);
    }
}

TImageDocument& TMainWindow::RunDocument(TRun& Run)
{
    return *Run.Document;
}

void TMainWindow::EndRunState()
{
    for (const auto& [command, enabled] : FRunBlocked)
        SetCommandEnabled(command, enabled);
    FRunBlocked.clear();
    // The focus goes back where the user was (disabling the Apply button
    // sent it on).
    if (FFocusBeforeRun && FFocusBeforeRun->isEnabled() && FFocusBeforeRun->isVisible())
        FFocusBeforeRun->setFocus(Qt::OtherFocusReason);
    FFocusBeforeRun.clear();
    // A replay counts its steps in the caption; any end puts it back.
    ui->ProgressPanel->setCaption("Rendering filter");
    HideProgressPanel();
    FRun.reset();
}

void TMainWindow::FinishRun(std::shared_ptr<TRun> Run)
{
    if (Run->Finished)
        return;
    Run->Finished = true;
    Run->Thread->wait();
    Run->Thread->deleteLater();
    std::erase(FLiveRuns, Run);
    if (Run != FRun) {
        // Cancelled: the window went back to its state already.
        bool ended = !Run->Error;
        if (Run->Error) {
            try {
                std::rethrow_exception(Run->Error);
            } catch (const TRunCancelled&) {
                ended = true;  // stopped where it was asked to
            } catch (...) {
            }
        }
        if (Run->Abandoned && ended)
            Guard([&] { Run->Abandoned(*Run); });
        RunAfterWorkers();
        return;
    }
    EndRunState();
    struct TEnded {
        TMainWindow& Form;
        std::function<void()>& Ended;
        ~TEnded()
        {
            if (Ended)
                Form.Guard(Ended);
        }
    } ended{*this, Run->Ended};
    Guard([&] {
        if (Run->Error) {
            try {
                std::rethrow_exception(Run->Error);
            } catch (const TRunCancelled&) {
                return;
            }
        }
        Run->Commit(*Run);
    });
    emit RunEnded();
    RunAfterWorkers();
}

void TMainWindow::CancelRun()
{
    if (!FRun)
        return;
    // The worker stops at its next report; its result is never taken.
    FRun->Context.Cancel();
    std::function<void()> ended = std::move(FRun->Ended);
    EndRunState();
    if (ended)
        Guard(ended);
    emit RunEnded();
}

void TMainWindow::keyPressEvent(QKeyEvent* Event)
{
    if (Event->key() == Qt::Key_Escape && Event->modifiers() == Qt::NoModifier) {
        if (FAboutShown) {
            Guard([this] { AboutImageClick(); });
            return;
        }
        if (RunActive()) {
            CancelRun();
            return;
        }
    }
    QMainWindow::keyPressEvent(Event);
}

void TMainWindow::WaitForRun()
{
    // The worker's own calls to the window (progress, steps, its end) are
    // delivered in order; nothing else is processed meanwhile.
    while (FRun) {
        FRun->Thread->wait();
        QCoreApplication::sendPostedEvents(this, TRunCallEvent::Kind());
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    }
}

void TMainWindow::WaitForAllRuns()
{
    for (const std::shared_ptr<TRun>& run : FLiveRuns) {
        run->Context.Cancel();
        run->Thread->wait();
    }
}

void TMainWindow::RunPreview(TWork Work, std::function<void()> After)
{
    if (ActiveImage->Width() == 0)
        return;
    StartRun(
        std::move(Work),
        [this, After = std::move(After)](TRun& Run) {
        // The preview of the copy, shown in the main image.
        if (Run.Completed) {
            OnCompleted(ActiveImage.get(), TRenderTarget::Picture, Run.Shown, Run.ShownWidth,
                        Run.ShownHeight);
            ShowPreviewMark(true);
        }
        if (After)
            After();
        },
        true);
}

void TMainWindow::RunApply(TWork Work, std::function<void()> After)
{
    if (ActiveImage->Width() == 0)
        return;
    StartRun(
        std::move(Work),
        [this, After = std::move(After)](TRun& Run) {
        // The undo step, then the copy's picture becomes the working image
        // and is shown (an operation that had nothing to change showed
        // nothing and changes nothing), as one command of the document. The
        // quick preview on screen may have been drawn from the picture
        // before: it is drawn again at the end.
        ActiveImage->TakeResult(*Run.Document, Run.Completed);
        NoteApply();
        ResetInfoPanel();  // the size may have changed
        if (After)
            After();
        DrawQuickPreview();
        },
        false);
}

TMainWindow::TWork TMainWindow::OperationWork(const TOperation* Operation, bool Apply) const
{
    if (!Operation)
        return [](TImageDocument&) {};
    return [Operation, Apply, g = *ActiveGUI, m = ConvolutionMatrix](TImageDocument& Doc) {
        if (Apply)
            RunOperation(*Operation, Doc, g, m);
        else
            PreviewOperation(*Operation, Doc, g, m);
    };
}

void TMainWindow::RunOperationApply(const TOperation* Operation, TWork Work,
                                    std::function<void()> After)
{
    // The step records the settings the filter ran with, whatever the bars
    // show by the end of the run.
    RunApply(std::move(Work), [this, Operation, After = std::move(After), settings = *ActiveGUI,
                               matrix = ConvolutionMatrix] {
        if (Operation && Operation->Recordable)
            RecordBatchStep(Operation->Code, matrix, &settings);
        else
            Batch.UnrecordedApply();
        if (After)
            After();
    });
}

void TMainWindow::FitMainImageToPicture()
{
    UpdateFitPercent();
    const int percent = WindowState.ZoomPercent;
    const QSize size(ui->MainImage->PictureWidth() * percent / 100,
                     ui->MainImage->PictureHeight() * percent / 100);
    if (ui->MainImage->size() == size)
        return;  // kept where the user panned it
    SizeMainImage();
    CentreMainImage();
}

void TMainWindow::RunToolPreview(const TOperation* Operation, TWork Work)
{
    RunPreview(Work ? std::move(Work) : OperationWork(Operation, false),
               [this] { FitMainImageToPicture(); });
}

void TMainWindow::RunToolApply(const TOperation* Operation, TWork Work)
{
    RunOperationApply(Operation, Work ? std::move(Work) : OperationWork(Operation, true),
                      [this] { FitMainImageToPicture(); });
}
