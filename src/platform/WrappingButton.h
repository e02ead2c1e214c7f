#pragma once

#include <QPushButton>

namespace tondra {

// A push button whose text wraps at word boundaries when the button is given less width than one line
// needs, growing taller instead of cutting the text off. One line is what it asks for.
class WrappingButton : public QPushButton
{
    Q_OBJECT
public:
    explicit WrappingButton(const QString &text, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // The room the style puts around a push button's text.
    QSize padding() const;
    QRect textRect() const;
};

} // namespace tondra
