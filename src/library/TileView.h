#pragma once

#include "core/Cancellation.h"
#include "core/Models.h"
#include "library/Photo.h"

#include <QCoroTask>
#include <QImage>
#include <QPointer>
#include <QWidget>

class QLabel;
class QToolButton;
class QVariantAnimation;

namespace tondra {

// What assistive technologies read for a tile: the name, its turn and its date taken.
QString tileAccessibleLabel(const Photo &photo, const QString &displayDate);

// One photo of the step-1 grid: its thumbnail, three corner buttons, the selection ring, the file
// name and the date taken, with a popover to date the photo.
class TileView : public QWidget
{
    Q_OBJECT
public:
    TileView(const Models &models, const Photo &photo, bool isSelected, QWidget *parent = nullptr);
    ~TileView() override;

    static constexpr int spacing = 4;
    // Height of a tile of the given width, with its date line.
    static int heightFor(int width);

    const Photo &photo() const { return m_photo; }
    void setPhoto(const Photo &photo);
    bool isSelected() const { return m_isSelected; }
    void setSelected(bool selected);

    bool isLoaded() const { return !m_image.isNull(); }
    bool failed() const { return m_failed; }
    bool hover() const { return m_hover; }
    bool dateShown() const { return m_showDate; }
    QString displayDate() const;
    QString accessibleLabel() const;

    // What the tile's buttons and accessibility actions do.
    void select();
    void turn();
    void leaveOut();
    void showDatePopover();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QToolButton *tileButton(const QString &symbol, const QString &help);
    QRect box() const;
    QString liveTaken() const;
    void refresh();
    void setHover(bool hover);
    void startLoad();
    QCoro::Task<> load(QString path, CancelHandle cancel);

    PhotosModel *m_photos;
    Photo m_photo;
    bool m_isSelected;
    QImage m_image;
    QImage m_turned; // m_image turned by m_turnedBy degrees
    int m_turnedBy = 0;
    bool m_failed = false;
    bool m_hover = false;
    bool m_showDate = false;
    CancelHandle m_loading;

    QToolButton *m_remove;
    QToolButton *m_rotate;
    QToolButton *m_date;
    QLabel *m_name;
    QLabel *m_dateLine;
    QVariantAnimation *m_spinner;
    QPointer<QWidget> m_popover;
};

} // namespace tondra
