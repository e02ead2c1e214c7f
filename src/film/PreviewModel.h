#pragma once

#include <QObject>

namespace tondra {

// The preview of one photo, before and after. For now it holds only what the main window calls:
// clearing when the photo list empties or the user starts over. The preview work fills in the
// renders, polling and the film-edge question.
class PreviewModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(qint64 run READ run NOTIFY runChanged)
public:
    explicit PreviewModel(QObject *parent = nullptr);

    // Increases at every clear, so that work still in flight can tell it is stale.
    qint64 run() const { return m_run; }

    // Forgets the shown preview. Until the renders exist there is nothing else to forget.
    void clear();

signals:
    void runChanged(qint64 run);

private:
    qint64 m_run = 0;
};

} // namespace tondra
