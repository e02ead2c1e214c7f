#include "library/DateEditor.h"

#include "library/TakenText.h"

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QKeyEvent>
#include <QLineEdit>
#include <QVBoxLayout>

namespace tondra {

namespace {

// How a date is typed: Qt refuses a digit typed over the whole text (after Ctrl+A) or into a section that
// is already full (after a click into it), and silently keeps the old value; such a digit starts the
// section afresh instead, the first one for the whole text, else the one at the cursor. A section that
// fills up moves on to the next by itself, so the separator typed after it is the one already passed,
// not a wish to skip a section.
class DateField : public QDateTimeEdit
{
public:
    using QDateTimeEdit::QDateTimeEdit;

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        const QString typed = event->text();
        const bool plain = typed.size() == 1 && typed.at(0).isPrint()
            && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
        const bool digit = plain && typed.at(0).isDigit();
        if (plain && !digit && m_movedOn) {
            m_movedOn = false;
            event->accept();
            return;
        }
        if (digit) {
            const QLineEdit *field = lineEdit();
            if (field->hasSelectedText() && field->selectedText() == field->text())
                setSelectedSection(sectionAt(0));
            else if (!field->hasSelectedText() && full(currentSection()))
                setSelectedSection(currentSection());
        }
        const int section = currentSectionIndex();
        QDateTimeEdit::keyPressEvent(event);
        m_movedOn = digit && currentSectionIndex() != section;
    }

    void focusOutEvent(QFocusEvent *event) override
    {
        m_movedOn = false;
        QDateTimeEdit::focusOutEvent(event);
    }

private:
    // Every section of the field's formats is numeric: four digits for the year, two for the others.
    bool full(Section section) const
    {
        return section != NoSection && sectionText(section).size() >= (section == YearSection ? 4 : 2);
    }

    bool m_movedOn = false; // the last digit filled its section and the field moved on
};

const QString minuteFormat = QStringLiteral("yyyy-MM-dd HH:mm");
const QString dayFormat = QStringLiteral("yyyy-MM-dd");

} // namespace

DateEditor::DateEditor(const QString &taken, QWidget *parent)
    : QWidget(parent)
    , m_setDate(new QCheckBox(QStringLiteral("Set a date"), this))
    , m_picker(new DateField(this))
    , m_includeTime(new QCheckBox(QStringLiteral("Include the time"), this))
    , m_taken(taken)
    , m_date(QDateTime::currentDateTime())
{
    m_setDate->setObjectName(QStringLiteral("setDate"));
    m_picker->setObjectName(QStringLiteral("picker"));
    m_includeTime->setObjectName(QStringLiteral("includeTime"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(m_setDate, 0, Qt::AlignLeft);
    layout->addWidget(m_picker, 0, Qt::AlignLeft);
    layout->addWidget(m_includeTime, 0, Qt::AlignLeft);
    setFixedWidth(220);

    m_picker->setCalendarPopup(true);
    // A date field keeps the size it first measured: measured with the time, it shows the time
    // whole whenever "Include the time" is on, and keeps one width in both forms.
    m_picker->setDisplayFormat(minuteFormat);
    m_picker->setMinimumWidth(m_picker->sizeHint().width());
    m_picker->setDateTimeRange(TakenText::earliest().toLocalTime(), TakenText::latest().toLocalTime());

    // Only the user's actions write; refresh() moves the controls without writing. What the user types
    // goes to the owner as it stands, and the field is left alone while it is being typed in.
    connect(m_setDate, &QCheckBox::toggled, this, [this](bool on) {
        if (!m_refreshing)
            setTaken(on ? textOf(m_date) : QString());
    });
    connect(m_picker, &QDateTimeEdit::dateTimeChanged, this, [this](const QDateTime &value) {
        if (m_refreshing)
            return;
        m_date = value;
        write(textOf(m_date));
    });
    connect(m_includeTime, &QCheckBox::toggled, this, [this](bool on) {
        if (m_refreshing)
            return;
        m_withTime = on;
        setTaken(textOf(m_date));
    });
    refresh();
}

void DateEditor::setTaken(const QString &taken)
{
    if (m_taken == taken)
        return;
    m_taken = taken;
    if (m_loaded)
        load(m_taken);
    refresh();
    emit takenChanged(m_taken);
}

void DateEditor::write(const QString &taken)
{
    if (m_taken == taken)
        return;
    m_taken = taken;
    emit takenChanged(m_taken);
}

void DateEditor::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_loaded)
        return;
    m_loaded = true;
    load(m_taken);
    refresh();
}

void DateEditor::load(const QString &taken)
{
    m_withTime = taken.size() > 10;
    if (const std::optional<QDateTime> moment = TakenText::date(taken))
        m_date = moment->toLocalTime();
}

void DateEditor::refresh()
{
    m_refreshing = true;
    const bool set = !m_taken.isEmpty();
    m_setDate->setChecked(set);
    m_picker->setVisible(set);
    m_includeTime->setVisible(set);
    m_includeTime->setChecked(m_withTime);
    // Setting the format again, even the same one, would move the cursor of a field being typed in.
    const QString format = m_withTime ? minuteFormat : dayFormat;
    if (m_picker->displayFormat() != format)
        m_picker->setDisplayFormat(format);
    if (m_picker->dateTime() != m_date)
        m_picker->setDateTime(m_date);
    m_refreshing = false;
}

QString DateEditor::textOf(const QDateTime &moment) const
{
    return TakenText::text(moment, m_withTime);
}

} // namespace tondra
