#include "platform/WheelGuard.h"
#include "support/Wheel.h"

#include <QComboBox>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QVBoxLayout>

#include <functional>

using namespace tondra;
using tondra::test::turnWheel;

namespace {

// One kind of control a scrolling panel holds: how to make it, and the value the wheel would change.
struct Kind {
    const char *name;
    std::function<QWidget *(QWidget *)> make;
    std::function<int(QWidget *)> value;
};

const QList<Kind> &kinds()
{
    static const QList<Kind> all{
        {"slider",
         [](QWidget *parent) {
             auto *slider = new QSlider(Qt::Horizontal, parent);
             slider->setRange(0, 100);
             slider->setValue(50);
             return slider;
         },
         [](QWidget *w) { return static_cast<QSlider *>(w)->value(); }},
        {"menu",
         [](QWidget *parent) {
             auto *menu = new QComboBox(parent);
             menu->addItems({"Off", "Light", "Medium", "Strong"});
             menu->setCurrentIndex(1);
             return menu;
         },
         [](QWidget *w) { return static_cast<QComboBox *>(w)->currentIndex(); }},
        {"number field",
         [](QWidget *parent) {
             auto *field = new QSpinBox(parent);
             field->setRange(0, 100);
             field->setValue(50);
             return field;
         },
         [](QWidget *w) { return static_cast<QSpinBox *>(w)->value(); }},
    };
    return all;
}

} // namespace

// Every kind of control in a scrolled panel: without focus the wheel scrolls the panel and leaves the
// setting alone; once focused the control takes the wheel.
class TestWheelGuard : public QObject
{
    Q_OBJECT
private slots:
    void wheelScrollsThePanelUntilTheControlIsFocused_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("focused");
        for (int i = 0; i < kinds().size(); ++i) {
            const QByteArray name = kinds().at(i).name;
            QTest::newRow(name + ", not focused") << i << false;
            QTest::newRow(name + ", focused") << i << true;
        }
    }
    void wheelScrollsThePanelUntilTheControlIsFocused()
    {
        QFETCH(int, kind);
        QFETCH(bool, focused);
        const Kind &k = kinds().at(kind);

        QScrollArea panel;
        panel.resize(300, 400);
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        auto *elsewhere = new QLineEdit(content); // where the focus is when it is not on the control
        column->addWidget(elsewhere);
        column->addSpacing(150);
        QWidget *control = k.make(content);
        guardWheel(control);
        column->addWidget(control);
        column->addSpacing(2000);
        panel.setWidget(content);
        panel.show();
        panel.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&panel));
        (focused ? control : elsewhere)->setFocus(Qt::MouseFocusReason);
        QCOMPARE(control->hasFocus(), focused);
        QCOMPARE(control->focusPolicy(), Qt::StrongFocus); // the wheel itself never focuses it

        const int before = k.value(control);
        turnWheel(control);
        QCOMPARE(k.value(control) != before, focused);
        QCOMPARE(panel.verticalScrollBar()->value() > 0, !focused);
    }
};

QTEST_MAIN(TestWheelGuard)
#include "tst_wheelguard.moc"
