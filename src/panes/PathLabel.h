#pragma once

#include <QLabel>

namespace tondra {

// A folder's path on at most two lines, with the middle left out when it is longer; "—" for none.
// The text can be selected, and "Copy Path" in its menu copies the whole path.
class PathLabel : public QLabel
{
    Q_OBJECT
public:
    explicit PathLabel(QWidget *parent = nullptr);

    void setPath(const QString &path);
    QString path() const { return m_path; }

    // The text shown for `path` in lines at most `width` wide: the whole path when it fits on two
    // lines, else its start and end around "…".
    static QString twoLines(const QString &path, const QFontMetrics &metrics, int width);

    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void refresh();

    QString m_path;
};

} // namespace tondra
