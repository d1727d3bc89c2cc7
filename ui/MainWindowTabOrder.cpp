// The keyboard's way through the tool pane. Qt's own Tab order is the order
// in which the form's widgets were made, which jumps about the pages. Here
// each page is walked as it is laid out, top to bottom (left to right within
// a row): its setting controls first, then its buttons; a group box with
// buttons of its own (Preview, Apply, Cancel) keeps them at its end, so Tab
// finishes one filter before it enters the next. Inner tab pages follow
// their tab bar; Qt passes over whatever is hidden at the time.
#include "MainWindow.h"

#include "ui_MainWindow.h"

#include <QGroupBox>
#include <QLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabWidget>

#include <algorithm>

namespace {

bool TakesTab(const QWidget* Widget)
{
    return (Widget->focusPolicy() & Qt::TabFocus) != 0;
}

void Walk(QWidget* Widget, QList<QWidget*>& Order);

// Widget's children in the order its layout shows them; children outside
// any layout follow by their place (top, then left).
QList<QWidget*> LaidOutChildren(QWidget* Widget)
{
    QList<QWidget*> children;
    std::function<void(QLayout*)> items = [&](QLayout* Layout) {
        for (int i = 0; i < Layout->count(); ++i) {
            QLayoutItem* item = Layout->itemAt(i);
            if (QWidget* child = item->widget())
                children << child;
            else if (QLayout* inner = item->layout())
                items(inner);
        }
    };
    if (Widget->layout())
        items(Widget->layout());
    QList<QWidget*> loose;
    for (QWidget* child : Widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!children.contains(child) && !child->isWindow())
            loose << child;
    std::stable_sort(loose.begin(), loose.end(), [](const QWidget* a, const QWidget* b) {
        return a->y() != b->y() ? a->y() < b->y() : a->x() < b->x();
    });
    return children + loose;
}

// The widgets of a container: its controls in layout order, then its own
// buttons.
QList<QWidget*> Container(QWidget* Widget)
{
    QList<QWidget*> controls, buttons;
    for (QWidget* child : LaidOutChildren(Widget)) {
        if (qobject_cast<QPushButton*>(child) && TakesTab(child))
            buttons << child;
        else
            Walk(child, controls);
    }
    return controls + buttons;
}

void Walk(QWidget* Widget, QList<QWidget*>& Order)
{
    if (auto* pages = qobject_cast<QTabWidget*>(Widget)) {
        Order << pages;
        for (int i = 0; i < pages->count(); ++i)
            Order << Container(pages->widget(i));
        return;
    }
    if (auto* stack = qobject_cast<QStackedWidget*>(Widget)) {
        for (int i = 0; i < stack->count(); ++i)
            Order << Container(stack->widget(i));
        return;
    }
    if (auto* scroll = qobject_cast<QScrollArea*>(Widget)) {
        // The page's scroll box is no stop of its own: it scrolls to the
        // control that takes focus.
        scroll->setFocusPolicy(Qt::NoFocus);
        if (scroll->widget())
            Order << Container(scroll->widget());
        return;
    }
    if (TakesTab(Widget))
        Order << Widget;
    Order << Container(Widget);
}

}  // namespace

void TMainWindow::SetPageTabOrder()
{
    QList<QWidget*> order;
    Walk(ui->MainPageControl, order);
    // Each widget once, in its first place.
    QList<QWidget*> chain;
    for (QWidget* widget : order)
        if (!chain.contains(widget) && TakesTab(widget))
            chain << widget;
    for (int i = 1; i < chain.size(); ++i)
        setTabOrder(chain[i - 1], chain[i]);
}
