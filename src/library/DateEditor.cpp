#include "library/DateEditor.h"

#include "library/TakenText.h"

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QVBoxLayout>

namespace tondra {

namespace {

const QString minuteFormat = QStringLiteral("yyyy-MM-dd HH:mm");
const QString dayFormat = QStringLiteral("yyyy-MM-dd");

} // namespace

DateEditor::DateEditor(const QString &taken, QWidget *parent)
    : QWidget(parent)
    , m_setDate(new QCheckBox(QStringLiteral("Set a date"), this))
    , m_picker(new QDateTimeEdit(this))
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
