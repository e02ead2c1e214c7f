#pragma once

#include <QLabel>

namespace tondra {

// One centred text in the secondary colour, filling all the space it is given.
class Placeholder : public QLabel
{
    Q_OBJECT
public:
    explicit Placeholder(const QString &text, QWidget *parent = nullptr);
};

} // namespace tondra
