/*
 * Builds the form for the open film and keeps it in step with the model. A user's edit is written
 * to the model, which is then marked dirty. In the other direction, the model signals listed in
 * the constructor run refresh, which updates the fields, buttons and status line; the look rows
 * listen to the model themselves. The fields use textEdited and activated, which Qt emits only for
 * the user's own actions, so a refresh never counts as an edit. Commands sent to the engine do
 * nothing when the model or the engine is absent.
 */
#include "myfilms/MyFilmEditor.h"

#include "film/ExtraRow.h"
#include "host/EngineController.h"
#include "myfilms/LookSliderRow.h"
#include "platform/StepStyle.h"
#include "platform/WheelGuard.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace tondra {

namespace {

// QComboBox::addItem(text, data) keeps its data under Qt::UserRole, so the values are read back
// with the same role.
constexpr int valueRole = Qt::UserRole;

// The entry whose value is `value`, or -1 (the menu then shows no choice).
int indexOfValue(const QComboBox *menu, const QString &value)
{
    for (int i = 0; i < menu->count(); ++i) {
        if (menu->itemData(i, valueRole).toString() == value)
            return i;
    }
    return -1;
}

void showChoice(QComboBox *menu, int index)
{
    const QSignalBlocker quiet(menu);
    menu->setCurrentIndex(index);
}

// Writes the model's text into a field only when it differs, so the cursor stays where the user typed.
void showText(QLineEdit *field, const QString &text)
{
    if (field->text() != text)
        field->setText(text);
}

// Changes the shown text only; buildLook keeps the tone as it is in the item's data, and that is
// what reaches the model.
QString capitalised(const QString &word)
{
    return word.isEmpty() ? word : word.left(1).toUpper() + word.mid(1);
}

} // namespace

MyFilmEditor::MyFilmEditor(Models models, std::function<void()> close, QWidget *parent)
    : QScrollArea(parent)
    , m_models(models)
    , m_model(models.myFilms)
    , m_closeAction(std::move(close))
{
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto *content = new QWidget(this);
    auto *column = new QVBoxLayout(content);
    column->setSpacing(16);
    column->setContentsMargins(18, 18, 18, 18);

    m_name = new QLineEdit(content);
    m_name->setPlaceholderText(QStringLiteral("Name"));
    m_name->setAccessibleName(QStringLiteral("Name"));
    m_name->setFont(style::font(style::Text::Title3));
    connect(m_name, &QLineEdit::textEdited, this, &MyFilmEditor::nameEdited);
    column->addWidget(m_name);

    m_basedOn = style::label(QString(), style::Text::Caption, style::secondary(palette()), content);
    m_basedOn->setWordWrap(true);
    column->addWidget(m_basedOn);

    column->addWidget(buildLook(content));
    column->addWidget(buildStarting(content));
    column->addWidget(buildCommands(content));

    m_status = new QLabel(content);
    // Messages are shown literally, so a name with "<" or "&" in it is not read as markup.
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);
    column->addWidget(m_status);
    column->addStretch(1);
    setWidget(content);

    // Saves from anywhere in the editor; a save under way refuses another one.
    auto *saveKeys = new QShortcut(QKeySequence::Save, this);
    // The default context would also fire while the focus is in another part of the window.
    saveKeys->setContext(Qt::WidgetWithChildrenShortcut);
    connect(saveKeys, &QShortcut::activated, this, &MyFilmEditor::save);

    if (m_model) {
        // A model value that refresh shows needs its signal in this list, or the editor goes on
        // showing the old one. lookChanged is absent because each LookSliderRow connects to it
        // directly.
        for (auto changed : {&MyFilmsModel::nameChanged, &MyFilmsModel::baseChanged, &MyFilmsModel::bwChanged,
                             &MyFilmsModel::bwToneChanged, &MyFilmsModel::defaultsChanged,
                             &MyFilmsModel::textureChanged, &MyFilmsModel::idChanged, &MyFilmsModel::busyChanged,
                             &MyFilmsModel::dirtyChanged, &MyFilmsModel::messageChanged, &MyFilmsModel::okChanged})
            connect(m_model, changed, this, &MyFilmEditor::refresh);
    }
    refresh();
}

QWidget *MyFilmEditor::buildLook(QWidget *parent)
{
    auto *box = new QGroupBox(QStringLiteral("Look"), parent);
    auto *column = new QVBoxLayout(box);
    column->setSpacing(12);
    column->setContentsMargins(6, 6, 6, 6);
    for (const LookSlider &slider : MyFilmsModel::lookSliders()) {
        auto *row = new LookSliderRow(m_model, slider, box);
        m_lookRows.append(row);
        column->addWidget(row);
    }

    m_toneRow = new QWidget(box);
    auto *toneForm = new QFormLayout(m_toneRow);
    toneForm->setContentsMargins(0, 0, 0, 0);
    toneForm->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    m_tone = new QComboBox(m_toneRow);
    m_tone->setAccessibleName(QStringLiteral("Black-and-white tone"));
    guardWheel(m_tone);
    for (const QString &tone : MyFilmsModel::bwTones())
        m_tone->addItem(capitalised(tone), tone);
    connect(m_tone, &QComboBox::activated, this, [this](int index) {
        if (!m_model || index < 0)
            return;
        m_model->setBwTone(m_tone->itemData(index, valueRole).toString());
        m_model->setDirty(true);
    });
    toneForm->addRow(QStringLiteral("Black-and-white tone"), m_tone);
    column->addWidget(m_toneRow);
    return box;
}

QWidget *MyFilmEditor::buildStarting(QWidget *parent)
{
    auto *box = new QGroupBox(QStringLiteral("Starting settings when you pick this film"), parent);
    auto *form = new QFormLayout(box);
    form->setVerticalSpacing(10);
    form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    form->setContentsMargins(6, 6, 6, 6);
    for (const DefaultPicker &picker : MyFilmsModel::defaultPickers()) {
        auto *menu = new QComboBox(box);
        menu->setAccessibleName(picker.label);
        guardWheel(menu);
        // Must stay first and carry an empty value: refreshPickers selects index 0 when nothing is
        // stored, and the handler below takes an empty value as "remove the choice".
        menu->addItem(QStringLiteral("App default"), QString());
        for (const auto &[value, label] : picker.options)
            menu->addItem(label, value);
        // The menu pointer and the id are captured by value, since the handler runs long after
        // this turn of the loop has ended.
        connect(menu, &QComboBox::activated, this, [this, menu, id = picker.id](int index) {
            if (!m_model || index < 0)
                return;
            const QString value = menu->itemData(index, valueRole).toString();
            // The whole map is copied, changed in one entry and set back, so the choices of the
            // other menus survive.
            QMap<QString, QString> defaults = m_model->defaults();
            // "App default" is the absence of a choice, never an empty one.
            if (value.isEmpty())
                defaults.remove(id);
            else
                defaults.insert(id, value);
            m_model->setDefaults(defaults);
            m_model->setDirty(true);
        });
        // Appended in the order of defaultPickers(); refreshPickers matches a menu to its id by
        // index alone.
        m_pickers.append(menu);
        form->addRow(picker.label, menu);
    }

    m_texture = new QLineEdit(box);
    m_texture->setPlaceholderText(QStringLiteral("App default"));
    m_texture->setAccessibleName(QStringLiteral("Texture"));
    m_texture->setFixedWidth(100);
    // Taken as typed; saving checks it.
    connect(m_texture, &QLineEdit::textEdited, this, [this](const QString &typed) {
        if (!m_model)
            return;
        m_model->setTexture(typed);
        m_model->setDirty(true);
    });
    form->addRow(QStringLiteral("Texture (−100 to 100)"), m_texture);
    return box;
}

QWidget *MyFilmEditor::buildCommands(QWidget *parent)
{
    auto *bar = new QWidget(parent);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    m_save = new QPushButton(QStringLiteral("Save"), bar);
    m_save->setDefault(true);
    m_save->setToolTip(QKeySequence(QKeySequence::Save).toString(QKeySequence::NativeText));
    m_stock = new QPushButton(QStringLiteral("Back to the stock’s look"), bar);
    m_export = new QPushButton(QStringLiteral("Export…"), bar);
    m_delete = new QPushButton(QStringLiteral("Delete"), bar);
    style::setColour(m_delete, style::red());
    m_close = new QPushButton(QStringLiteral("Close"), bar);
    m_notSaved = style::label(QStringLiteral("Not saved yet"), style::Text::Caption, style::orange(), bar);
    for (QWidget *item : std::initializer_list<QWidget *>{m_save, m_stock, m_export, m_delete, m_close, m_notSaved})
        row->addWidget(item);
    row->addStretch(1);

    connect(m_save, &QPushButton::clicked, this, &MyFilmEditor::save);
    connect(m_stock, &QPushButton::clicked, this, [this] {
        if (m_model && m_models.engine)
            m_model->resetToStock(m_models.engine->client());
    });
    connect(m_export, &QPushButton::clicked, this, [this] {
        if (m_model && m_models.engine)
            m_model->exportFile(m_models.engine->client());
    });
    connect(m_delete, &QPushButton::clicked, this, &MyFilmEditor::askDelete);
    connect(m_close, &QPushButton::clicked, this, [this] {
        if (m_closeAction)
            m_closeAction();
    });
    return bar;
}

void MyFilmEditor::save()
{
    // The keyboard shortcut comes here even while the Save button is disabled, so busy() has to be
    // tested here too.
    if (!m_model || !m_models.engine || m_model->busy())
        return;
    m_model->save(m_models.engine->client(), m_models.film);
}

void MyFilmEditor::askDelete()
{
    // m_confirmDelete is a QPointer and the box deletes itself on closing, so it turns null by
    // itself. Until then a second click on Delete opens no second question.
    if (!m_model || m_confirmDelete)
        return;
    auto *question = new QMessageBox(this);
    question->setAttribute(Qt::WA_DeleteOnClose);
    question->setWindowTitle(QStringLiteral("Delete"));
    question->setText(QStringLiteral("Delete “") + m_model->name() + QStringLiteral("”?"));
    question->setTextFormat(Qt::PlainText);
    question->setInformativeText(QStringLiteral("Batches already converted are not changed."));
    QPushButton *erase = question->addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
    question->addButton(QMessageBox::Cancel);
    // Enter must not delete a film by accident.
    question->setDefaultButton(QMessageBox::Cancel);
    // finished comes however the box is closed, by Escape as well, so only a click on the Delete
    // button counts. The box does not block, and the model can be gone by the time the answer
    // comes, hence the second test.
    connect(question, &QDialog::finished, this, [this, question, erase] {
        if (question->clickedButton() == erase && m_model && m_models.engine)
            m_model->deleteFilm(m_models.engine->client(), m_models.film);
    });
    // Set before open(), which returns at once; the answer arrives later through finished.
    m_confirmDelete = question;
    question->open();
}

void MyFilmEditor::nameEdited(const QString &typed)
{
    if (!m_model)
        return;
    QString plain = typed;
    // a pasted NUL or escape would cut or garble the film tag written into every picture
    plain.removeIf([](QChar c) { return c.category() == QChar::Other_Control; });
    // Cut after the control characters are gone, so that they do not use up any of the 40.
    const QString cut = firstCharacters(plain, maxNameCharacters);
    // Rewritten only when something was dropped, because setText moves the cursor to the end. With
    // the cursor at 4 after typing three letters and a pasted escape, the text shrinks to 3 and
    // the cursor goes to min(4, 3) = 3. setText emits no textEdited, so this does not call itself.
    if (cut != typed) {
        const int cursor = m_name->cursorPosition();
        m_name->setText(cut);
        m_name->setCursorPosition(std::min<int>(cursor, int(cut.size())));
    }
    // The model gets exactly what the field now shows, so refreshName finds no difference and
    // leaves the cursor alone.
    m_model->setName(cut);
    m_model->setDirty(true);
}

void MyFilmEditor::refresh()
{
    // The only null test for the refresh methods below, which use m_model directly; call them
    // through here.
    if (!m_model)
        return;
    refreshName();
    refreshTone();
    refreshPickers();
    refreshTexture();
    refreshCommands();
    refreshStatus();
}

void MyFilmEditor::refreshName()
{
    showText(m_name, m_model->name());
    const QString base = m_model->base();
    m_basedOn->setText(QStringLiteral("Based on ") + base
                       + QStringLiteral(". Detection and the film-edge check treat it as ") + base + u'.');
}

void MyFilmEditor::refreshTone()
{
    // Only hides the row; the model keeps its tone while the film is not black-and-white.
    m_toneRow->setVisible(m_model->bw());
    showChoice(m_tone, indexOfValue(m_tone, m_model->bwTone()));
}

void MyFilmEditor::refreshPickers()
{
    const QMap<QString, QString> defaults = m_model->defaults();
    for (int i = 0; i < m_pickers.size(); ++i) {
        // A missing id and an unknown value differ: the first selects index 0, "App default", the
        // second gives -1 and a blank menu.
        const QString id = MyFilmsModel::defaultPickers().at(i).id;
        QComboBox *menu = m_pickers.at(i);
        // A stored value that is none of the options shows no choice, and stays as it is.
        showChoice(menu, defaults.contains(id) ? indexOfValue(menu, defaults.value(id)) : 0);
    }
}

void MyFilmEditor::refreshTexture()
{
    // The model holds the texture as text, so a half-typed "-" survives a refresh instead of
    // turning into a number.
    showText(m_texture, m_model->texture());
}

void MyFilmEditor::refreshCommands()
{
    // Depends on busy() alone, so a film without changes can be saved as well.
    m_save->setEnabled(!m_model->busy());
    // A film without an id has not been stored yet, and exportFile returns at once for it, so
    // these two buttons are hidden.
    const bool stored = m_model->id().has_value();
    m_export->setVisible(stored);
    m_delete->setVisible(stored);
    m_notSaved->setVisible(m_model->dirty());
}

void MyFilmEditor::refreshStatus()
{
    const QString message = m_model->message();
    m_status->setText(message);
    // Coloured again on each refresh, since ok() can change while the message stays the same.
    style::setColour(m_status, m_model->ok() ? style::green() : style::red());
    m_status->setVisible(!message.isEmpty());
}

} // namespace tondra
