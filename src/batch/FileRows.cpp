/*
 * Keeps one row widget per file of the batch, in the order of the model's list. Each filesChanged
 * signal leads to refresh, which first matches the number of rows to the number of files and then
 * fills every row by index. look turns a file's state into symbol, colour and text without
 * touching a widget, and fill applies the result, redrawing the icon only when it differs from the
 * one last drawn.
 */
#include "batch/FileRows.h"

#include "batch/BatchModel.h"
#include "batch/CardParts.h"
#include "platform/StepStyle.h"
#include "platform/Symbols.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace tondra {

namespace {

// A name label that shortens its text in the middle to the width it is given.
class MiddleElidedLabel : public QLabel
{
public:
    using QLabel::QLabel;

    // The whole name is kept apart from the label's own text, which holds the shortened form. The
    // tooltip gives the user the whole name.
    void setFullText(const QString &text)
    {
        m_full = text;
        setToolTip(text);
        fit();
    }
    QString fullText() const { return m_full; }

    QSize minimumSizeHint() const override { return {fontMetrics().averageCharWidth() * 6, QLabel::minimumSizeHint().height()}; }
    // Measured from the full name, not the shown text; otherwise each shortening would lower the
    // wanted width and the name could not grow back.
    QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(m_full) + 2, QLabel::sizeHint().height()}; }

protected:
    // Starts from the full name again, so a wider row brings back characters that a narrower one
    // left out.
    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        fit();
    }

private:
    void fit() { setText(fontMetrics().elidedText(m_full, Qt::ElideMiddle, std::max(width(), 1))); }

    QString m_full;
};

} // namespace

FileRows::FileRows(const Models &models, QWidget *parent)
    : QWidget(parent)
    , m_batch(models.batch)
    , m_column(new QVBoxLayout(this))
{
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(2);
    connect(m_batch, &BatchModel::filesChanged, this, &FileRows::refresh);
    // Fills the rows at once, so a card made in the middle of a batch does not wait for the next
    // signal.
    refresh();
}

FileRows::Look FileRows::look(const BatchFile &file, const QPalette &palette)
{
    const QString &state = file.state;
    if (state == u"ok")
        return {QStringLiteral("checkmark.circle.fill"), card::green(), QStringLiteral("converted")};
    if (state == u"failed")
        return {QStringLiteral("exclamationmark.triangle.fill"), card::red(), file.error};
    if (state == u"skipped")
        return {QStringLiteral("minus.circle"), style::secondary(palette), QStringLiteral("not converted")};
    if (state == u"processing")
        return {QStringLiteral("gearshape"), style::secondary(palette), QStringLiteral("converting…")};
    if (state == u"read")
        return {QStringLiteral("circle"), style::secondary(palette), QStringLiteral("read")};
    // Measured before the batch converts any photo: read, nothing made yet.
    if (state == u"measuring")
        return {QStringLiteral("circle.dotted.circle"), style::secondary(palette), QStringLiteral("measuring…")};
    if (state == u"measured")
        return {QStringLiteral("circle"), style::secondary(palette), QStringLiteral("measured")};
    // Any state not named above, an empty one included, counts as waiting.
    return {QStringLiteral("circle"), style::secondary(palette), QStringLiteral("waiting")};
}

void FileRows::refresh()
{
    // Rows are kept and refilled: a poll every second must not rebuild hundreds of widgets.
    const QList<BatchFile> files = m_batch->files();
    // Rows carry no identity of their own: row i is refilled from file i. Removing from the end is
    // therefore enough even when the file that went was in the middle. Deleting the row's widget
    // also deletes its three labels, which are its children.
    while (m_rows.size() > files.size()) {
        delete m_rows.takeLast().widget;
    }
    while (m_rows.size() < files.size())
        m_rows.append(makeRow());
    for (qsizetype i = 0; i < files.size(); ++i)
        fill(m_rows[i], files.at(i));
}

// The new row has an empty symbol, which no look returns, so the first fill is certain to draw its
// icon.
FileRows::Row FileRows::makeRow()
{
    Row row;
    row.widget = new QWidget(this);
    auto *line = new QHBoxLayout(row.widget);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    row.icon = new QLabel(row.widget);
    row.icon->setFixedWidth(18);
    row.icon->setAlignment(Qt::AlignCenter);
    auto *name = new MiddleElidedLabel(row.widget);
    // A file name may contain characters that look like markup; as plain text they are shown as
    // they are.
    name->setTextFormat(Qt::PlainText);
    name->setFont(style::font(style::Text::Callout));
    // The name takes whatever width the icon and the right-hand text leave, so a long name cannot
    // widen the card.
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row.name = name;
    row.text = style::label(QString(), style::Text::Caption, style::secondary(palette()), row.widget);
    line->addWidget(row.icon);
    line->addWidget(row.name, 1);
    line->addWidget(row.text);
    m_column->addWidget(row.widget);
    return row;
}

void FileRows::fill(Row &row, const BatchFile &file)
{
    const Look shown = look(file, palette());
    // Drawing a pixmap costs more than this comparison, and between two polls most rows may well
    // be unchanged.
    if (row.symbol != shown.symbol || row.colour != shown.colour) {
        const int size = QFontMetrics(style::font(style::Text::Callout)).height();
        // A filled symbol gets white as first colour and the state's colour as second; an outlined
        // one gets the state's colour and a transparent second. So “checkmark.circle.fill” is
        // drawn with white and green.
        const bool filled = shown.symbol.endsWith(QStringLiteral(".fill"));
        const QColor first = filled ? QColor(Qt::white) : shown.colour;
        const QColor second = filled ? shown.colour : QColor(Qt::transparent);
        row.icon->setPixmap(symbolPixmap(shown.symbol, size, first, second, devicePixelRatioF()));
        row.symbol = shown.symbol;
        row.colour = shown.colour;
    }
    // Valid because makeRow creates every row's name as a MiddleElidedLabel, although Row stores
    // it as a QLabel.
    auto *name = static_cast<MiddleElidedLabel *>(row.name);
    if (name->fullText() != file.name)
        name->setFullText(file.name);
    row.text->setText(shown.text);
    row.text->setVisible(!shown.text.isEmpty());
}

// Gives the full name even where the label shows it shortened. The row must be from 0 to
// rowCount() - 1, as in the two methods below.
QString FileRows::nameAt(int row) const
{
    return static_cast<const MiddleElidedLabel *>(m_rows.at(row).name)->fullText();
}

QString FileRows::textAt(int row) const
{
    return m_rows.at(row).text->text();
}

QString FileRows::symbolAt(int row) const
{
    return m_rows.at(row).symbol;
}

} // namespace tondra
