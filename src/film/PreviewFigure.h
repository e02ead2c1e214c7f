#pragma once

#include <QImage>
#include <QWidget>

class QLabel;
class QTimer;

namespace tondra {

// One picture of the side-by-side preview: a dark rounded box with the picture fitted in it (or a
// small spinner while it is on its way), and its label below.
class PreviewFigure : public QWidget
{
    Q_OBJECT
public:
    explicit PreviewFigure(QWidget *parent = nullptr);

    void setPicture(const QImage &image, const QString &label);
    QImage image() const { return m_image; }
    QString label() const;
    // True while the box shows the spinner.
    bool waiting() const;

private:
    class Box;
    Box *m_box;
    QLabel *m_label;
    QImage m_image;
};

} // namespace tondra
