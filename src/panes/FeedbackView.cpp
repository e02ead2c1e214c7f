/*
 * Builds the report form once and then keeps it in step with the model in both directions. User
 * input goes straight to the model's setters; the model's change signals come back to refresh,
 * which sets the widgets again from the model's current values, while the picture has its own
 * signal and refreshPicture. Since refresh itself changes the widgets that feed the model, each
 * input is wired or guarded so that this round trip ends. Showing the pane makes the model load,
 * and the two buttons hand it the engine client of that moment.
 */
#include "panes/FeedbackView.h"

#include "host/EngineController.h"
#include "panes/FeedbackModel.h"
#include "panes/PaneColumn.h"
#include "platform/StepStyle.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QToolButton>
#include <QVBoxLayout>

namespace tondra {

namespace {

// Both limits count the picture's 1 px border, which refreshPicture takes off again before
// scaling.
constexpr int pictureHeight = 160;
constexpr int columnWidth = 680;

// The outline of the editor and the picture: the secondary colour at 40 %.
QString outline(const QPalette &palette)
{
    // The alpha is multiplied, not set, so a colour that is already translucent gets fainter
    // still: 0.5 becomes 0.2.
    QColor colour = style::secondary(palette);
    colour.setAlphaF(colour.alphaF() * 0.4);
    // The name must carry the alpha (#AARRGGBB) because it goes into style sheets as text; the
    // default format would drop it.
    return colour.name(QColor::HexArgb);
}

} // namespace

// A row's index is also the button's id in the picker and its place in m_kinds, so the order here
// binds all three. The first string is what the model's kind is set to and compared with; the
// second is only shown.
const std::array<std::pair<const char *, const char *>, 3> &FeedbackView::kinds()
{
    static const std::array<std::pair<const char *, const char *>, 3> table{{
        {"question", "Question"},
        {"bug", "Bug"},
        {"suggestion", "Suggestion"},
    }};
    return table;
}

// The model must not be null, while the engine may be. The build functions fill the member
// pointers that refresh uses without checks, so the signals are connected and the first refresh
// runs only after the last widget exists.
FeedbackView::FeedbackView(FeedbackModel *model, EngineController *engine, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_engine(engine)
{
    QVBoxLayout *column = scrollingColumn(this, 14, columnWidth);
    column->addWidget(style::label(QStringLiteral("Feedback"), style::Text::Title2, style::primary(palette()), this, true));
    column->addWidget(buildPicker());
    column->addWidget(buildEditor());
    column->addWidget(buildPicture());
    m_contact = new QLineEdit(this);
    m_contact->setPlaceholderText(QStringLiteral("Your email (optional, so the developer can reply)"));
    m_contact->setMaximumWidth(420);
    column->addWidget(m_contact);
    column->addWidget(buildDetails());
    column->addWidget(buildButtons());
    m_notSetUp = style::label(QString(), style::Text::Caption, style::secondary(palette()), this);
    m_notSetUp->setWordWrap(true);
    column->addWidget(m_notSetUp);
    m_message = style::label(QString(), style::Text::Body, style::green(), this);
    m_message->setWordWrap(true);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(m_message);

    // textEdited fires for the user's typing only, so the setText in refresh does not come back to
    // the model.
    connect(m_contact, &QLineEdit::textEdited, m_model, &FeedbackModel::setContact);
    for (auto changed : {&FeedbackModel::kindChanged, &FeedbackModel::textChanged, &FeedbackModel::contactChanged,
                         &FeedbackModel::attachChanged, &FeedbackModel::detailsChanged, &FeedbackModel::messageChanged,
                         &FeedbackModel::okChanged, &FeedbackModel::busyChanged, &FeedbackModel::canSendChanged,
                         &FeedbackModel::supportChanged})
        connect(m_model, changed, this, &FeedbackView::refresh);
    // Kept apart from refresh so that typing in the editor does not decode and scale the picture
    // again at each key.
    connect(m_model, &FeedbackModel::shotChanged, this, &FeedbackView::refreshPicture);
    refreshPicture();
    refresh();
}

QWidget *FeedbackView::buildPicker()
{
    auto *picker = new QWidget(this);
    picker->setMaximumWidth(360);
    auto *layout = new QHBoxLayout(picker);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *group = new QButtonGroup(picker);
    group->setExclusive(true);
    for (size_t i = 0; i < kinds().size(); ++i) {
        auto *button = new QPushButton(QString::fromLatin1(kinds().at(i).second), picker);
        button->setCheckable(true);
        group->addButton(button, int(i));
        layout->addWidget(button);
        m_kinds.at(i) = button;
    }
    // idClicked comes from clicks, not from setChecked, so refresh can mark a button without
    // setting the kind again.
    connect(group, &QButtonGroup::idClicked, this,
            [this](int id) { m_model->setKind(QString::fromLatin1(kinds().at(size_t(id)).first)); });
    return picker;
}

QWidget *FeedbackView::buildEditor()
{
    m_editor = new QPlainTextEdit(this);
    m_editor->setFont(style::font(style::Text::Body));
    m_editor->setMinimumHeight(140);
    m_editor->setFrameShape(QFrame::NoFrame);
    m_editor->setStyleSheet(QStringLiteral("QPlainTextEdit { border: 1px solid %1; border-radius: 6px; padding: 4px; background: palette(base); }")
                                .arg(outline(palette())));
    // This signal also fires when refresh calls setPlainText; the comparison there is what ends
    // the circle.
    connect(m_editor, &QPlainTextEdit::textChanged, this, [this] { m_model->setText(m_editor->toPlainText()); });
    return m_editor;
}

QWidget *FeedbackView::buildPicture()
{
    m_pictureRow = new QWidget(this);
    auto *layout = new QVBoxLayout(m_pictureRow);
    layout->setContentsMargins(0, 0, 0, 0);
    m_attach = new QCheckBox(QStringLiteral("Attach a picture of the window you came from"), m_pictureRow);
    m_picture = new QLabel(m_pictureRow);
    m_picture->setStyleSheet(QStringLiteral("QLabel { border: 1px solid %1; }").arg(outline(palette())));
    layout->addWidget(m_attach);
    layout->addWidget(m_picture, 0, Qt::AlignLeft);
    connect(m_attach, &QCheckBox::toggled, m_model, &FeedbackModel::setAttach);
    return m_pictureRow;
}

QWidget *FeedbackView::buildDetails()
{
    auto *section = new QWidget(this);
    auto *layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    m_disclosure = new QToolButton(section);
    m_disclosure->setText(QStringLiteral("What is sent with a report"));
    m_disclosure->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_disclosure->setArrowType(Qt::RightArrow);
    m_disclosure->setCheckable(true);
    m_disclosure->setAutoRaise(true);
    layout->addWidget(m_disclosure, 0, Qt::AlignLeft);

    m_detailsBox = new QWidget(section);
    auto *inner = new QVBoxLayout(m_detailsBox);
    inner->setContentsMargins(18, 0, 0, 0);
    auto *caption = style::label(QStringLiteral("Only the words above, the picture if you attach it, and these "
                                                "technical details. No photos and no file names."),
                                 style::Text::Caption, style::secondary(palette()), m_detailsBox);
    caption->setWordWrap(true);
    inner->addWidget(caption);
    auto *scroll = new QScrollArea(m_detailsBox);
    scroll->setWidgetResizable(true);
    scroll->setMaximumHeight(180);
    m_details = new QLabel(scroll);
    // Fixed as plain text, since a label would otherwise guess the format and could take details
    // that look like markup for rich text.
    m_details->setTextFormat(Qt::PlainText);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(style::font(style::Text::Caption).pointSizeF());
    m_details->setFont(mono);
    m_details->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_details->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_details->setWordWrap(true);
    scroll->setWidget(m_details);
    inner->addWidget(scroll);
    layout->addWidget(m_detailsBox);
    // Closed by hand to match the unchecked button: toggled fires only on a change, so the handler
    // below does not run for the starting state.
    m_detailsBox->setVisible(false);

    connect(m_disclosure, &QToolButton::toggled, this, [this](bool open) {
        m_disclosure->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        m_detailsBox->setVisible(open);
    });
    return section;
}

QWidget *FeedbackView::buildButtons()
{
    auto *row = new QWidget(this);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    m_send = new QPushButton(QStringLiteral("Send to the developer"), row);
    m_save = new QPushButton(QStringLiteral("Save the report file…"), row);
    m_progress = new QProgressBar(row);
    // An empty range makes the bar a moving busy sign with no percentage.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedSize(48, 10);
    layout->addWidget(m_send, 0, Qt::AlignVCenter);
    layout->addWidget(m_save, 0, Qt::AlignVCenter);
    layout->addWidget(m_progress, 0, Qt::AlignVCenter);
    layout->addStretch(1);
    // The client is asked for at each click, not kept, and may be null. The flag tells the model
    // to send directly (true) or to save the file (false).
    connect(m_send, &QPushButton::clicked, this, [this] { m_model->send(client(), true); });
    connect(m_save, &QPushButton::clicked, this, [this] { m_model->send(client(), false); });
    return row;
}

void FeedbackView::refresh()
{
    const bool busy = m_model->busy();
    const bool canSend = m_model->canSend();
    for (size_t i = 0; i < m_kinds.size(); ++i) {
        // An exclusive group ignores unchecking its checked button. Going from "question" to
        // "bug", the first pass leaves Question checked, and checking Bug in the second pass
        // releases it. A kind not in the table leaves the former button checked.
        m_kinds.at(i)->setChecked(m_model->kind() == QLatin1String(kinds().at(i).first));
        m_kinds.at(i)->setEnabled(!busy);
    }
    // Setting the text anew would throw the cursor to the start and clear the undo history, so it
    // happens only when the model's text really differs, not after the user's own typing.
    if (m_editor->toPlainText() != m_model->text())
        m_editor->setPlainText(m_model->text());
    m_editor->setEnabled(!busy);
    m_attach->setChecked(m_model->attach());
    m_attach->setEnabled(!busy);
    m_picture->setVisible(m_model->attach());
    // The same guard keeps the cursor in place while the user edits in the middle of the address.
    if (m_contact->text() != m_model->contact())
        m_contact->setText(m_model->contact());
    m_contact->setVisible(canSend);
    m_details->setText(m_model->details().isEmpty() ? QStringLiteral("—") : m_model->details());

    // Sending directly, when the engine can, is the first choice; else saving the file is.
    m_send->setVisible(canSend);
    style::makeProminent(m_send, canSend);
    style::makeProminent(m_save, !canSend);
    m_send->setEnabled(!busy);
    m_save->setEnabled(!busy);
    m_progress->setVisible(busy);

    const QString support = m_model->support();
    m_notSetUp->setText(QStringLiteral("Sending directly is not set up in this copy: save the report file")
                        + (support.isEmpty() ? QStringLiteral(" and email it to the person who gave you the app.")
                                             : QStringLiteral(" and email it to %1.").arg(support)));
    m_notSetUp->setVisible(!canSend);
    m_message->setText(m_model->message());
    style::setColour(m_message, m_model->ok() ? style::green() : style::red());
    m_message->setVisible(!m_model->message().isEmpty());
}

void FeedbackView::refreshPicture()
{
    // No picture and bytes that cannot be decoded both end as a null image, and then the whole row
    // goes, check box included.
    const std::optional<QByteArray> shot = m_model->shot();
    const QImage image = shot ? QImage::fromData(*shot) : QImage();
    m_pictureRow->setVisible(!image.isNull());
    if (image.isNull()) {
        m_picture->clear();
        return;
    }
    // Fits the picture into 678 x 158, leaving room for the border. A 1600 x 1000 picture becomes
    // 252 x 158, as the height is the tighter limit; a picture smaller than the box is enlarged to
    // fit.
    const QSize fit = image.size().scaled(QSize(columnWidth - 2, pictureHeight - 2), Qt::KeepAspectRatio);
    m_picture->setPixmap(QPixmap::fromImage(image.scaled(fit, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

EngineClient *FeedbackView::client() const
{
    return m_engine ? m_engine->client() : nullptr;
}

void FeedbackView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Spontaneous shows come from the window system, such as restoring a minimised window; they do
    // not load again, so only a show made by the program does.
    if (!event->spontaneous())
        m_model->load(client());
}

// Unchecking the button runs its toggled handler, which turns the arrow and hides the box; on a
// closed section it does nothing. Minimising the window is a spontaneous hide and leaves the
// section open.
void FeedbackView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Coming back to the pane finds the details section closed again.
    if (!event->spontaneous())
        m_disclosure->setChecked(false);
}

} // namespace tondra
