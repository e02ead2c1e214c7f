// The optional picture of the converter frame, for a person to look at after a run.
#include "selfcheck/SelfTest.h"

#include "selfcheck/CheckPrinter.h"
#include "window/ConverterNav.h"
#include "window/ConverterView.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QVBoxLayout>
#include <QWidget>

namespace tondra {

namespace {

constexpr int pictureWidth = 1100;
constexpr int pictureHeight = 640;

} // namespace

void SelfTest::converterPicture(Models models, const QString &path, CheckPrinter *check)
{
    // A frame of its own, drawn but never put on screen, with a fresh step model at the first step.
    ConverterNav nav;
    QWidget frame;
    frame.setAttribute(Qt::WA_DontShowOnScreen);
    frame.setAutoFillBackground(true);
    frame.setBackgroundRole(QPalette::Window);
    frame.setFixedSize(pictureWidth, pictureHeight);
    auto *layout = new QVBoxLayout(&frame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new ConverterView(models, &nav, &frame));
    frame.show();
    layout->activate();

    // At scale 1 whatever the screen: one pixel per point.
    QImage picture(pictureWidth, pictureHeight, QImage::Format_ARGB32_Premultiplied);
    picture.setDevicePixelRatio(1);
    picture.fill(frame.palette().color(QPalette::Window));
    frame.render(&picture);
    frame.hide();

    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(picture) || bytes.isEmpty())
        return;
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
    check->note(QStringLiteral("png: ") + path);
}

} // namespace tondra
