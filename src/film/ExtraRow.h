#pragma once

#include "film/FilmSettings.h"

#include <QLineEdit>
#include <QPointer>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSlider;
class QVBoxLayout;

namespace tondra {

// One heading of a choice menu and its entries; the title is "" for the entries without a group.
struct ChoiceSection {
    QString title;
    QList<Choice> entries;

    bool operator==(const ChoiceSection &) const = default;
};

// The entries without a group first (untitled, only when there are any), then one section per group
// in the order the groups first occur; entries keep their list order inside a section.
QList<ChoiceSection> choiceSections(const QList<Choice> &choices);

// What a range row shows beside its label for the value v: "0 (automatic)" at a default of 0, else a
// "+" for 1 and more, v (negative with the ASCII hyphen-minus), and the end label in parentheses when
// v is not the default.
QString rangeValueText(const Extra::RangeKind &range, qint64 v);

// The first `count` characters as a reader counts them (an accented letter or an emoji is one).
QString firstCharacters(const QString &text, qint64 count);

// The one-line field of a text setting. Keeps its own copy of the text, cut to the setting's length,
// and writes each edit straight into the film settings; a change made elsewhere replaces the copy.
class TextExtraField : public QLineEdit
{
    Q_OBJECT
public:
    TextExtraField(FilmSettings *film, const Extra &x, qint64 maxLength, QWidget *parent = nullptr);

    qint64 maxCharacters() const { return m_maxLength; }
    // Shows the model's value, cut; leaves the text (and the cursor) alone when it already matches.
    void refresh();

private:
    void edited(const QString &text);

    QPointer<FilmSettings> m_film;
    Extra m_x;
    qint64 m_maxLength;
};

// One engine setting drawn with the control its kind calls for, and its hint below. Every change goes
// straight to FilmSettings::set(); the row shows the model's value and follows it in place (it is never
// rebuilt while the user works in it).
class ExtraRow : public QWidget
{
    Q_OBJECT
public:
    ExtraRow(FilmSettings *film, const Extra &x, QWidget *parent = nullptr);

    const Extra &extra() const { return m_x; }

    // The controls, for tests; null where the setting's kind has none.
    QLabel *titleLabel() const { return m_title; }
    QLabel *hintLabel() const { return m_hint; }
    QComboBox *menu() const { return m_menu; }
    QLabel *valueLabel() const { return m_valueText; }
    QPushButton *resetButton() const { return m_reset; }
    QSlider *slider() const { return m_slider; }
    QCheckBox *checkBox() const { return m_check; }
    TextExtraField *textField() const { return m_text; }

    // Shows what the model holds now.
    void refresh();

private:
    void buildChoice(const Extra::ChoiceKind &kind);
    void buildRange(const Extra::RangeKind &kind);
    void buildCheck(const Extra::CheckKind &kind);
    void buildText(const Extra::TextKind &kind);
    void fillMenu();
    void refreshChoice();
    void refreshRange(const Extra::RangeKind &kind);
    void refreshCheck(const Extra::CheckKind &kind);
    void sliderMoved(int position);
    qint64 rangeValue(const Extra::RangeKind &kind) const;

    QPointer<FilmSettings> m_film;
    Extra m_x;
    QList<Choice> m_menuChoices; // what the menu holds now
    QLabel *m_title = nullptr;
    QLabel *m_hint = nullptr;
    QComboBox *m_menu = nullptr;
    QLabel *m_valueText = nullptr;
    QPushButton *m_reset = nullptr;
    QSlider *m_slider = nullptr;
    QCheckBox *m_check = nullptr;
    TextExtraField *m_text = nullptr;
};

// One setting row for each setting of the given groups, in the engine's order; rebuilt only when the
// engine's list changes.
class ExtraRows : public QWidget
{
    Q_OBJECT
public:
    ExtraRows(FilmSettings *film, QList<SettingsGroup> groups, int spacing, QWidget *parent = nullptr);

    QList<ExtraRow *> rows() const { return m_rows; }

private:
    void rebuild();

    QPointer<FilmSettings> m_film;
    QList<SettingsGroup> m_groups;
    QVBoxLayout *m_column;
    QList<ExtraRow *> m_rows;
    QList<Extra> m_shown;
};

} // namespace tondra
