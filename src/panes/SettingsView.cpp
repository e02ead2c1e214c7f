/*
 * Builds the settings pane once and then keeps it a mirror of the model. User actions go to the
 * model, the model's change signals all lead to one refresh, and that refresh rewrites every
 * widget that shows a setting. Nothing is stored in the widgets that the model does not also hold.
 * The engine's client is asked for at each action and never kept, and the settings are loaded
 * again when the application shows the pane.
 */
#include "panes/SettingsView.h"

#include "host/EngineController.h"
#include "panes/PaneColumn.h"
#include "panes/PathLabel.h"
#include "platform/StepStyle.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QUrl>
#include <QVBoxLayout>

namespace tondra {

std::optional<QUrl> downloadPage(const QString &address)
{
    const QUrl url(address, QUrl::StrictMode);
    if (address.isEmpty() || !url.isValid() || (url.scheme() != u"http" && url.scheme() != u"https"))
        return std::nullopt;
    return url;
}

SettingsView::SettingsView(AppSettingsModel *model, PhotosModel *photos, EngineController *engine,
                           AppSettingsModel::ReloadBatch reloadBatch, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_photos(photos)
    , m_engine(engine)
    , m_reloadBatch(std::move(reloadBatch))
{
    QVBoxLayout *column = scrollingColumn(this, 18, 640);
    column->addWidget(style::label(QStringLiteral("Settings"), style::Text::Title2, style::primary(palette()), this, true));
    column->addWidget(buildFolders());
    column->addWidget(buildAbout());

    // The braced list deduces a single member-pointer type, so only signals with the same
    // signature can join it. Each one repaints the whole pane, which spares a slot per property.
    for (auto changed : {&AppSettingsModel::photosDirChanged, &AppSettingsModel::saveToChanged,
                         &AppSettingsModel::openWhenDoneChanged, &AppSettingsModel::messageChanged,
                         &AppSettingsModel::okChanged, &AppSettingsModel::versionChanged,
                         &AppSettingsModel::updateChanged, &AppSettingsModel::updateURLChanged,
                         &AppSettingsModel::checkingChanged})
        connect(m_model, changed, this, &SettingsView::refresh);
    // Must come after both build methods, since it writes through the widget pointers they set.
    refresh();
}

QWidget *SettingsView::buildFolders()
{
    auto *box = new QGroupBox(QStringLiteral("Folders"), this);
    auto *layout = new QVBoxLayout(box);
    layout->setSpacing(12);
    layout->setContentsMargins(6, 6, 6, 6);
    // This call also creates the label and button and stores them in the two members, which the
    // connections below rely on.
    layout->addWidget(row(QStringLiteral("Photos folder"), m_photosPath, m_choosePhotos,
                          QStringLiteral("Open Folder… starts here.")));
    layout->addWidget(row(QStringLiteral("Save to"), m_saveToPath, m_chooseSaveTo,
                          QStringLiteral("Each batch gets its own folder inside.")));
    m_openWhenDone = new QCheckBox(QStringLiteral("Show the photos in the file manager when a batch is done"), box);
    layout->addWidget(m_openWhenDone);
    m_status = style::label(QString(), style::Text::Caption, style::green(), box);
    m_status->setWordWrap(true);
    layout->addWidget(m_status);

    connect(m_choosePhotos, &QPushButton::clicked, this, &SettingsView::choosePhotosFolder);
    connect(m_chooseSaveTo, &QPushButton::clicked, this, &SettingsView::chooseSaveToFolder);
    // Listens to clicked rather than toggled: refresh() sets the box from the model, which emits
    // toggled but not clicked, so a model change is not sent back as a new store.
    connect(m_openWhenDone, &QCheckBox::clicked, this, &SettingsView::flipOpenWhenDone);
    return box;
}

QWidget *SettingsView::buildAbout()
{
    auto *box = new QGroupBox(QStringLiteral("About and updates"), this);
    auto *layout = new QVBoxLayout(box);
    layout->setSpacing(8);
    layout->setContentsMargins(6, 6, 6, 6);
    m_name = style::label(QString(), style::Text::Callout, style::primary(palette()), box);
    layout->addWidget(m_name);

    auto *checkRow = new QHBoxLayout;
    m_check = new QPushButton(QStringLiteral("Check for updates"), box);
    m_checking = new QProgressBar(box);
    // An equal minimum and maximum make the bar a busy indicator without a percentage.
    m_checking->setRange(0, 0);
    m_checking->setTextVisible(false);
    m_checking->setFixedSize(48, 10);
    checkRow->addWidget(m_check);
    checkRow->addWidget(m_checking);
    checkRow->addStretch(1);
    layout->addLayout(checkRow);

    m_update = style::label(QString(), style::Text::Callout, style::primary(palette()), box);
    m_update->setWordWrap(true);
    m_update->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_update);
    m_download = new QPushButton(QStringLiteral("Open the download page"), box);
    m_download->setFlat(true);
    m_download->setCursor(Qt::PointingHandCursor);
    style::setColour(m_download, style::accent(palette()));
    layout->addWidget(m_download, 0, Qt::AlignLeft);

    // The client is looked up at the click, because the one present when the pane was built need
    // not be the current one.
    connect(m_check, &QPushButton::clicked, this, [this] { m_model->checkForUpdate(client()); });
    connect(m_download, &QPushButton::clicked, this, [this] {
        // The address is read and tested at the click, so what opens is the model's present value
        // and still a web address.
        if (const auto url = downloadPage(m_model->updateURL()))
            QDesktopServices::openUrl(*url);
    });
    return box;
}

// Builds a titled line with a path, a button and a note. The path and button references are
// outputs: the caller's members are overwritten with the new widgets, which belong to the returned
// row.
QWidget *SettingsView::row(const QString &title, PathLabel *&path, QPushButton *&button, const QString &note)
{
    auto *row = new QWidget(this);
    auto *layout = new QVBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(style::label(title, style::Text::Subheadline, style::primary(palette()), row, true));
    auto *line = new QHBoxLayout;
    path = new PathLabel(row);
    path->setFont(style::font(style::Text::Callout));
    button = new QPushButton(QStringLiteral("Choose…"), row);
    // The stretch of 1 gives the path all spare width, as its own size policy asks for none; the
    // button keeps its natural size.
    line->addWidget(path, 1);
    line->addWidget(button, 0, Qt::AlignVCenter);
    layout->addLayout(line);
    layout->addWidget(style::label(note, style::Text::Caption, style::secondary(palette()), row));
    return row;
}

// Copies the model's whole state into the widgets. It can run any number of times and in any order
// of signals, because it depends on nothing shown before.
void SettingsView::refresh()
{
    m_photosPath->setPath(m_model->photosDir());
    m_saveToPath->setPath(m_model->saveTo());
    m_openWhenDone->setChecked(m_model->openWhenDone());
    m_status->setText(m_model->message());
    // The colour tells success from failure; it matters only with a message, since an empty one
    // hides the line.
    style::setColour(m_status, m_model->ok() ? style::green() : style::red());
    m_status->setVisible(!m_model->message().isEmpty());

    const QString version = m_model->version();
    m_name->setText(version.isEmpty() ? QStringLiteral("Tondra Converter") : QStringLiteral("Tondra Converter ") + version);
    // The button stays disabled during a check, so a second one cannot be started from here.
    m_check->setEnabled(!m_model->checking());
    m_checking->setVisible(m_model->checking());
    m_update->setText(m_model->update());
    m_update->setVisible(!m_model->update().isEmpty());
    m_download->setVisible(downloadPage(m_model->updateURL()).has_value());
}

// Null when the view has no engine controller; otherwise whatever client the controller holds at
// the time of the call.
EngineClient *SettingsView::client() const
{
    return m_engine ? m_engine->client() : nullptr;
}

void SettingsView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, such as a restored window; only a show
    // by the application loads the settings.
    if (!event->spontaneous())
        m_model->load(client());
}

void SettingsView::choosePhotosFolder()
{
    const auto chosen = m_model->choose(QStringLiteral("Where are your raw photos?"), m_model->photosDir());
    // No choice leaves the stored folder and the shown path as they are.
    if (!chosen)
        return;
    // Only the changed key is sent. This change passes the photos model along and no batch reload;
    // the Save-to change does the reverse.
    const QJsonObject body{{"photos_dir", *chosen}};
    m_model->put(body, client(), m_photos, nullptr);
}

void SettingsView::chooseSaveToFolder()
{
    const auto chosen = m_model->choose(QStringLiteral("Where should the finished photos go?"), m_model->saveTo());
    if (!chosen)
        return;
    const QJsonObject body{{"save_to", *chosen}};
    // The batch depends on this folder, so the reload callback goes along instead of the photos
    // model.
    m_model->put(body, client(), nullptr, m_reloadBatch);
}

void SettingsView::flipOpenWhenDone(bool open)
{
    // The switch moves at once; a refused store leaves it where the user put it.
    m_model->setOpenWhenDone(open);
    const QJsonObject body{{"open_when_done", open}};
    m_model->put(body, client(), nullptr, m_reloadBatch);
}

} // namespace tondra
