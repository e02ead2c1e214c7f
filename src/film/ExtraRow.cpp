/*
 * Draws engine settings as rows of controls bound to FilmSettings. ExtraRows asks the model for
 * the settings of its groups and makes one ExtraRow for each; the row builds the controls for its
 * setting's kind. User changes go to the model as text through set(), and the model's signals lead
 * back to refresh(), which updates the controls without writing again. That one-way split is what
 * keeps a refresh from looping, so a new control needs a signal that only the user triggers, or a
 * blocker around its update.
 */
#include "film/ExtraRow.h"

#include "platform/StepStyle.h"
#include "platform/WheelGuard.h"
#include "platform/WrappingCheckBox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QStandardItemModel>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

namespace tondra {

namespace {

constexpr int valueRole = Qt::UserRole;

// Sliders work in int while settings use qint64. Clamping keeps a large bound at the end of the
// int range, so 3000000000 becomes 2147483647 instead of wrapping to a negative number.
int toInt(qint64 n)
{
    return int(std::clamp<qint64>(n, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

} // namespace

QList<ChoiceSection> choiceSections(const QList<Choice> &choices)
{
    // Sections are searched by title, so a group's entries need not be adjacent. A without a
    // group, then B in X, C in Y and D in X, give an untitled section with A, then X with B and D,
    // then Y with C.
    QList<ChoiceSection> sections;
    ChoiceSection loose;
    for (const Choice &choice : choices) {
        if (!choice.group) {
            loose.entries.append(choice);
            continue;
        }
        auto section = std::find_if(sections.begin(), sections.end(),
                                    [&](const ChoiceSection &s) { return s.title == *choice.group; });
        if (section == sections.end())
            sections.append({*choice.group, {choice}});
        else
            section->entries.append(choice);
    }
    if (!loose.entries.isEmpty())
        sections.prepend(loose);
    return sections;
}

QString rangeValueText(const Extra::RangeKind &range, qint64 v)
{
    if (v == range.def && range.def == 0)
        return QStringLiteral("0 (automatic)");
    // With a default of 0, a value of 20 reads "+20" and then the upper end label in parentheses.
    // With a default of 5, the value 5 reads just "+5", while 0 gets no sign and the lower end
    // label.
    QString text = (v >= 1 ? QStringLiteral("+") : QString()) + QString::number(v);
    if (v != range.def)
        text += QStringLiteral(" (") + (v < 1 ? range.ends[0] : range.ends[1]) + u')';
    return text;
}

QString firstCharacters(const QString &text, qint64 count)
{
    if (count <= 0)
        return {};
    // Steps over whole graphemes, so the cut never splits a letter from its combining accent. For
    // "e" with a combining accent followed by "b", a count of 1 keeps two UTF-16 units. If the
    // text runs out before the count is reached, it is returned whole.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qint64 seen = 0;
    while (seen < count && finder.toNextBoundary() != -1)
        ++seen;
    return seen < count || finder.position() < 0 ? text : text.left(finder.position());
}

// ---------------------------------------------------------------------------------------------------
// TextExtraField

TextExtraField::TextExtraField(FilmSettings *film, const Extra &x, qint64 maxLength, QWidget *parent)
    : QLineEdit(parent)
    , m_film(film)
    , m_x(x)
    , m_maxLength(std::max<qint64>(0, maxLength))
{
    // Only the user's edits write; a text set from the model is already what the model holds.
    connect(this, &QLineEdit::textEdited, this, &TextExtraField::edited);
    refresh();
}

void TextExtraField::refresh()
{
    if (!m_film)
        return;
    const QString cut = firstCharacters(m_film->value(m_x), m_maxLength);
    // Setting even the same text would move the cursor to the end, which would disturb a user
    // whose own edit has just come back from the model.
    if (cut == text())
        return;
    const int cursor = cursorPosition();
    setText(cut);
    if (hasFocus())
        setCursorPosition(std::min<int>(cursor, int(cut.size())));
}

void TextExtraField::edited(const QString &typed)
{
    const QString cut = firstCharacters(typed, m_maxLength);
    if (cut != typed) {
        // Read before setText(), which moves the cursor to the end. setText() does not emit
        // textEdited, so this method is not entered again.
        const int cursor = cursorPosition();
        setText(cut);
        setCursorPosition(std::min<int>(cursor, int(cut.size())));
    }
    // Typing "d" at the end of a full "abc" with a limit of 3 is cut back to "abc", which the
    // model already holds, so nothing is written.
    if (m_film && m_film->value(m_x) != cut)
        m_film->set(m_x, cut);
}

// ---------------------------------------------------------------------------------------------------
// ExtraRow

ExtraRow::ExtraRow(FilmSettings *film, const Extra &x, QWidget *parent)
    : QWidget(parent)
    , m_film(film)
    , m_x(x)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);

    // Each build method creates only the controls of its own kind and leaves the other pointers
    // null; refresh() relies on that. They append through layout(), so the column must exist
    // before this and the hint must be added after it.
    std::visit([this](const auto &kind) {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, Extra::ChoiceKind>)
            buildChoice(kind);
        else if constexpr (std::is_same_v<Kind, Extra::RangeKind>)
            buildRange(kind);
        else if constexpr (std::is_same_v<Kind, Extra::CheckKind>)
            buildCheck(kind);
        else
            buildText(kind);
    }, m_x.kind);

    if (!m_x.hint.isEmpty()) {
        m_hint = style::label(m_x.hint, style::Text::Caption, style::secondary(palette()), this);
        m_hint->setWordWrap(true);
        column->addWidget(m_hint);
    }

    if (m_film) {
        connect(m_film, &FilmSettings::valuesChanged, this, &ExtraRow::refresh);
        // The entries of a choice may change along with the user's films, so these rows listen for
        // that too; refreshChoice() then asks for the list again.
        if (m_x.choice())
            connect(m_film, &FilmSettings::myFilmsChanged, this, &ExtraRow::refresh);
    }
    refresh();
}

void ExtraRow::buildChoice(const Extra::ChoiceKind &)
{
    m_title = style::label(m_x.label, style::Text::Subheadline, style::primary(palette()), this, true);
    layout()->addWidget(m_title);
    m_menu = new QComboBox(this);
    // fillMenu() casts the menu's model to this type and needs it to give headings their own flags
    // and font.
    m_menu->setModel(new QStandardItemModel(m_menu));
    m_menu->setAccessibleName(m_x.label);
    // Takes the width from the minimum length set below and not from the longest entry, so a long
    // name cannot widen the panel.
    m_menu->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_menu->setMinimumContentsLength(12);
    m_menu->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    guardWheel(m_menu);
    // activated comes only from the user's choice, not from setCurrentIndex(), so a refresh writes
    // nothing. Headings and separators carry no value under valueRole and are ignored here.
    connect(m_menu, &QComboBox::activated, this, [this](int index) {
        const QVariant value = m_menu->itemData(index, valueRole);
        if (m_film && value.isValid())
            m_film->set(m_x, value.toString());
    });
    layout()->addWidget(m_menu);
}

void ExtraRow::buildRange(const Extra::RangeKind &kind)
{
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    m_title = style::label(m_x.label, style::Text::Subheadline, style::primary(palette()), this, true);
    m_valueText = style::label(QString(), style::Text::Caption, style::secondary(palette()), this);
    m_reset = style::linkButton(QStringLiteral("Reset"), this);
    m_reset->setAccessibleName(QStringLiteral("Reset ") + m_x.label);
    row->addWidget(m_title);
    row->addWidget(m_valueText);
    row->addStretch(1);
    row->addWidget(m_reset);
    // QLayout itself has no addLayout(); the cast holds because the constructor installs a
    // QVBoxLayout.
    static_cast<QVBoxLayout *>(layout())->addLayout(row);

    m_slider = new QSlider(Qt::Horizontal, this);
    m_slider->setAccessibleName(m_x.label);
    m_slider->setRange(toInt(kind.min), toInt(kind.max));
    m_slider->setSingleStep(toInt(kind.step));
    m_slider->setPageStep(toInt(kind.step));
    guardWheel(m_slider);
    layout()->addWidget(m_slider);

    connect(m_reset, &QPushButton::clicked, this, [this, def = kind.def] {
        if (m_film)
            m_film->set(m_x, QString::number(def));
    });
    // Connected after setRange(), which emits valueChanged itself when it pushes the initial 0
    // into a range such as 10 to 50. Connected earlier, merely building the row would write to the
    // model.
    connect(m_slider, &QSlider::valueChanged, this, &ExtraRow::sliderMoved);
}

void ExtraRow::buildCheck(const Extra::CheckKind &kind)
{
    m_check = new WrappingCheckBox(m_x.label, this);
    // clicked is not emitted by setChecked(), so refreshCheck() can set the box without a blocker.
    connect(m_check, &QCheckBox::clicked, this, [this, kind](bool on) {
        if (m_film)
            m_film->set(m_x, on ? kind.on : kind.off);
    });
    layout()->addWidget(m_check);
}

void ExtraRow::buildText(const Extra::TextKind &kind)
{
    m_title = style::label(m_x.label, style::Text::Subheadline, style::primary(palette()), this, true);
    layout()->addWidget(m_title);
    m_text = new TextExtraField(m_film, m_x, kind.max, this);
    m_text->setAccessibleName(m_x.label);
    layout()->addWidget(m_text);
}

void ExtraRow::refresh()
{
    // The refresh methods below and rangeValue() use m_film without a check of their own, so they
    // must be reached only past this guard.
    if (!m_film)
        return;
    if (m_menu)
        refreshChoice();
    if (const auto *range = m_x.range())
        refreshRange(*range);
    if (const auto *check = m_x.check())
        refreshCheck(*check);
    if (m_text)
        m_text->refresh();
}

void ExtraRow::fillMenu()
{
    auto *model = static_cast<QStandardItemModel *>(m_menu->model());
    model->clear();
    bool first = true;
    for (const ChoiceSection &section : choiceSections(m_menuChoices)) {
        if (!section.title.isEmpty()) {
            // Separators go only between sections. Untitled entries come first and have no
            // heading, so a menu with entry A and group X holds A, a separator, the heading X and
            // then its entries.
            if (!first)
                m_menu->insertSeparator(m_menu->count());
            auto *heading = new QStandardItem(section.title);
            // With no flags the heading can be neither selected nor activated.
            heading->setFlags(Qt::NoItemFlags);
            QFont bold = m_menu->font();
            bold.setBold(true);
            heading->setFont(bold);
            model->appendRow(heading);
        }
        for (const Choice &choice : section.entries) {
            auto *entry = new QStandardItem(choice.label);
            entry->setData(choice.value, valueRole);
            model->appendRow(entry);
        }
        first = false;
    }
}

void ExtraRow::refreshChoice()
{
    const QList<Choice> offered = m_film->choices(m_x);
    const QSignalBlocker quiet(m_menu);
    // The menu is refilled only when the offered list differs, so an ordinary value change just
    // moves the selection.
    if (offered != m_menuChoices) {
        m_menuChoices = offered;
        fillMenu();
    }
    const QString current = m_film->value(m_x);
    for (int i = 0; i < m_menu->count(); ++i) {
        const QVariant value = m_menu->itemData(i, valueRole);
        if (value.isValid() && value.toString() == current) {
            m_menu->setCurrentIndex(i);
            return;
        }
    }
}

qint64 ExtraRow::rangeValue(const Extra::RangeKind &kind) const
{
    bool ok = false;
    const qint64 read = m_film->value(m_x).toLongLong(&ok);
    // Text that is not a whole number falls back to the default, and the result is then held in
    // range: with -100 to 100, "500" gives 100. The inner max() keeps the upper bound from falling
    // below the lower one, which std::clamp requires.
    return std::clamp(ok ? read : kind.def, kind.min, std::max(kind.min, kind.max));
}

void ExtraRow::refreshRange(const Extra::RangeKind &kind)
{
    const qint64 v = rangeValue(kind);
    m_valueText->setText(rangeValueText(kind, v));
    m_reset->setEnabled(v != kind.def);
    // Without the blocker, sliderMoved() would round the value and write it back: with steps of 5
    // from 0, a stored 7 would become 5 just by being shown.
    const QSignalBlocker quiet(m_slider);
    m_slider->setValue(toInt(v));
}

void ExtraRow::refreshCheck(const Extra::CheckKind &kind)
{
    // Any value other than the setting's `on` text shows as unchecked.
    m_check->setChecked(m_film->value(m_x) == kind.on);
}

void ExtraRow::sliderMoved(int position)
{
    const auto *kind = m_x.range();
    if (!m_film || !kind)
        return;
    // The thumb rests on the steps counted from the lower end; the upper end stays reachable.
    qint64 v = position;
    // With a range of 1 to 10 and steps of 4, position 6 is 1.25 steps up and gives 5, and 8 gives
    // 9, while 10 is kept although it is off the grid. With 0 to 11, position 10 rounds up to 12
    // and is held at 11.
    if (kind->step > 1 && position != m_slider->maximum()) {
        const double steps = std::round(double(position - kind->min) / double(kind->step));
        v = std::min<qint64>(kind->min + qint64(steps) * kind->step, kind->max);
    }
    if (v != position) {
        // Moving the thumb to the rounded value must not call this method again.
        const QSignalBlocker quiet(m_slider);
        m_slider->setValue(toInt(v));
    }
    m_film->set(m_x, QString::number(v));
}

// ---------------------------------------------------------------------------------------------------
// ExtraRows

ExtraRows::ExtraRows(FilmSettings *film, QList<SettingsGroup> groups, int spacing, QWidget *parent)
    : QWidget(parent)
    , m_film(film)
    , m_groups(std::move(groups))
    , m_column(new QVBoxLayout(this))
{
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(spacing);
    if (m_film)
        connect(m_film, &FilmSettings::extrasChanged, this, &ExtraRows::rebuild);
    rebuild();
}

void ExtraRows::rebuild()
{
    QList<Extra> extras;
    for (SettingsGroup group : std::as_const(m_groups))
        extras += m_film ? m_film->extras(group) : QList<Extra>();
    // An empty list does not return here, so the first call with no settings still reaches
    // setVisible() and hides the widget.
    if (extras == m_shown && !m_rows.isEmpty())
        return;
    m_shown = extras;
    // Deleting a row also takes it out of the layout. New rows are needed because each one copies
    // its setting when it is built and never replaces that copy.
    qDeleteAll(m_rows);
    m_rows.clear();
    for (const Extra &x : std::as_const(extras)) {
        auto *row = new ExtraRow(m_film, x, this);
        m_column->addWidget(row);
        m_rows.append(row);
    }
    setVisible(!m_rows.isEmpty());
}

} // namespace tondra
