/*
 * Shows one photo as a tile with its thumbnail, name, date and hover buttons. User actions go to
 * the photos model by photo id and do not change the tile's own copy; that copy is replaced
 * through setPhoto(), and the ring follows setSelected(). refresh() brings the labels and buttons
 * in line with the current state, while startLoad() and load() fetch the thumbnail that
 * paintEvent() draws. Screen readers see the whole tile as one button whose actions call the same
 * methods as the mouse.
 */
#include "library/TileView.h"

#include "library/DateEditor.h"
#include "library/PhotosModel.h"
#include "platform/StepStyle.h"
#include "library/TakenText.h"
#include "library/Thumbnails.h"
#include "platform/Symbols.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleWidget>
#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace tondra {

namespace {

// The first two texts serve both as button help and as accessible action names. doAction()
// compares against them, so actionNames() and doAction() must use the same constants.
const QString turnText = QStringLiteral("Turn clockwise");
const QString leaveOutText = QStringLiteral("Leave this photo out");
const QString dateText = QStringLiteral("Date this photo was taken");
const QString setDateAction = QStringLiteral("Set the date taken");

int buttonSize()
{
    return QFontMetrics(style::font(style::Text::Title3)).height() + 2;
}

// The height a label gives one line of text: the font's height rounded as text layout rounds it,
// which can be a pixel more than QFontMetrics::height().
int lineHeight(const QFont &font)
{
    // The rectangle is far larger than the text, so the result is one unwrapped line.
    return QFontMetrics(font).boundingRect(QRect(0, 0, 100000, 100000), Qt::AlignLeft | Qt::AlignTop, QStringLiteral("Ag")).height();
}

int nameHeight()
{
    return lineHeight(style::font(style::Text::Caption));
}

int dateHeight()
{
    return lineHeight(style::font(style::Text::Caption2));
}

// The tile is one accessible element: a button, selected with the ring, with the grid's actions.
class TileAccessible : public QAccessibleWidget
{
public:
    explicit TileAccessible(TileView *tile)
        : QAccessibleWidget(tile, QAccessible::Button)
    {
    }

    TileView *tile() const { return static_cast<TileView *>(widget()); }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return tile()->accessibleLabel();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.selectable = true;
        s.selected = tile()->isSelected();
        return s;
    }
    // No children are reported, so the inner buttons and labels do not show up as separate
    // elements; the actions below stand in for the buttons.
    int childCount() const override { return 0; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }

    QStringList actionNames() const override
    {
        return {pressAction(), turnText, leaveOutText, setDateAction};
    }
    void doAction(const QString &name) override
    {
        if (name == pressAction())
            tile()->select();
        else if (name == turnText)
            tile()->turn();
        else if (name == leaveOutText)
            tile()->leaveOut();
        else if (name == setDateAction)
            tile()->showDatePopover();
    }
};

QAccessibleInterface *tileAccessibleFactory(const QString &className, QObject *object)
{
    // Qt asks with the class name from the meta-object, which includes the namespace. A null
    // result leaves other classes to the remaining factories.
    if (className == QLatin1String("tondra::TileView") && object && object->isWidgetType())
        return new TileAccessible(static_cast<TileView *>(object));
    return nullptr;
}

} // namespace

QString tileAccessibleLabel(const Photo &photo, const QString &displayDate)
{
    QString label = photo.name;
    if (photo.rotation != 0)
        label += QStringLiteral(", turned %1 degrees").arg(photo.rotation);
    if (!displayDate.isEmpty())
        label += QStringLiteral(", taken ") + displayDate;
    return label;
}

// Must add up the same parts as resizeEvent() lays out, or the date line is cut off. A width of
// 180 gives 120 for the picture, plus the two text lines and the spacing above each.
int TileView::heightFor(int width)
{
    return int(std::lround(width / 1.5)) + spacing + nameHeight() + spacing + dateHeight();
}

TileView::TileView(const Models &models, const Photo &photo, bool isSelected, QWidget *parent)
    : QWidget(parent)
    , m_photos(models.photos)
    , m_photo(photo)
    , m_isSelected(isSelected)
{
    // The static initializer runs once, with the first tile, so the factory is not installed again
    // for later ones.
    static const bool factoryInstalled = (QAccessible::installFactory(tileAccessibleFactory), true);
    Q_UNUSED(factoryInstalled);

    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::TabFocus);
    m_remove = tileButton(QStringLiteral("xmark.circle.fill"), leaveOutText);
    m_rotate = tileButton(QStringLiteral("arrow.clockwise.circle.fill"), turnText);
    m_date = tileButton(QStringLiteral("calendar.circle.fill"), dateText);
    connect(m_remove, &QToolButton::clicked, this, &TileView::leaveOut);
    connect(m_rotate, &QToolButton::clicked, this, &TileView::turn);
    connect(m_date, &QToolButton::clicked, this, &TileView::showDatePopover);

    m_name = style::label(QString(), style::Text::Caption, style::primary(palette()), this);
    m_name->setAlignment(Qt::AlignHCenter);
    m_dateLine = style::label(QString(), style::Text::Caption2, style::secondary(palette()), this);
    m_dateLine->setAlignment(Qt::AlignHCenter);

    m_spinner = new QVariantAnimation(this);
    m_spinner->setStartValue(0);
    m_spinner->setEndValue(360);
    m_spinner->setDuration(900);
    m_spinner->setLoopCount(-1);
    // Repaints the picture area alone; the labels below do not change while the ring turns.
    connect(m_spinner, &QVariantAnimation::valueChanged, this, [this] { update(box()); });

    // The shown date can change with the batch date even when the photo itself stays the same.
    connect(m_photos, &PhotosModel::batchTakenChanged, this, &TileView::refresh);
    refresh();
    startLoad();
}

TileView::~TileView()
{
    m_loading.cancel();
    // Deleted here, while the tile is still whole: the destroyed handler writes m_showDate. Left
    // to the QWidget destructor, it would run after the tile's own members are gone.
    if (m_popover)
        delete m_popover;
}

QToolButton *TileView::tileButton(const QString &symbol, const QString &help)
{
    auto *button = new QToolButton(this);
    const int size = buttonSize();
    button->setIcon(symbolIcon(symbol, size, Qt::white, QColor(0, 0, 0, int(0.65 * 255))));
    button->setIconSize(QSize(size, size));
    button->setAutoRaise(true);
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0; background: transparent; }"));
    button->setFixedSize(size, size);
    button->setToolTip(help);
    button->setAccessibleName(help);
    button->setCursor(Qt::PointingHandCursor);
    // Hidden until refresh() decides, from hover, rotation and date, which buttons show.
    button->hide();
    return button;
}

void TileView::setPhoto(const Photo &photo)
{
    if (photo == m_photo)
        return;
    // A new rotation or date needs just a refresh and a repaint; the thumbnail is loaded again for
    // another path alone.
    const bool newPath = photo.path != m_photo.path;
    m_photo = photo;
    refresh();
    if (newPath)
        startLoad();
}

void TileView::setSelected(bool selected)
{
    if (m_isSelected == selected)
        return;
    m_isSelected = selected;
    update();
    // The event is built only when an assistive tool is listening.
    if (QAccessible::isActive()) {
        QAccessible::State changed;
        changed.selected = true;
        QAccessibleStateChangeEvent event(this, changed);
        QAccessible::updateAccessibility(&event);
    }
}

// The photo's own date, looked up in the model, because m_photo is a copy that stays as it is
// until the next setPhoto(). Empty when the photo is no longer in the list.
QString TileView::liveTaken() const
{
    for (const Photo &p : m_photos->photos())
        if (p.id == m_photo.id)
            return p.taken;
    return QString();
}

QString TileView::displayDate() const
{
    const QString taken = m_photos->takenOf(m_photo);
    return taken.isEmpty() ? QString() : TakenText::pretty(taken);
}

QString TileView::accessibleLabel() const
{
    return tileAccessibleLabel(m_photo, displayDate());
}

void TileView::select()
{
    m_photos->setSelected(m_photo.id);
}

void TileView::turn()
{
    m_photos->rotate(m_photo.id);
}

void TileView::leaveOut()
{
    m_photos->remove(m_photo.id);
}

void TileView::showDatePopover()
{
    if (m_showDate && m_popover)
        return;
    m_showDate = true;
    auto *popover = new QFrame(this, Qt::Popup);
    popover->setAttribute(Qt::WA_DeleteOnClose);
    popover->setFrameShape(QFrame::StyledPanel);
    auto *layout = new QVBoxLayout(popover);
    layout->setContentsMargins(12, 12, 12, 12);
    auto *editor = new DateEditor(liveTaken(), popover);
    layout->addWidget(editor);
    // The id is taken at opening, so edits go to the photo the popover was opened for, and the
    // handler needs nothing from the tile.
    const QUuid id = m_photo.id;
    PhotosModel *photos = m_photos;
    connect(editor, &DateEditor::takenChanged, photos, [photos, id](const QString &taken) {
        photos->setTaken(id, taken);
    });
    // The editor follows the photo's own date while it is open.
    connect(photos, &PhotosModel::photosChanged, editor, [this, editor] {
        const QString live = liveTaken();
        // Setting the text only when it differs keeps the editor undisturbed when the change came
        // from itself.
        if (editor->taken() != live)
            editor->setTaken(live);
    });
    // The popover deletes itself on closing; clearing the flag then lets it be opened again.
    connect(popover, &QObject::destroyed, this, [this] { m_showDate = false; });
    m_popover = popover;
    // The size must be settled before the position, which centres the popover by its width under
    // the picture. On a box 180 wide with a popover of 200, the left edge comes to 89 - 100 = -11.
    popover->adjustSize();
    const QRect area = box();
    QPoint at = mapToGlobal(QPoint(area.center().x() - popover->width() / 2, area.bottom()));
    popover->move(at);
    popover->show();
}

QRect TileView::box() const
{
    return QRect(0, 0, width(), int(std::lround(width() / 1.5)));
}

void TileView::refresh()
{
    const QString date = displayDate();
    m_dateLine->setText(date);
    m_dateLine->setVisible(!date.isEmpty());
    m_name->setToolTip(m_photo.name);
    // The shortened name depends on the current width, which is why resizeEvent() ends with a
    // refresh.
    m_name->setText(m_name->fontMetrics().elidedText(m_photo.name, Qt::ElideMiddle, std::max(0, width())));
    m_remove->setVisible(m_hover);
    // A turned photo keeps its turn button visible without hover, and a photo with its own date
    // keeps the date button, so both states can be seen at a glance.
    m_rotate->setVisible(m_hover || m_photo.rotation != 0);
    m_date->setVisible(m_hover || !m_photo.taken.isEmpty());
    setAccessibleName(accessibleLabel());
    update();
}

void TileView::setHover(bool hover)
{
    if (m_hover == hover)
        return;
    m_hover = hover;
    refresh();
}

// Drops the old image and result flag, so the tile shows the loading ring until the new load ends.
// The new load gets a fresh handle; the old one stays cancelled.
void TileView::startLoad()
{
    m_loading.cancel();
    m_loading = CancelHandle();
    m_image = QImage();
    m_turned = QImage();
    m_failed = false;
    // Started before load(), which for a cached thumbnail runs to its end within the call and
    // stops the spinner. The other way round, it would go on turning.
    m_spinner->start();
    load(m_photo.path, m_loading);
}

QCoro::Task<> TileView::load(QString path, CancelHandle cancel)
{
    // The tile may be destroyed during the wait, and the guarded pointer then turns null. It is
    // tested before any member is touched. The cancel test stops a late result for a former path
    // from replacing the newer one.
    QPointer<TileView> self = this;
    QCoro::Task<QImage> loading = Thumbnails::image(path, cancel);
    const QImage image = co_await loading;
    if (!self || cancel.isCancelled())
        co_return;
    m_image = image;
    m_turned = QImage();
    m_failed = image.isNull();
    m_spinner->stop();
    update();
}

void TileView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const QRect area = box();
    const int size = buttonSize();
    const int margin = 4;
    // QRect::right() is the last pixel inside, hence the + 1. With a box 180 wide and a button of
    // 20, x is 179 - 4 - 20 + 1 = 156, which leaves 4 pixels free at the right.
    m_remove->move(area.right() - margin - size + 1, area.top() + margin);
    m_rotate->move(area.left() + margin, area.bottom() - margin - size + 1);
    m_date->move(area.right() - margin - size + 1, area.bottom() - margin - size + 1);
    m_name->setGeometry(0, area.bottom() + 1 + spacing, width(), nameHeight());
    m_dateLine->setGeometry(0, m_name->geometry().bottom() + 1 + spacing, width(), dateHeight());
    refresh();
}

void TileView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF area = box();
    QPainterPath rounded;
    rounded.addRoundedRect(area, 6, 6);
    painter.fillPath(rounded, QColor(0, 0, 0, int(0.35 * 255)));

    if (!m_image.isNull()) {
        // The turned image is kept between paints and made anew after a load or when the rotation
        // has changed.
        if (m_turned.isNull() || m_turnedBy != m_photo.rotation) {
            m_turned = Thumbnails::turned(m_image, m_photo.rotation);
            m_turnedBy = m_photo.rotation;
        }
        const QRectF inner = area.adjusted(3, 3, -3, -3);
        // Fits the image inside the margin: a 180 by 120 box leaves 174 by 114, so a 480 by 320
        // thumbnail is drawn at 171 by 114 and centred.
        QSizeF fitted = QSizeF(m_turned.size()).scaled(inner.size(), Qt::KeepAspectRatio);
        QRectF target(QPointF(0, 0), fitted);
        target.moveCenter(inner.center());
        painter.drawImage(target, m_turned);
    } else if (m_failed) {
        painter.setFont(style::font(style::Text::Caption));
        painter.setPen(style::secondary(palette()));
        painter.drawText(area, Qt::AlignCenter, QStringLiteral("no preview"));
    } else {
        // A small indeterminate indicator while the thumbnail loads.
        const qreal r = 8;
        const QRectF ring(area.center() - QPointF(r, r), QSizeF(2 * r, 2 * r));
        painter.setPen(QPen(QColor(255, 255, 255, 200), 2, Qt::SolidLine, Qt::RoundCap));
        const int angle = m_spinner->currentValue().toInt();
        // Qt counts arc angles in sixteenths of a degree, counterclockwise, so the negative start
        // makes the three-quarter ring turn clockwise.
        painter.drawArc(ring, -angle * 16, 270 * 16);
    }

    if (m_isSelected) {
        painter.setPen(QPen(style::accent(palette()), 3));
        painter.setBrush(Qt::NoBrush);
        // An inset of half the pen width keeps the whole ring within the box, in the 3-pixel
        // margin around the image.
        painter.drawRoundedRect(area.adjusted(1.5, 1.5, -1.5, -1.5), 6, 6);
    }
}

void TileView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        select();
    // The base class ignores the press, so it travels on to the parent widget after the selection.
    QWidget::mousePressEvent(event);
}

void TileView::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    setHover(true);
}

void TileView::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    setHover(false);
}

} // namespace tondra
