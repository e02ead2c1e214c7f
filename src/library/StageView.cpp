/*
 * Builds the middle column of the first step and keeps it matched to the photos model. The three
 * connected model signals lead to refresh(), which works out the page, the status text and the
 * slider position anew from the model. The slider and handleDrop() send changes the other way. The
 * dropping flag is the view's own state: the drag events set it and the outline reads it when
 * painting.
 */
#include "library/StageView.h"

#include "library/DropZone.h"
#include "library/GridView.h"
#include "library/PhotosModel.h"
#include "platform/StepStyle.h"
#include "platform/Symbols.h"

#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QSlider>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace tondra {

namespace {

// Slider steps per point: fine enough to feel continuous, exact at both ends.
constexpr int sliderScale = 10;

// The accent outline over the whole stage while files are dragged over it.
class DropOutline : public QWidget
{
public:
    DropOutline(StageView *stage)
        : QWidget(stage)
        , m_stage(stage)
    {
        // The outline covers the whole stage, so without this it would catch the clicks meant for
        // the grid and the slider.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (!m_stage->dropping())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(style::accent(palette()), 3));
        painter.setBrush(Qt::NoBrush);
        // Half of the 3-pixel pen falls outside the path, so an inset of 4 leaves 2.5 pixels clear
        // to the edge.
        painter.drawRoundedRect(QRectF(rect()).adjusted(4, 4, -4, -4), 8, 8);
    }

private:
    StageView *m_stage;
};

} // namespace

StageView::StageView(const Models &models, QWidget *parent)
    : QWidget(parent)
    , m_photos(models.photos)
{
    setAcceptDrops(true);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_content = new QStackedWidget(this);
    m_prompt = new DropZone(models, m_content);
    m_grid = new GridView(models, m_content);
    m_content->addWidget(m_prompt);
    m_content->addWidget(m_grid);
    column->addWidget(m_content, 1);
    column->addWidget(style::divider(this));

    auto *statusLine = new QHBoxLayout;
    statusLine->setContentsMargins(12, 8, 12, 8);
    m_status = style::label(QString(), style::Text::Callout, style::primary(palette()), this);
    statusLine->addWidget(m_status);
    statusLine->addStretch(1);
    m_sliderIcon = new QLabel(this);
    m_sliderIcon->setPixmap(symbolPixmap(QStringLiteral("photo"), 16, style::secondary(palette()), Qt::transparent,
                                         devicePixelRatioF()));
    statusLine->addWidget(m_sliderIcon);
    m_slider = new QSlider(Qt::Horizontal, this);
    m_slider->setRange(120 * sliderScale, 360 * sliderScale);
    m_slider->setFixedWidth(120);
    m_slider->setAccessibleName(QStringLiteral("Tile size"));
    statusLine->addWidget(m_slider);
    column->addLayout(statusLine);

    // Connected after setRange(), which moves the value from 0 up to 1200 and would otherwise
    // write 120 over the model's tile size. A slider value of 2375 reaches the model as 237.5.
    connect(m_slider, &QSlider::valueChanged, m_photos,
            [this](int value) { m_photos->setTile(double(value) / sliderScale); });

    // Kept out of the layout because it lies over the other widgets; resizeEvent() gives it its
    // size.
    m_outline = new DropOutline(this);
    m_outline->raise();

    connect(m_photos, &PhotosModel::photosChanged, this, &StageView::refresh);
    connect(m_photos, &PhotosModel::busyChanged, this, &StageView::refresh);
    connect(m_photos, &PhotosModel::tileChanged, this, &StageView::refresh);
    refresh();
}

void StageView::refresh()
{
    const bool empty = m_photos->photos().isEmpty();
    m_content->setCurrentWidget(empty ? static_cast<QWidget *>(m_prompt) : m_grid);
    m_status->setText(m_photos->busy() ? QStringLiteral("Reading the folder…") : m_photos->summary());
    m_sliderIcon->setVisible(!empty);
    m_slider->setVisible(!empty);
    const int value = int(std::lround(m_photos->tile() * sliderScale));
    // Once the model has taken over a slider move the two agree, and nothing happens here. If the
    // size changed elsewhere, the slider follows with its signals blocked, or it would send its
    // own rounded or clamped value back.
    if (m_slider->value() != value) {
        const QSignalBlocker block(m_slider);
        m_slider->setValue(value);
    }
}

void StageView::setDropping(bool dropping)
{
    if (m_dropping == dropping)
        return;
    m_dropping = dropping;
    m_outline->update();
}

void StageView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_outline->setGeometry(rect());
    m_outline->raise();
}

void StageView::dragEnterEvent(QDragEnterEvent *event)
{
    // Left unaccepted, the drag brings no move, leave or drop events here, so the outline stays
    // off for anything without URLs.
    if (!event->mimeData()->hasUrls())
        return;
    event->acceptProposedAction();
    setDropping(true);
}

void StageView::dragMoveEvent(QDragMoveEvent *event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void StageView::dragLeaveEvent(QDragLeaveEvent *event)
{
    QWidget::dragLeaveEvent(event);
    setDropping(false);
}

void StageView::dropEvent(QDropEvent *event)
{
    // A drop ends the drag without a leave event, so the outline has to be switched off here too.
    setDropping(false);
    // Read out now, because the mime data lasts no longer than the event, while handleDrop() may
    // still be waiting after it.
    const QList<DroppedItem> items = droppedItems(*event->mimeData());
    event->acceptProposedAction();
    handleDrop(items);
}

QCoro::Task<> StageView::handleDrop(QList<DroppedItem> items)
{
    const QList<QUrl> urls = droppedUrls(items);
    if (urls.isEmpty()) {
        m_photos->setWarnings({QStringLiteral("Could not read the dropped items.")});
        co_return;
    }
    // The stage may go away meanwhile; the model lives for the whole run.
    PhotosModel *photos = m_photos;
    QCoro::Task<> opening = photos->open(urls);
    co_await opening;
}

} // namespace tondra
