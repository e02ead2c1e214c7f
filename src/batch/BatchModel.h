#pragma once

#include "batch/BatchRecords.h"
#include "library/OpenPanels.h"
#include "core/Cancellation.h"
#include "library/Photo.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <memory>
#include <optional>

namespace tondra {

class DockBadge;
class EngineClient;
class FilmSettings;
class FolderReveal;
class PhotosModel;

// One conversion batch: the photos handed to the engine as a job, the engine's progress on it, the
// film-edge question, where the result was saved, the message line of step 4, and the recent batches.
// Main thread only. Operations never throw: failures become `message` and `phase`.
//
// Every step of a batch carries the run number it was started with and stops, without touching the
// model, once `run` has moved on (a new batch, a reset, a cancelled hand-over, a take-over).
class BatchModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(tondra::BatchPhase phase READ phase NOTIFY phaseChanged)
    Q_PROPERTY(QList<tondra::BatchFile> files READ files NOTIFY filesChanged)
    Q_PROPERTY(qint64 sent READ sent NOTIFY sentChanged)
    Q_PROPERTY(qint64 total READ total NOTIFY totalChanged)
    Q_PROPERTY(qint64 processed READ processed NOTIFY processedChanged)
    Q_PROPERTY(qint64 ok READ ok NOTIFY okChanged)
    Q_PROPERTY(qint64 failed READ failed NOTIFY failedChanged)
    Q_PROPERTY(bool cancelled READ cancelled NOTIFY cancelledChanged)
    Q_PROPERTY(bool cancelling READ cancelling NOTIFY cancellingChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    Q_PROPERTY(QString saveTo READ saveTo NOTIFY saveToChanged)
    Q_PROPERTY(bool openWhenDone READ openWhenDone NOTIFY openWhenDoneChanged)
    Q_PROPERTY(bool busyAnswering READ busyAnswering NOTIFY busyAnsweringChanged)
    Q_PROPERTY(bool retrying READ retrying NOTIFY retryingChanged)
    Q_PROPERTY(bool cancelledBatch READ cancelledBatch NOTIFY cancelledBatchChanged)
    Q_PROPERTY(bool isWorking READ isWorking NOTIFY phaseChanged)

public:
    static constexpr double jsonTimeout = 10;
    static constexpr double handOverTimeout = 120;
    static constexpr int lostContactPolls = 8;

    explicit BatchModel(QObject *parent = nullptr);
    ~BatchModel() override;

    BatchPhase phase() const { return m_phase; }
    QList<BatchFile> files() const { return m_files; }
    qint64 sent() const { return m_sent; }
    qint64 total() const { return m_total; }
    qint64 processed() const { return m_processed; }
    qint64 ok() const { return m_ok; }
    qint64 failed() const { return m_failed; }
    bool cancelled() const { return m_cancelled; }
    bool cancelling() const { return m_cancelling; }
    QString message() const { return m_message; }
    std::optional<BatchSaved> saved() const { return m_saved; }
    std::optional<BatchQuestion> question() const { return m_question; }
    QList<RecentBatch> recent() const { return m_recent; }
    std::optional<QString> jobId() const { return m_jobId; }
    QString saveTo() const { return m_saveTo; }
    bool openWhenDone() const { return m_openWhenDone; }
    bool busyAnswering() const { return m_busyAnswering; }
    bool retrying() const { return m_retrying; }
    bool cancelledBatch() const { return m_cancelledBatch; }

    bool isWorking() const;
    // The engine measures the photos before it converts any: rows say "measuring" or "measured", none is
    // converting or converted yet.
    bool measuring() const;
    // Photos whose rows say "measured".
    qint64 measured() const;
    // The progress bar's fraction: the hand-over fills the first quarter, the engine the rest; of a batch
    // seen measuring, the measuring fills half of the engine's part.
    double percent() const;
    // "13%" while converting or asking with a total; none otherwise.
    static std::optional<QString> badgeLabel(BatchPhase phase, qint64 processed, qint64 total);

    // The platform layers; the desktop's own unless replaced (tests record instead).
    void setDockBadge(std::shared_ptr<DockBadge> badge);
    void setFolderReveal(std::shared_ptr<FolderReveal> reveal);
    void setFolderPanel(std::shared_ptr<OpenPanels> panel);

    // Starts a batch of the library's photos with the current film settings. Does nothing while a
    // batch works or without photos. The client must outlive the batch.
    void start(const PhotosModel &photos, const FilmSettings &film, EngineClient *client);
    // The same with the values fixed: the photos in order, the set's date taken, the job body.
    void start(const QList<Photo> &photos, const QString &batchTaken, const JobRequest &body,
               EngineClient *client);
    // Stops handing over: the job is deleted (or cancelled when its start was on its way).
    void cancelSending();
    // Back to no batch; nothing is sent.
    void reset();
    // True when these photos, in this order, are the ones the last batch started with.
    bool sameBatch(const QList<Photo> &photos) const;

    // Copies one job reply into the model and sets the badge. Used by the poll and the take-over.
    void apply(const QJsonObject &reply);

    // Takes over the first batch the engine still runs, after deleting jobs left half handed over.
    QCoro::Task<> adopt(EngineClient *client);
    // The engine's job list into `recent`; failures keep the list.
    QCoro::Task<> loadRecent(EngineClient *client);
    // The engine's Save-to folder and reveal switch; failures keep both.
    QCoro::Task<> loadSettings(EngineClient *client);
    // Lets the user pick the Save-to folder and stores it in the engine.
    void chooseSaveTo(EngineClient *client);

    // Stops the running batch: all false keeps the photos converted so far, true deletes the batch.
    // Only while converting or asking; the reply is applied while the same batch is on the cards.
    void cancelRest(bool all, EngineClient *client);
    // Answers the film-edge question with "edge" or "mine"; one answer at a time.
    void answer(const QString &answer, EngineClient *client);
    // Asks the engine to save a finished batch again; one save at a time.
    void saveAgain(const std::optional<QString> &id, EngineClient *client);
    // Deletes a finished batch from the engine's list, then reads the list again.
    void deleteRecent(const QString &id, EngineClient *client);
    // Shows a folder in the file manager; nothing when it does not exist.
    void reveal(const QString &path);

signals:
    void phaseChanged();
    void filesChanged();
    void sentChanged();
    void totalChanged();
    void processedChanged();
    void okChanged();
    void failedChanged();
    void cancelledChanged();
    void cancellingChanged();
    void messageChanged();
    void savedChanged();
    void questionChanged();
    void recentChanged();
    void jobIdChanged();
    void saveToChanged();
    void openWhenDoneChanged();
    void busyAnsweringChanged();
    void retryingChanged();
    void cancelledBatchChanged();
    // A batch the engine still ran has been taken over.
    void tookOver();
    // The film-edge question was answered "edge": the batch converts as this film choice.
    void edgeFilmTaken(const QString &film);

private:
    // The task of a batch: cancelled by a reset or a cancelled hand-over, and marked when it ends
    // so that the next batch can wait for it.
    struct BatchTask {
        CancelHandle cancel;
        CancelHandle ended;
    };

    void resetState();
    void removeBadge();
    void showBadge();
    void markRow(qsizetype index, const QString &state);
    // Remembers how far the measuring has gone, once a reply's rows show the batch measuring.
    void noteMeasuring(const QList<BatchFile> &files);

    QCoro::Task<> runBatch(std::optional<BatchTask> previous, BatchTask mine, quint64 run, QList<Photo> photos,
                           QStringList taken, JobRequest body, QPointer<EngineClient> client);
    QCoro::Task<> go(quint64 run, QList<Photo> photos, QStringList taken, JobRequest body,
                     QPointer<EngineClient> client, CancelHandle cancel);
    QCoro::Task<> runWatch(BatchTask mine, quint64 run, QString id, QPointer<EngineClient> client);
    QCoro::Task<> watch(quint64 run, QString id, QPointer<EngineClient> client, CancelHandle cancel);
    QCoro::Task<> finished(QString id, QPointer<EngineClient> client);
    QCoro::Task<> storeSaveTo(QString chosen, QPointer<EngineClient> client);
    QCoro::Task<> sendCancel(quint64 run, QString id, bool all, QPointer<EngineClient> client);
    QCoro::Task<> sendAnswer(quint64 run, QString id, QString answer, QString edgeFilm, QPointer<EngineClient> client);
    QCoro::Task<> sendSave(QString id, QPointer<EngineClient> client);
    QCoro::Task<> sendDelete(QString id, QPointer<EngineClient> client);

    template <typename T>
    void setField(T &field, const T &value, void (BatchModel::*changed)());

    void setPhase(BatchPhase phase) { setField(m_phase, phase, &BatchModel::phaseChanged); }
    void setMessage(const QString &message) { setField(m_message, message, &BatchModel::messageChanged); }

    BatchPhase m_phase = BatchPhase::idle;
    QList<BatchFile> m_files;
    qint64 m_sent = 0;
    qint64 m_total = 0;
    qint64 m_processed = 0;
    qint64 m_ok = 0;
    qint64 m_failed = 0;
    bool m_cancelled = false;
    bool m_cancelling = false;
    QString m_message;
    std::optional<BatchSaved> m_saved;
    std::optional<BatchQuestion> m_question;
    QList<RecentBatch> m_recent;
    std::optional<QString> m_jobId;
    QString m_saveTo;
    bool m_openWhenDone = true;
    bool m_busyAnswering = false;
    bool m_retrying = false;
    bool m_cancelledBatch = false;
    // The share of the photos measured so far, of a batch seen measuring (never less than shown before).
    std::optional<double> m_measuredShare;
    quint64 m_run = 0;
    std::optional<BatchTask> m_task;
    std::optional<QString> m_revealedFor;
    QList<QUuid> m_startedIDs;

    std::shared_ptr<DockBadge> m_badge;
    std::shared_ptr<FolderReveal> m_reveal;
    std::shared_ptr<OpenPanels> m_panel;
};

} // namespace tondra
