#include "panes/FeedbackModel.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QMainWindow>
#include <QPixmap>
#include <QWidget>

namespace tondra {

namespace {

template <typename T, typename Signal>
void assign(FeedbackModel *model, T &field, const T &value, Signal changed)
{
    if (field == value)
        return;
    field = value;
    emit(model->*changed)();
}

} // namespace

FeedbackModel::FeedbackModel(QObject *parent)
    : QObject(parent)
{
}

void FeedbackModel::setKind(const QString &kind) { assign(this, m_kind, kind, &FeedbackModel::kindChanged); }
void FeedbackModel::setText(const QString &text) { assign(this, m_text, text, &FeedbackModel::textChanged); }
void FeedbackModel::setContact(const QString &contact) { assign(this, m_contact, contact, &FeedbackModel::contactChanged); }
void FeedbackModel::setShot(const std::optional<QByteArray> &shot) { assign(this, m_shot, shot, &FeedbackModel::shotChanged); }
void FeedbackModel::setAttach(bool attach) { assign(this, m_attach, attach, &FeedbackModel::attachChanged); }
void FeedbackModel::setModule(const QString &module) { assign(this, m_module, module, &FeedbackModel::moduleChanged); }

QString FeedbackModel::fingerprint() const
{
    const QChar separator(0x0001);
    const QString picture = m_attach
        ? QStringLiteral("shot-") + QString::number(m_shot ? m_shot->size() : 0)
        : QStringLiteral("no-shot");
    return QStringList{m_kind, m_text.trimmed(), m_module, picture}.join(separator);
}

std::optional<QByteArray> FeedbackModel::grabShot()
{
    QWidget *window = QApplication::activeWindow();
    if (!window) {
        const auto windows = QApplication::topLevelWidgets();
        for (QWidget *candidate : windows) {
            if (candidate->isWindow() && !(candidate->windowType() == Qt::Popup || candidate->windowType() == Qt::ToolTip)) {
                window = candidate;
                break;
            }
        }
    }
    return grabShot(window);
}

std::optional<QByteArray> FeedbackModel::grabShot(QWidget *window, qsizetype limit)
{
    if (!window)
        return std::nullopt;
    // The window's content: below a main window's menu bar.
    QWidget *content = window;
    if (auto *main = qobject_cast<QMainWindow *>(window))
        content = main->centralWidget();
    if (!content || content->width() <= 0 || content->height() <= 0)
        return std::nullopt;
    const QImage image = content->grab().toImage();
    if (image.isNull())
        return std::nullopt;
    for (int quality : {70, 50, 30}) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        if (!image.save(&buffer, "JPEG", quality))
            return std::nullopt;
        if (bytes.size() <= limit)
            return bytes;
    }
    return std::nullopt;
}

} // namespace tondra
