/*
 * Counts free slots; leave() resumes the oldest waiter inside its own call.
 */
#include "library/Gate.h"

namespace tondra {

bool Gate::tryTake()
{
    if (m_free > 0) {
        --m_free;
        return true;
    }
    return false;
}

void Gate::leave()
{
    if (m_waiting.empty()) {
        ++m_free;
        return;
    }
    const std::coroutine_handle<> next = m_waiting.front();
    // Popped before resuming, since the resumed coroutine may itself call leave().
    m_waiting.pop_front();
    next.resume();
}

} // namespace tondra
