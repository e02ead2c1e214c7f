#pragma once

#include "core/Cancellation.h"
#include "library/Photo.h"

#include <QByteArray>
#include <QCoroTask>
#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace tondra {

class EngineClient;
class FilmSettings;

// The film-edge question of one After picture: the edge names another film than the one chosen.
struct FilmQuestion {
    QString id; // sample id of the render that raised it
    QString key; // job key of that render
    QString edgeLabel; // the film read on the edge
    QString userLabel; // the film chosen, or the one the notes name
    QString userSource; // "pick" when the user chose the film; anything else means the notes
    QStringList edgeLines; // the lines read on the edge

    QString text() const;
    bool operator==(const FilmQuestion &) const = default;
};

// The before-and-after preview of one photo, rendered by the engine as jobs on a registered sample.
// One run at a time: each start, pause, clear and forgetSample() makes a new run number, and whatever
// an older run still receives is dropped. Main thread only; operations never throw.
class PreviewModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(Phase phase READ phase NOTIFY phaseChanged)
    Q_PROPERTY(bool retryable READ retryable NOTIFY retryableChanged)
    Q_PROPERTY(QImage after READ after NOTIFY afterChanged)
    Q_PROPERTY(QImage before READ before NOTIFY beforeChanged)
    Q_PROPERTY(QString beforeLabel READ beforeLabel NOTIFY beforeLabelChanged)
    Q_PROPERTY(double fraction READ fraction NOTIFY fractionChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    Q_PROPERTY(QString caption READ caption NOTIFY captionChanged)
    Q_PROPERTY(QString shownSignature READ shownSignature NOTIFY shownSignatureChanged)
    Q_PROPERTY(bool answering READ answering NOTIFY answeringChanged)
    Q_PROPERTY(qint64 run READ run NOTIFY runChanged)

public:
    enum class Phase { idle, running, shown, failed };
    Q_ENUM(Phase)

    // The pause between two polls of a render; tests shorten it.
    struct Timing {
        std::chrono::milliseconds pollPause{250};
    };

    // An engine sample: the photo registered by its path.
    struct Sample {
        QString path;
        QString id;
        bool operator==(const Sample &) const = default;
    };
    // A render job submitted and not yet finished.
    struct Job {
        QString id; // sample id
        QString key;
        bool operator==(const Job &) const = default;
    };

    static constexpr double sendWeight = 0.3;
    static constexpr double waitWeight = 0.05;

    explicit PreviewModel(QObject *parent = nullptr);
    explicit PreviewModel(Timing timing, QObject *parent = nullptr);

    Phase phase() const { return m_phase; }
    // False while a failure is the photo's own (a damaged file): the same run would fail the same way.
    bool retryable() const { return m_retryable; }
    QImage after() const { return m_after; } // null: none
    QImage before() const { return m_before; } // null: none
    QString beforeLabel() const { return m_beforeLabel; }
    double fraction() const { return m_fraction; }
    QString message() const { return m_message; }
    QString caption() const { return m_caption; }
    const std::optional<FilmQuestion> &question() const { return m_question; }
    QString shownSignature() const { return m_shownSignature; }
    bool answering() const { return m_answering; }
    qint64 run() const { return m_run; }
    const std::optional<Sample> &sample() const { return m_sample; }
    const QList<Job> &inflight() const { return m_inflight; }

    // Begins a new run for the photo; returns at once. `taken` is the date taken to send.
    void start(const Photo &photo, const QString &taken, FilmSettings *film, EngineClient *client);
    // Ends the current run, keeping what is shown.
    void pause();
    // Ends the current run and forgets the pictures, texts, question and sample.
    void clear();
    // Forgets the After picture, its signature, the Before cache and the sample.
    void forgetSample();

    // True when an After picture is shown and it was made for another signature.
    bool isStale(const QString &signature) const;
    // Everything that changes the After picture, as one text; "" without a photo.
    static QString signature(const std::optional<Photo> &photo, const QString &taken, const FilmSettings *film);
    // Sends "edge" or "mine" as the answer to the question and applies it to the film settings.
    QCoro::Task<> answer(QString answer, FilmSettings *film);

    // The progress texts and fraction of one status object of a waiting or rendering job.
    struct Progress {
        QString message;
        double fraction = 0;
    };
    static Progress progressOf(const QJsonObject &status);

signals:
    void phaseChanged();
    void retryableChanged();
    void afterChanged();
    void beforeChanged();
    void beforeLabelChanged();
    void fractionChanged();
    void messageChanged();
    void captionChanged();
    void questionChanged();
    void shownSignatureChanged();
    void answeringChanged();
    void runChanged(qint64 run);

private:
    struct Rendered {
        QByteArray data;
        QString id;
        QString key;
    };
    struct BeforeCache {
        QString sig;
        QImage img;
    };

    QCoro::Task<> go(qint64 me, CancelHandle cancel, Photo photo, QString taken, QPointer<FilmSettings> film,
                     QString sig);
    QCoro::Task<> renderBefore(qint64 me, CancelHandle cancel, Photo photo, QJsonObject body);
    QCoro::Task<std::optional<Rendered>> render(qint64 me, CancelHandle cancel, Photo photo, QJsonObject body,
                                                double weight, std::optional<QString> label);
    QCoro::Task<std::optional<Rendered>> follow(qint64 me, CancelHandle cancel, QString id, QString key,
                                                QJsonObject body, double weight, std::optional<QString> label);
    QCoro::Task<QString> sampleID(Photo photo, qint64 me, CancelHandle cancel);
    QCoro::Task<> loadQuestion(qint64 me, QString id, QString key);
    void progress(const QJsonObject &status);
    void cancelInflight();
    void cancelJobs(QList<Job> jobs);
    void deleteSample(const QString &id);
    bool current(qint64 me, const CancelHandle &cancel) const { return me == m_run && !cancel.isCancelled(); }
    // Takes the job's entry off the in-flight list; an abandoned job is also cancelled in the engine.
    void finishJob(const Job &job, bool abandoned);
    void nextRun();

    template <typename T>
    void setField(T &field, const T &value, void (PreviewModel::*changed)());
    void setPhase(Phase phase) { setField(m_phase, phase, &PreviewModel::phaseChanged); }
    void setRetryable(bool retryable) { setField(m_retryable, retryable, &PreviewModel::retryableChanged); }
    void fail(const QString &text, bool retryable);
    void setAfter(const QImage &image);
    void setBefore(const QImage &image);
    void setBeforeLabel(const QString &label) { setField(m_beforeLabel, label, &PreviewModel::beforeLabelChanged); }
    void setFraction(double fraction) { setField(m_fraction, fraction, &PreviewModel::fractionChanged); }
    void setMessage(const QString &message) { setField(m_message, message, &PreviewModel::messageChanged); }
    void setCaption(const QString &caption) { setField(m_caption, caption, &PreviewModel::captionChanged); }
    void setQuestion(const std::optional<FilmQuestion> &question)
    {
        setField(m_question, question, &PreviewModel::questionChanged);
    }
    void setShownSignature(const QString &sig)
    {
        setField(m_shownSignature, sig, &PreviewModel::shownSignatureChanged);
    }
    void setAnswering(bool answering) { setField(m_answering, answering, &PreviewModel::answeringChanged); }

    Timing m_timing;
    Phase m_phase = Phase::idle;
    bool m_retryable = true;
    QImage m_after;
    QImage m_before;
    QString m_beforeLabel = QStringLiteral("Default settings");
    double m_fraction = 0;
    QString m_message;
    QString m_caption;
    std::optional<FilmQuestion> m_question;
    QString m_shownSignature;
    bool m_answering = false;
    std::optional<Sample> m_sample;
    QString m_shownPath;
    QList<Job> m_inflight;
    std::optional<CancelHandle> m_pendingCancel; // cancelled (signalled) when the latest cancel task is done
    std::optional<CancelHandle> m_runTask;
    std::optional<BeforeCache> m_beforeCache;
    qint64 m_run = 0;
    QPointer<EngineClient> m_client;
};

} // namespace tondra
