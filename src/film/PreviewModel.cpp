#include "film/PreviewModel.h"

namespace tondra {

PreviewModel::PreviewModel(QObject *parent)
    : QObject(parent)
{
}

void PreviewModel::clear()
{
    ++m_run;
    emit runChanged(m_run);
}

} // namespace tondra
