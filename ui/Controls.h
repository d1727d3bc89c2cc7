// The two kinds of control the window needs beyond Qt's own widgets, and the
// few control operations whose behaviour the handlers rely on.
//
// TPanel is a frame that shows a caption (the status bar, the size panels,
// the folder prompt) and may hold other controls. TImageControl shows one
// picture, stretched to the control's size when Stretch is on, and reports
// the mouse in its own coordinates.
#pragma once

#include <QFrame>
#include <QImage>
#include <QProxyStyle>
#include <QWidget>

#include <cstdint>
#include <functional>

class QButtonGroup;
class QScrollBar;

class TPanel : public QFrame {
    Q_OBJECT
    Q_PROPERTY(QString caption READ caption WRITE setCaption)
    Q_PROPERTY(Qt::Alignment alignment READ alignment WRITE setAlignment)
public:
    explicit TPanel(QWidget* Parent = nullptr);

    QString caption() const { return FCaption; }
    void setCaption(const QString& Caption);
    Qt::Alignment alignment() const { return FAlignment; }
    void setAlignment(Qt::Alignment Alignment);
    // Background colour; an invalid colour leaves the style's own.
    void SetColor(const QColor& Color);
    // Paints at once, so the caption is on screen before long work starts.
    void RepaintNow();

signals:
    void captionChanged(const QString& Caption);

protected:
    void paintEvent(QPaintEvent* Event) override;

private:
    QString FCaption;
    Qt::Alignment FAlignment = Qt::AlignLeft | Qt::AlignVCenter;
};

class TImageControl : public QWidget {
    Q_OBJECT
public:
    explicit TImageControl(QWidget* Parent = nullptr);

    // The picture is kept as Format_RGB32 (sharing the caller's pixels while
    // neither side changes them).
    const QImage& Picture() const { return FPicture; }
    void SetPicture(const QImage& Picture);
    void ClearPicture();
    int PictureWidth() const { return FPicture.width(); }
    int PictureHeight() const { return FPicture.height(); }
    bool Stretch() const { return FStretch; }
    void SetStretch(bool Stretch);
    // An unstretched picture is drawn in the middle of the control (offsets
    // (control size - picture size) div 2) instead of its top-left corner.
    bool Center() const { return FCenter; }
    void SetCenter(bool Center);
    // Turns Count pixels about to be drawn (premultiplied ARGB32, or RGB32)
    // into the screen's colours (DisplayColour.h); none: the picture is drawn
    // as it is. Called for bands of a paint on several threads at once.
    using TDisplayConvert = std::function<void(uint32_t* Pixels, size_t Count)>;
    void SetDisplayConvert(TDisplayConvert Convert);

signals:
    void MouseDown(Qt::MouseButton Button, int X, int Y);
    void MouseMove(int X, int Y);
    void MouseUp(Qt::MouseButton Button, int X, int Y);
    void Clicked();

protected:
    void paintEvent(QPaintEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;

private:
    // Where the picture goes: the control's size and settings, read once per
    // paint (the bands of a paint are drawn on other threads).
    struct TPlacement {
        QSize Size;
        bool Stretch = false, Center = false;
    };
    static void DrawPicture(QPainter& Painter, const QRect& Exposed, const QImage& Picture,
                            const TPlacement& Place);

    QImage FPicture;
    TDisplayConvert FDisplayConvert;
    // The last paint's pixels through FDisplayConvert, and what they show.
    struct TConverted {
        qint64 Picture = 0;
        QRect Exposed;
        QSize Size;
        bool Stretch = false, Center = false;
        bool operator==(const TConverted&) const = default;
    };
    TConverted FConverted;
    QImage FConvertedPixels;
    // FPicture (of cache key FConvertedWholeOf) converted whole.
    qint64 FConvertedWholeOf = 0;
    QImage FConvertedWhole;
    bool FStretch = false;
    bool FCenter = false;
    bool FPressed = false;
};

// Draws a scroll bar as the application's style does, with a frame in the
// highlight colour while it has the focus (the styles draw none on a bar).
class TFocusMarkStyle : public QProxyStyle {
public:
    void drawComplexControl(ComplexControl Control, const QStyleOptionComplex* Option,
                            QPainter* Painter, const QWidget* Widget = nullptr) const override;
};

// Sets a scroll bar's position from the program: the value is first limited
// to the bar's range; only if it then differs from the current position is
// the bar enabled and moved, which raises valueChanged. Setting the current
// position changes and raises nothing.
void SetScrollBarPosition(QScrollBar* Bar, int Position);

// The item index of a radio group (the id of its checked button, -1 for
// none). Setting a different item raises the group's idToggled for the new
// button, as a user's click does; setting the current one raises nothing.
int RadioGroupIndex(const QButtonGroup* Group);
void SetRadioGroupIndex(QButtonGroup* Group, int Index);
