#pragma once

#include <QLatin1String>
#include <QObject>

namespace TestSupport {

// The child of type T with this object name, or nullptr.
template<typename T>
T *part(const QObject *parent, const char *name)
{
    return parent->findChild<T *>(QLatin1String(name));
}

} // namespace TestSupport
