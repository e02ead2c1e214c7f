/*
 * Shows the stored films and the controls for a new one on the left, and on the right either a
 * placeholder or the editor. Clicks on a row, on New and on the editor's close action become a
 * PendingChange that goes through choose, which applies it at once or first asks about unsaved
 * edits. The widgets hold no film data of their own: model signals trigger the refresh methods,
 * which redraw from the model. m_syncing tells selection changes made by the code from those made
 * by the user, and m_pending keeps the change that waits for an answer.
 */
#include "myfilms/MyFilmsView.h"

#include "film/FilmSettings.h"
#include "host/EngineController.h"
#include "myfilms/MyFilmEditor.h"
#include "myfilms/MyFilmsModel.h"
#include "platform/Placeholder.h"
#include "platform/StepStyle.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace tondra {

namespace {

// Item data slot for the film's id text, which rowsSelected and refreshSelection use to match rows
// with records.
constexpr int tagRole = Qt::UserRole;

QString tagOf(const QJsonObject &record)
{
    // A record without a usable id gets an empty tag.
    return MyFilmsModel::idText(record).value_or(QString());
}

// One row of the list: the film's name, and its stock below in the caption style.
QWidget *filmRow(const QJsonObject &record, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *column = new QVBoxLayout(row);
    column->setContentsMargins(6, 3, 6, 3);
    column->setSpacing(0);
    const QString name = record.value(u"name").toString();
    const QString base = record.value(u"base").toString();
    column->addWidget(style::label(name, style::Text::Body, style::primary(row->palette()), row));
    column->addWidget(style::label(QStringLiteral("based on ") + base, style::Text::Caption,
                                   style::secondary(row->palette()), row));
    // Lets clicks fall through to the list below; otherwise the row widget would take them and the
    // item would not be selected.
    row->setAttribute(Qt::WA_TransparentForMouseEvents);
    return row;
}

} // namespace

MyFilmsView::MyFilmsView(Models models, QWidget *parent)
    : QWidget(parent)
    , m_models(models)
    , m_model(models.myFilms)
{
    auto *pane = new QHBoxLayout(this);
    pane->setContentsMargins(0, 0, 0, 0);
    pane->setSpacing(0);

    auto *left = new QWidget(this);
    left->setFixedWidth(260);
    auto *column = new QVBoxLayout(left);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(10);
    column->addWidget(style::label(QStringLiteral("My films"), style::Text::Title3, style::primary(palette()), left, true));
    QLabel *about = style::label(
        QStringLiteral("Your own named copies of a film stock, with your own look and starting settings."),
        style::Text::Caption, style::secondary(palette()), left);
    about->setWordWrap(true);
    column->addWidget(about);

    m_list = new QListWidget(left);
    m_list->setMinimumHeight(120);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setAccessibleName(QStringLiteral("My films"));
    connect(m_list, &QListWidget::itemSelectionChanged, this, &MyFilmsView::rowsSelected);
    column->addWidget(m_list, 1);

    m_empty = style::label(QStringLiteral("None yet."), style::Text::Body, style::tertiary(palette()), left);
    column->addWidget(m_empty);
    column->addWidget(style::divider(left));
    column->addWidget(style::label(QStringLiteral("New film, starting from"), style::Text::Caption,
                                   style::secondary(palette()), left));

    m_stockMenu = new QComboBox(left);
    m_stockMenu->setAccessibleName(QStringLiteral("New film, starting from"));
    // activated fires only when the user picks an entry, not when refreshStocks sets the index.
    // The first entry carries an empty string, so picking it disables New again.
    connect(m_stockMenu, &QComboBox::activated, this, [this](int index) {
        m_newBase = m_stockMenu->itemData(index).toString();
        refreshButtons();
    });
    column->addWidget(m_stockMenu);

    auto *buttons = new QHBoxLayout;
    m_new = new QPushButton(QStringLiteral("New"), left);
    m_import = new QPushButton(QStringLiteral("Import…"), left);
    buttons->addWidget(m_new);
    buttons->addWidget(m_import);
    buttons->addStretch(1);
    column->addLayout(buttons);
    connect(m_new, &QPushButton::clicked, this, [this] { choose({PendingChange::Kind::start, {}, m_newBase}); });
    connect(m_import, &QPushButton::clicked, this, [this] {
        // The task is not awaited: the import carries on by itself and its outcome arrives through
        // the model's signals.
        if (m_model && m_models.engine)
            m_model->importFile(m_models.engine->client(), m_models.film);
    });

    m_limit = style::label(QString(), style::Text::Caption, style::secondary(palette()), left);
    m_limit->setWordWrap(true);
    column->addWidget(m_limit);
    m_message = style::label(QString(), style::Text::Caption, style::secondary(palette()), left);
    m_message->setWordWrap(true);
    column->addWidget(m_message);
    column->addStretch(0);

    pane->addWidget(left);
    pane->addWidget(style::divider(this, Qt::Vertical));
    m_side = new QStackedWidget(this);
    m_placeholder = new Placeholder(QStringLiteral("Pick a film on the left, or start a new one from a stock."), m_side);
    m_side->addWidget(m_placeholder);
    pane->addWidget(m_side, 1);

    if (m_model) {
        connect(m_model, &MyFilmsModel::filmsChanged, this, &MyFilmsView::refreshList);
        // Saving a new film gives it an id and deleting one removes it, so the highlight has to
        // follow the id as well as the list.
        connect(m_model, &MyFilmsModel::idChanged, this, &MyFilmsView::refreshSelection);
        connect(m_model, &MyFilmsModel::maxChanged, this, &MyFilmsView::refreshButtons);
        connect(m_model, &MyFilmsModel::editingChanged, this, &MyFilmsView::refreshSide);
        // The message label depends on all three: it is hidden while editing, and its text and
        // colour come from message and ok.
        for (auto changed : {&MyFilmsModel::editingChanged, &MyFilmsModel::messageChanged, &MyFilmsModel::okChanged})
            connect(m_model, changed, this, &MyFilmsView::refreshMessage);
    }
    if (m_models.film) {
        connect(m_models.film, &FilmSettings::extrasChanged, this, &MyFilmsView::refreshStocks);
        connect(m_models.film, &FilmSettings::myFilmsChanged, this, &MyFilmsView::refreshStocks);
    }
    // The connections only announce later changes, so the present state is drawn once by hand.
    refreshStocks();
    refreshList();
    refreshMessage();
    refreshSide();
}

QWidget *MyFilmsView::placeholder() const
{
    return m_placeholder;
}

void MyFilmsView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The list is read again each time the pane comes into view.
    if (m_model && m_models.engine)
        m_model->load(m_models.engine->client());
}

QStringList MyFilmsView::stocks() const
{
    QStringList labels;
    if (!m_models.film)
        return labels;
    const QList<Extra> &extras = m_models.film->extras();
    // The stocks are the choices of the extra whose id is "film"; without that extra the menu
    // offers none.
    const auto film = std::find_if(extras.cbegin(), extras.cend(), [](const Extra &x) { return x.id == u"film"; });
    if (film == extras.cend())
        return labels;
    for (const Choice &choice : m_models.film->choices(*film)) {
        // Skips the entry with an empty value and the values starting with "my:", such as "my:7",
        // so that these are not offered as a stock. The labels are collected, not the values, and
        // the chosen label is what startNew receives as base.
        if (!choice.value.isEmpty() && !choice.value.startsWith(u"my:"))
            labels.append(choice.label);
    }
    return labels;
}

void MyFilmsView::choose(const PendingChange &change)
{
    if (!m_model)
        return;
    if (!m_model->dirty() || targetsSameFilm(change)) {
        m_pending.reset();
        apply(change);
        return;
    }
    // Stored before asking, because the answer comes later. If a question is already open,
    // askDiscard makes no second one, and the open question then applies the change stored last.
    m_pending = change;
    askDiscard();
}

bool MyFilmsView::targetsSameFilm(const PendingChange &change) const
{
    switch (change.kind) {
    case PendingChange::Kind::open:
        return m_model->id() && *m_model->id() == tagOf(change.record);
    case PendingChange::Kind::start:
        // Matches only an unsaved new film from the same stock. A stored film based on that stock
        // has an id and so counts as a different film.
        return m_model->editing() && !m_model->id() && m_model->base() == change.base;
    case PendingChange::Kind::close:
        break;
    }
    return false;
}

void MyFilmsView::apply(const PendingChange &change)
{
    // Empties m_pending first, so the argument must not be a reference into it.
    m_pending.reset();
    switch (change.kind) {
    case PendingChange::Kind::open:
        m_model->open(change.record);
        break;
    case PendingChange::Kind::start:
        // startNew returns at its first wait, so the film shown now stays until the reply has
        // come.
        if (m_models.engine)
            m_model->startNew(change.base, m_models.engine->client());
        break;
    case PendingChange::Kind::close:
        m_model->closeEditor();
        break;
    }
    // Called directly because the model emits no idChanged when the id stays the same, while the
    // clicked row may have moved the highlight.
    refreshSelection();
}

void MyFilmsView::askDiscard()
{
    if (m_discard)
        return;
    auto *question = new QMessageBox(this);
    question->setAttribute(Qt::WA_DeleteOnClose);
    question->setWindowTitle(QStringLiteral("Discard your changes?"));
    question->setText(QStringLiteral("Discard your changes?"));
    question->setTextFormat(Qt::PlainText);
    const QString name = m_model->name();
    question->setInformativeText(name.isEmpty()
                                     ? QStringLiteral("Your film has changes that are not saved yet.")
                                     : QStringLiteral("“") + name + QStringLiteral("” has changes that are not saved yet."));
    QPushButton *discard = question->addButton(QStringLiteral("Discard"), QMessageBox::DestructiveRole);
    QPushButton *keep = question->addButton(QStringLiteral("Keep editing"), QMessageBox::RejectRole);
    // Enter and Escape both lead to keeping the edits, so discarding takes a deliberate click.
    question->setDefaultButton(keep);
    question->setEscapeButton(keep);
    // "Keep editing", Escape or closing the window: nothing changes.
    connect(question, &QDialog::finished, this, [this, question, discard] {
        if (question->clickedButton() == discard && m_pending) {
            // A copy, because apply resets m_pending and a reference to its content would dangle.
            const PendingChange change = *m_pending;
            apply(change);
        }
        // Needed when the edits are kept, so the refused change cannot run later.
        m_pending.reset();
        refreshSelection();
    });
    m_discard = question;
    question->open();
}

void MyFilmsView::rowsSelected()
{
    // refreshList and refreshSelection change the selection themselves; without this test their
    // changes would be taken for clicks and open films.
    if (m_syncing || !m_model)
        return;
    const QList<QListWidgetItem *> selected = m_list->selectedItems();
    if (!selected.isEmpty()) {
        const QString tag = selected.first()->data(tagRole).toString();
        // films() returns the list by value, so it is kept in a variable for the iterator to stay
        // valid.
        const QList<QJsonObject> films = m_model->films();
        const auto record = std::find_if(films.cbegin(), films.cend(),
                                         [&](const QJsonObject &r) { return tagOf(r) == tag; });
        if (record != films.cend())
            choose({PendingChange::Kind::open, *record, {}});
    }
    // The highlight always shows the open stored film, whatever was clicked.
    refreshSelection();
}

void MyFilmsView::refreshList()
{
    // Selection signals raised while the rows are replaced must not reach choose.
    m_syncing = true;
    m_list->clear();
    for (const QJsonObject &record : m_model->films()) {
        auto *item = new QListWidgetItem(m_list);
        item->setData(tagRole, tagOf(record));
        item->setData(Qt::AccessibleTextRole, record.value(u"name").toString());
        QWidget *row = filmRow(record, m_list);
        // An item does not take its height from the widget set on it, so the row's size is passed
        // on explicitly.
        item->setSizeHint(row->sizeHint());
        m_list->setItemWidget(item, row);
    }
    m_syncing = false;
    m_empty->setVisible(m_model->films().isEmpty());
    // The new items carry no highlight, so it is restored from the model's id. After a first save
    // this is where the new film's row gets selected.
    refreshSelection();
    refreshButtons();
}

void MyFilmsView::refreshSelection()
{
    if (!m_model)
        return;
    // setCurrentItem also selects, which would call rowsSelected again and from there this method.
    m_syncing = true;
    const std::optional<QString> id = m_model->id();
    QListWidgetItem *shown = nullptr;
    // Without an id the loop does not run, so a new, unsaved film leaves no row highlighted.
    for (int i = 0; id && i < m_list->count() && !shown; ++i) {
        if (m_list->item(i)->data(tagRole).toString() == *id)
            shown = m_list->item(i);
    }
    if (shown) {
        m_list->setCurrentItem(shown);
    } else {
        m_list->clearSelection();
        // The current item is reset too, because clearSelection leaves it in place.
        m_list->setCurrentItem(nullptr);
    }
    m_syncing = false;
}

void MyFilmsView::refreshStocks()
{
    const QStringList labels = stocks();
    // The earlier pick survives the rebuild if it is still offered; otherwise it is cleared, which
    // disables New until another stock is chosen.
    if (!labels.contains(m_newBase))
        m_newBase.clear();
    const QSignalBlocker quiet(m_stockMenu);
    m_stockMenu->clear();
    m_stockMenu->addItem(QStringLiteral("Choose a stock…"), QString());
    for (const QString &label : labels)
        m_stockMenu->addItem(label, label);
    // A label that is not found gives -1, which becomes row 0, the prompt entry.
    m_stockMenu->setCurrentIndex(std::max(0, m_stockMenu->findData(m_newBase)));
    refreshButtons();
}

void MyFilmsView::refreshButtons()
{
    if (!m_model)
        return;
    // With a maximum of 30, the thirtieth film disables New and shows the limit text; deleting one
    // brings the count to 29 and reverses both.
    const bool full = m_model->films().size() >= m_model->max();
    m_new->setEnabled(!m_newBase.isEmpty() && !full);
    m_limit->setText(QStringLiteral("You have the most films (%1). Delete one to add another.").arg(m_model->max()));
    m_limit->setVisible(full);
}

void MyFilmsView::refreshMessage()
{
    if (!m_model)
        return;
    // While a film is open the editor shows the message.
    m_message->setText(m_model->message());
    style::setColour(m_message, m_model->ok() ? style::green() : style::red());
    m_message->setVisible(!m_model->editing() && !m_model->message().isEmpty());
}

void MyFilmsView::refreshSide()
{
    if (!m_model)
        return;
    // Acts only when the editor's presence and the editing state differ. Going from one open film
    // to another leaves editing on, so the same editor stays.
    if (m_model->editing() && !m_editor) {
        m_editor = new MyFilmEditor(m_models, [this] { choose({PendingChange::Kind::close, {}, {}}); }, m_side);
        m_side->addWidget(m_editor);
        m_side->setCurrentWidget(m_editor);
    } else if (!m_model->editing() && m_editor) {
        m_side->setCurrentWidget(m_placeholder);
        m_side->removeWidget(m_editor);
        // Deleted later, not at once: the close action starts inside the editor and leads through
        // choose and closeEditor to this line, so the editor's own code may still be running.
        m_editor->deleteLater();
        m_editor = nullptr;
    }
}

} // namespace tondra
