// The window from the keyboard: a mnemonic on every menu and menu item
// (given out again each time a menu opens, so captions changed by the
// program keep one), F10 opens the first menu, the buttons, check boxes,
// radio buttons and labelled edits of every page have their own within the
// page, the focused setting bar shows a focus mark, and the focus goes back
// where it was when a run has ended.
#include "MainWindow.h"

#include "Controls.h"
#include "Mnemonics.h"
#include "ui_MainWindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QStackedWidget>
#include <QTabWidget>
#include <QVariant>

namespace {

// Letters the pages never take: the menu bar's, Alt+S and Alt+T ("Show
// status bar", "Show toolbar"), and those of Preview, Apply and Cancel,
// which every page shares.
const QString SharedButtonCaptions[] = {"Preview", "Apply", "Cancel"};

void MarkCaptions(QList<QAbstractButton*> Buttons, QList<QLabel*> Labels, QString Used)
{
    QStringList captions;
    for (QAbstractButton* button : Buttons)
        captions << button->text();
    for (QLabel* label : Labels)
        captions << label->text();
    const QStringList marked = WithMnemonics(captions, Used);
    for (int i = 0; i < Buttons.size(); ++i)
        Buttons[i]->setText(marked[i]);
    for (int i = 0; i < Labels.size(); ++i)
        Labels[i]->setText(marked[Buttons.size() + i]);
}

// The captioned controls of Widget, pages of inner page controls apart:
// each inner page is a scope of its own within Used.
void MarkPage(QWidget* Widget, const QString& Used)
{
    QList<QAbstractButton*> buttons;
    QList<QLabel*> labels;
    QList<QWidget*> innerPages;
    std::function<void(QWidget*)> collect = [&](QWidget* Parent) {
        for (QWidget* child : Parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (auto* tabs = qobject_cast<QTabWidget*>(child)) {
                for (int i = 0; i < tabs->count(); ++i)
                    innerPages << tabs->widget(i);
                continue;
            }
            if (auto* stack = qobject_cast<QStackedWidget*>(child)) {
                for (int i = 0; i < stack->count(); ++i)
                    innerPages << stack->widget(i);
                continue;
            }
            auto* button = qobject_cast<QAbstractButton*>(child);
            if (button && !button->text().isEmpty() &&
                !std::count(std::begin(SharedButtonCaptions), std::end(SharedButtonCaptions),
                            PlainCaption(button->text())))
                buttons << button;
            if (auto* label = qobject_cast<QLabel*>(child); label && label->buddy())
                labels << label;
            collect(child);
        }
    };
    collect(Widget);
    QString used = Used;
    MarkCaptions(buttons, labels, used);
    for (QAbstractButton* button : buttons)
        used += MnemonicLetter(button->text());
    for (QLabel* label : labels)
        used += MnemonicLetter(label->text());
    for (QWidget* page : innerPages)
        MarkPage(page, used);
}

}  // namespace

void TMainWindow::AssignMenuMnemonics(QMenu* Menu)
{
    // Every item but the recent files, whose captions are their names.
    QList<QAction*> items;
    QStringList captions;
    for (QAction* item : Menu->actions()) {
        if (item->isSeparator() || !item->isVisible() || item->text().isEmpty())
            continue;
        bool recent = false;
        for (int i = 1; i <= 5; ++i)
            recent = recent || item == RecentItem(i);
        if (recent)
            continue;
        items << item;
        captions << item->text();
    }
    QString used;
    const QStringList marked = WithMnemonics(captions, used);
    for (int i = 0; i < items.size(); ++i)
        if (items[i]->text() != marked[i])
            items[i]->setText(marked[i]);
}

void TMainWindow::BuildKeyboard()
{
    // The menu bar's titles, and each menu's items whenever it opens.
    QStringList titles;
    QList<QAction*> menus;
    for (QAction* item : ui->MainMenu->actions())
        if (item->menu()) {
            menus << item;
            titles << item->text();
        }
    // "Filters" takes i, as "File" has f.
    QString used;
    const QStringList marked = WithMnemonics(titles, used);
    for (int i = 0; i < menus.size(); ++i)
        menus[i]->setText(marked[i]);
    for (QMenu* menu : ui->MainMenu->findChildren<QMenu*>()) {
        AssignMenuMnemonics(menu);
        connect(menu, &QMenu::aboutToShow, this, [this, menu] { AssignMenuMnemonics(menu); });
    }
    auto* f10 = new QShortcut(QKeySequence(Qt::Key_F10), this);
    f10->setObjectName("MenuShortcut");
    connect(f10, &QShortcut::activated, this, [this] {
        if (!FAboutShown)
            ui->MainMenu->setActiveAction(ui->MainMenu->actions().value(0));
    });

    // The labels of the edits name them.
    for (auto [label, edit] :
         {std::pair{ui->NewWidthLabel, ui->NewWidthEdit},
          std::pair{ui->NewHeightLabel, ui->NewHeightEdit}, std::pair{ui->CDivLabel, ui->CDivEdit},
          std::pair{ui->CAddLabel, ui->CAddEdit}})
        label->setBuddy(edit);

    // The pages: Preview, Apply and Cancel have p, a and c everywhere.
    QString reserved = used + "st";
    for (QPushButton* button : findChildren<QPushButton*>()) {
        for (const QString& caption : SharedButtonCaptions)
            if (button->text() == caption)
                button->setText(WithMnemonic(caption, caption[0]));
    }
    for (const QString& caption : SharedButtonCaptions)
        reserved += caption[0].toLower();
    // The video page's preview button keeps one letter through its two
    // captions ("Enable preview", "Disable preview").
    ui->VideoPreviewButton->setText("Ena&ble preview");
    // The frame preview over the picture is on screen beside any page.
    MarkCaptions({ui->PreviewFrameButton}, {}, reserved);
    reserved += MnemonicLetter(ui->PreviewFrameButton->text());
    for (int i = 0; i < ui->MainPageControl->count(); ++i)
        MarkPage(ui->MainPageControl->widget(i), reserved);

    // The focused setting bar shows a mark.
    auto* focusStyle = new TFocusMarkStyle();
    focusStyle->setParent(this);
    for (QScrollBar* bar : findChildren<QScrollBar*>())
        if (bar->objectName().endsWith("ScrollBar"))
            bar->setStyle(focusStyle);
}

void TMainWindow::SetCaption(QAbstractButton* Button, const QString& Caption)
{
    // The letter it was given stays, when the new caption holds it.
    QVariant letter = Button->property("mnemonicLetter");
    if (!letter.isValid()) {
        letter = QVariant::fromValue(MnemonicLetter(Button->text()));
        Button->setProperty("mnemonicLetter", letter);
    }
    Button->setText(WithMnemonic(Caption, letter.value<QChar>()));
}
