#pragma once

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QString>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionButton>
#include <QWidget>

#include <optional>

namespace tondra::test {

// The scroll area whose viewport `widget` is, if any.
inline const QAbstractScrollArea *scrollAreaOf(const QWidget *widget)
{
    const auto *area = qobject_cast<const QAbstractScrollArea *>(widget->parentWidget());
    return area && area->viewport() == widget ? area : nullptr;
}

// The first ancestor up to `root` that `widget` does not lie whole inside, the one that cuts it off;
// null when none does. A scroll area's viewport cuts nothing off in a direction the user can scroll.
inline const QWidget *cuttingAncestor(const QWidget *widget, const QWidget *root)
{
    const QWidget *shown = widget; // what must fit: the widget, or the viewport it scrolls in
    for (const QWidget *ancestor = widget->parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
        const QRect box(shown->mapTo(ancestor, QPoint(0, 0)), shown->size());
        QRect room = ancestor->rect();
        const QAbstractScrollArea *area = scrollAreaOf(ancestor);
        if (area) {
            const int far = 1 << 20;
            if (area->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff)
                room.adjust(-far, 0, far, 0);
            if (area->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff)
                room.adjust(0, -far, 0, far);
        }
        if (!room.contains(box))
            return ancestor;
        if (area)
            shown = ancestor;
        if (ancestor == root)
            break;
    }
    return nullptr;
}

// The room a label's text needs at the label's own width, measured with the label's own font
// metrics the way the label lays its text out.
inline QSize neededFor(const QLabel *label)
{
    const QRect room = label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(),
                                                      -label->margin());
    int flags = int(label->alignment() & Qt::AlignHorizontal_Mask) | Qt::AlignTop | Qt::TextExpandTabs;
    if (label->wordWrap())
        flags |= Qt::TextWordWrap;
    // Bounds far beyond any text, yet small enough to keep the layout's arithmetic exact.
    const QRect within(0, 0, label->wordWrap() ? room.width() : 100000, 100000);
    return label->fontMetrics().boundingRect(within, flags, label->text()).size();
}

// Why a button's text, wrapped at word boundaries, does not lie whole inside the room the style leaves
// within the button's rect: a word wider than that room, or more lines than fit its height. None when
// every word is inside.
inline std::optional<QString> wrappedTextFault(const QAbstractButton *button)
{
    QStyleOptionButton option;
    option.initFrom(button);
    const QSize content(100000, button->fontMetrics().height());
    // A check box's text sits beside its indicator; a push button's inside its bevel.
    const QStyle::ContentsType kind = qobject_cast<const QCheckBox *>(button) ? QStyle::CT_CheckBox : QStyle::CT_PushButton;
    const QSize pad = button->style()->sizeFromContents(kind, &option, content, button) - content;
    const QSize room = button->size() - pad;
    const int flags = Qt::TextWordWrap | Qt::TextShowMnemonic;
    const QFontMetrics metrics = button->fontMetrics();
    for (const QString &word : button->text().split(u' ', Qt::SkipEmptyParts)) {
        const int wide = metrics.boundingRect(QRect(0, 0, 100000, 100000), flags, word).width();
        if (wide > room.width())
            return QStringLiteral("“%1” needs %2, the button has room for %3").arg(word).arg(wide).arg(room.width());
    }
    const int tall = metrics.boundingRect(QRect(0, 0, std::max(room.width(), 1), 100000), flags, button->text()).height();
    if (tall > room.height())
        return QStringLiteral("its lines need %1 high, the button has room for %2").arg(tall).arg(room.height());
    return std::nullopt;
}

// Every text under `root` (shown and not empty) that does not get the room it needs: a label
// shorter or narrower than its text, a button narrower than its text (a wrapping one: too small for
// its lines), a field whose text scrolls, or any of them cut off by a parent. One line per fault, naming the text; empty when all read whole.
inline QStringList clippedTexts(const QWidget *root)
{
    QStringList faults;
    auto report = [&faults](const QString &text, const QString &why) {
        faults << QStringLiteral("“%1”: %2").arg(text, why);
    };
    auto reportCut = [&report, root](const QWidget *widget, const QString &text) {
        if (const QWidget *ancestor = cuttingAncestor(widget, root)) {
            const QString name = ancestor->objectName().isEmpty() ? QString() : u' ' + ancestor->objectName();
            report(text, QStringLiteral("cut off by a parent (%1%2)").arg(ancestor->metaObject()->className(), name));
        }
    };
    for (const QLabel *label : root->findChildren<QLabel *>()) {
        if (!label->isVisibleTo(root) || label->text().isEmpty())
            continue;
        const QSize needed = neededFor(label);
        const QRect room = label->contentsRect();
        if (needed.height() > room.height() || needed.width() > room.width())
            report(label->text(), QStringLiteral("needs %1×%2, has %3×%4")
                                      .arg(needed.width()).arg(needed.height()).arg(room.width()).arg(room.height()));
        reportCut(label, label->text());
    }
    for (const QAbstractButton *button : root->findChildren<QAbstractButton *>()) {
        if (!button->isVisibleTo(root) || button->text().isEmpty())
            continue;
        if (button->hasHeightForWidth()) {
            if (const std::optional<QString> fault = wrappedTextFault(button))
                report(button->text(), *fault);
        } else if (button->width() < button->sizeHint().width()) {
            report(button->text(), QStringLiteral("button %1 wide, needs %2").arg(button->width()).arg(button->sizeHint().width()));
        }
        reportCut(button, button->text());
    }
    for (const QLineEdit *field : root->findChildren<QLineEdit *>()) {
        if (!field->isVisibleTo(root) || field->text().isEmpty())
            continue;
        // A line edit keeps two pixels free on either side of its text.
        const int room = field->contentsRect().width() - field->textMargins().left() - field->textMargins().right() - 4;
        const int needed = field->fontMetrics().horizontalAdvance(field->text());
        if (needed > room)
            report(field->text(), QStringLiteral("field text needs %1, has %2").arg(needed).arg(room));
        reportCut(field, field->text());
    }
    return faults;
}

} // namespace tondra::test
