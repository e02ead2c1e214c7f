#pragma once

#include "core/Models.h"

class QWidget;

namespace tondra {

// Step 1's three columns: the library column (210 wide), the stage, and the inspector (260 wide),
// with a divider between each.
QWidget *makeStepOne(const Models &models, QWidget *parent = nullptr);

} // namespace tondra
