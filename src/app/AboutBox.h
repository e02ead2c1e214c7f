#pragma once

#include <QDialog>

class QLabel;

namespace tondra {

// "About Tondra Converter": the icon, the name, the version and what the application does. Wide
// enough for its own title in the window's title bar, with every text whole.
class AboutBox : public QDialog
{
    Q_OBJECT
public:
    explicit AboutBox(QWidget *parent = nullptr);

    static QString version();

    QLabel *iconLabel() const { return m_icon; }

private:
    QLabel *m_icon;
};

} // namespace tondra
