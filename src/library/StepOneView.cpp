/*
 * Lays out the first step as a row of library, stage and inspector, all children of the returned
 * widget.
 */
#include "library/StepOneView.h"

#include "library/InspectorView.h"
#include "library/LibraryView.h"
#include "library/StageView.h"
#include "platform/StepStyle.h"

#include <QFrame>
#include <QHBoxLayout>

namespace tondra {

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
    row->addWidget(style::divider(step, Qt::Vertical));
    // The stretch gives the stage what the fixed columns leave: in a row 1000 wide, 530 less the
    // two dividers.
    row->addWidget(new StageView(models, step), 1);
    row->addWidget(style::divider(step, Qt::Vertical));
    row->addWidget(inspector);
    return step;
}

} // namespace tondra
