#pragma once

#include <QCheckBox>

namespace tondra {

// A check box whose text wraps at word boundaries when the box is given less width than one line needs,
// growing taller instead of cutting the text off. One line is what it asks for.
class WrappingCheckBox : public QCheckBox
{
    Q_OBJECT
public:
    explicit WrappingCheckBox(const QString &text, QWidget *parent = nullptr);

    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool hitButton(const QPoint &pos) const override;

private:
    // The room the style puts beside and around a check box's text (the indicator, its spacing).
    QSize padding() const;
};

} // namespace tondra
