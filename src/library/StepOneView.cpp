#include "library/StepOneView.h"

#include "library/InspectorView.h"
#include "library/LibraryView.h"
#include "library/StageView.h"

#include <QFrame>
#include <QHBoxLayout>

namespace tondra {

namespace {

QWidget *verticalDivider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedWidth(1);
    QPalette p = line->palette();
    QColor c = p.color(QPalette::WindowText);
    c.setAlphaF(0.15);
    p.setColor(QPalette::WindowText, c);
    line->setPalette(p);
    return line;
}

} // namespace

QWidget *makeStepOne(const Models &models, QWidget *parent)
{
    auto *step = new QWidget(parent);
    auto *row = new QHBoxLayout(step);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto *library = new LibraryView(models, step);
    library->setFixedWidth(210);
    auto *inspector = new InspectorView(models, step);
    inspector->setFixedWidth(260);
    row->addWidget(library);
    row->addWidget(verticalDivider(step));
    row->addWidget(new StageView(models, step), 1);
    row->addWidget(verticalDivider(step));
    row->addWidget(inspector);
    return step;
}

} // namespace tondra
