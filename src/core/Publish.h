#pragma once

namespace tondra {

// Stores a model's published field and announces it, only when the value really changes.
template <typename Owner, typename T>
void publish(Owner *owner, T &field, const T &value, void (Owner::*changed)())
{
    if (field == value)
        return;
    field = value;
    emit(owner->*changed)();
}

} // namespace tondra
